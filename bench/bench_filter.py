"""GaussianBlur, CLAHE and GaussNoise against their OpenCV and NumPy peers.

On a uint8 RGB image of 1024 x 1024, in one run on the same machine:
- the engine's kernels alone (bench/filter_kernels, a small C++ program built
  against the library by bench/build_kernels.sh), and the whole single-sample
  apply call (input copy, the transform, output wrapping);
- the peers: cv2.GaussianBlur with the same kernel size and sigma (7 taps,
  sigma 1.5; 31 taps, sigma 5), cv2.createCLAHE(2, (8, 8)) on the L channel of
  cv2.cvtColor(..., COLOR_RGB2LAB) and back to RGB, and NumPy's
  standard_normal (float32) scaled, added, clipped and cast to uint8.
Peers run single-threaded, as the engine does per sample. The sides are
interleaved in rounds (kernel program, then the peers, then apply), and each
figure is the fastest of all its runs, the least disturbed by other work on
the machine. Ratios are peer time / engine time (above 1: the engine is faster).

    .venv/bin/python bench/bench_filter.py [--rounds N] [--repeats N]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import time

import cv2
import numpy as np

from benchutil import kernel_program, min_ms

H, W = 1024, 1024
BLURS = {"blur7": (7, 1.5), "blur31": (31, 5.0)}
NOISE_STD = 0.1



def peers(img: np.ndarray) -> dict:
    clahe = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8))

    def cv_clahe():
        lab = cv2.cvtColor(img, cv2.COLOR_RGB2LAB)
        lab[:, :, 0] = clahe.apply(lab[:, :, 0])
        return cv2.cvtColor(lab, cv2.COLOR_LAB2RGB)

    rng = np.random.default_rng(1)

    def np_noise():
        n = rng.standard_normal(img.shape, dtype=np.float32)
        n *= NOISE_STD * 255
        n += img
        return np.clip(n + 0.5, 0, 255).astype(np.uint8)

    out = {op: (lambda k=k, s=s: cv2.GaussianBlur(img, (k, k), s)) for op, (k, s) in BLURS.items()}
    out["clahe"] = cv_clahe
    out["noise"] = np_noise
    return out


def pipelines():
    from kelvo._kelvo import _Pipeline

    specs = {op: {"type": "GaussianBlur", "blur_limit": [k, k], "sigma_limit": [s, s]} for op, (k, s) in BLURS.items()}
    specs["clahe"] = {"type": "CLAHE", "clip_limit": [2.0, 2.0], "tile_grid_size": [8, 8]}
    specs["noise"] = {"type": "GaussNoise", "std_range": [NOISE_STD, NOISE_STD]}
    return {op: _Pipeline(json.dumps({"transforms": [dict(t, p=1.0)]}), 0) for op, t in specs.items()}


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--repeats", type=int, default=5)
    args = ap.parse_args()
    cv2.setNumThreads(1)
    img = np.random.default_rng(0).integers(0, 256, (H, W, 3), dtype=np.uint8)
    exe = kernel_program("filter_kernels")
    peer_fns = peers(img)
    pipes = pipelines()
    best = {}
    avx2 = None

    def keep(key, v):
        best[key] = min(best.get(key, float("inf")), v)

    for _ in range(args.rounds):
        lines = subprocess.run([exe, str(H), str(W), str(args.repeats)], check=True, capture_output=True, text=True)
        for line in lines.stdout.splitlines():
            rec = json.loads(line)
            if "op" in rec:
                keep(("kernel", rec["op"]), rec["min_ms"])
            else:
                avx2 = rec["avx2"]
        for op, fn in peer_fns.items():
            keep(("peer", op), min_ms(fn, args.repeats))
        for op, p in pipes.items():
            keep(("apply", op), min_ms(lambda p=p: p.apply(img, seed=1), args.repeats))

    print(f"u8 RGB {H}x{W}; AVX2 build: {avx2}; peers single-threaded; fastest of {args.rounds} rounds x "
          f"{args.repeats} runs, sides interleaved")
    peer_name = {"blur7": "cv2.GaussianBlur 7", "blur31": "cv2.GaussianBlur 31", "clahe": "cv2 Lab + CLAHE",
                 "noise": "numpy normal+clip"}
    print(f"{'operation':<10}{'peer':>22}{'peer ms':>9}{'kernel ms':>11}{'apply ms':>10}{'peer/kernel':>13}"
          f"{'peer/apply':>12}")
    for op in ("blur7", "blur31", "clahe", "noise"):
        p, k, a = best[("peer", op)], best[("kernel", op)], best[("apply", op)]
        print(f"{op:<10}{peer_name[op]:>22}{p:>9.2f}{k:>11.2f}{a:>10.2f}{p / k:>13.2f}{p / a:>12.2f}")


if __name__ == "__main__":
    main()

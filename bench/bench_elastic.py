"""ElasticTransform through `apply` against the route a user would write with
NumPy and OpenCV, on uint8 RGB 512x512 with alpha 30, at sigma 5 (the common
case: a 41-tap smoothing at full size) and sigma 50 (the default).

The route: uniform noise in [-1, 1) per plane (NumPy, float32), one
cv2.GaussianBlur of that sigma per plane (kernel size from sigma, replicated
edges), scaled by alpha, added to the pixel grid and handed to cv2.remap
(INTER_LINEAR, constant border 0). One thread on both sides
(cv2.setNumThreads(1); kelvo applies one sample on the calling thread).

The two sides are called in turn in every round and the minimum over the
rounds is kept for each; ratio = kelvo / peer (below 1: kelvo is faster).

    .venv/bin/python bench/bench_elastic.py [--rounds N]
"""

from __future__ import annotations

import argparse
import json
import sys
import time

import cv2
import numpy as np

H = W = 512
ALPHA = 30.0
SIGMAS = (5.0, 50.0)


def interleaved_min(fns, rounds):
    """Minimum wall time in ms of each callable, calling them in turn every round."""
    for fn in fns:
        fn()
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            best[i] = min(best[i], (time.perf_counter() - t0) * 1e3)
    return best


def main() -> None:
    from kelvo import _kelvo as K

    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=60)
    args = ap.parse_args()
    cv2.setNumThreads(1)
    img = np.random.default_rng(0).integers(0, 256, (H, W, 3), dtype=np.uint8)
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float32)
    nrng = np.random.default_rng(1)

    def route(sigma):
        def run():
            noise = nrng.uniform(-1.0, 1.0, (2, H, W)).astype(np.float32)
            dx, dy = (cv2.GaussianBlur(p, (0, 0), sigma, borderType=cv2.BORDER_REPLICATE) * np.float32(ALPHA)
                      for p in noise)
            return cv2.remap(img, xs + dx, ys + dy, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)
        return run

    print(f"ElasticTransform, uint8 RGB {H}x{W}, alpha {ALPHA:g}; one thread, {args.rounds} interleaved rounds, "
          f"minima in ms; ratio = kelvo / peer")
    print(f"apply: {sys.modules['kelvo._kelvo'].__file__}")
    print(f"{'sigma':>6}{'apply ms':>10}{'route ms':>10}{'ratio':>8}")
    for sigma in SIGMAS:
        spec = {"type": "ElasticTransform", "alpha": ALPHA, "sigma": sigma, "p": 1.0}
        pipe = K._Pipeline(json.dumps({"transforms": [spec]}), 0)
        a, c = interleaved_min([lambda: pipe.apply(img, seed=1), route(sigma)], args.rounds)
        print(f"{sigma:>6g}{a:>10.3f}{c:>10.3f}{a / c:>8.2f}", flush=True)


if __name__ == "__main__":
    main()

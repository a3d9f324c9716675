"""Normalize and CoarseDropout against their NumPy and OpenCV equivalents.

Everything is measured in one run on the same machine: the engine's kernels
alone (bench/pixel_kernels, a small C++ program built against the library by
bench/build_kernels.sh), and, when the extension module offers
`_Pipeline`, the whole single-sample apply call (input copy, the transform,
output wrapping). Peers run single-threaded, as the kernels do. Figures are
medians of several runs; ratios are peer time / engine time (above 1: the
engine is faster).

    .venv/bin/python bench/bench_pixel.py [--repeats N]
"""

from __future__ import annotations

import argparse
import json
import pathlib
import subprocess

import cv2
import numpy as np

from benchutil import kernel_program, median_ms

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIZES = [(512, 512), (1024, 1024)]
MEAN = (0.485, 0.456, 0.406)
STD = (0.229, 0.224, 0.225)


def holes_for(h: int, w: int) -> list[tuple[int, int, int, int]]:
    # The same eight diagonal holes of h/8 x w/8 as pixel_kernels cuts.
    return [(i * w // 8, i * h // 8, i * w // 8 + w // 8, i * h // 8 + h // 8) for i in range(8)]


def kernel_figures(repeats: int) -> dict:
    exe = kernel_program("pixel_kernels")
    out = {}
    for h, w in SIZES:
        lines = subprocess.run([exe, str(h), str(w), str(repeats)], check=True, capture_output=True, text=True)
        for line in lines.stdout.splitlines():
            rec = json.loads(line)
            if "op" in rec:
                out[(rec["op"], h, w)] = rec["median_ms"]
            else:
                out["avx2_routines"] = rec["avx2_routines"]
    return out


def peer_figures(repeats: int) -> dict:
    cv2.setNumThreads(1)
    rng = np.random.default_rng(1)
    out = {}
    mean = np.array(MEAN, dtype=np.float32) * 255
    std = np.array(STD, dtype=np.float32) * 255
    mean_s = tuple(float(m) * 255 for m in MEAN) + (0.0,)
    inv_s = tuple(1.0 / (float(s) * 255) for s in STD) + (0.0,)
    for h, w in SIZES:
        img = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
        out[("normalize", "numpy", h, w)] = median_ms(lambda: (img.astype(np.float32) - mean) / std, repeats)
        out[("normalize", "cv2", h, w)] = median_ms(
            lambda: cv2.multiply(cv2.subtract(img, mean_s, dtype=cv2.CV_32F), inv_s), repeats
        )
        holes = holes_for(h, w)
        work = img.copy()

        def np_const():
            for x1, y1, x2, y2 in holes:
                work[y1:y2, x1:x2] = 0

        def cv_const():
            for x1, y1, x2, y2 in holes:
                cv2.rectangle(work, (x1, y1), (x2 - 1, y2 - 1), (0, 0, 0), -1)

        fill_rng = np.random.default_rng(2)

        def np_random():
            for x1, y1, x2, y2 in holes:
                work[y1:y2, x1:x2] = fill_rng.integers(0, 256, (y2 - y1, x2 - x1, 3), dtype=np.uint8)

        def np_const_copy():
            # What a call that returns a new image does: copy, then cut.
            out_img = img.copy()
            for x1, y1, x2, y2 in holes:
                out_img[y1:y2, x1:x2] = 0
            return out_img

        out[("dropout_constant", "numpy", h, w)] = median_ms(np_const, repeats)
        out[("dropout_constant", "numpy_copy", h, w)] = median_ms(np_const_copy, repeats)
        out[("dropout_constant", "cv2", h, w)] = median_ms(cv_const, repeats)
        out[("dropout_random", "numpy", h, w)] = median_ms(np_random, repeats)
    return out


def apply_figures(repeats: int) -> dict:
    try:
        from kelvo._kelvo import _Pipeline  # type: ignore[attr-defined]
    except ImportError:
        return {}
    out = {}
    rng = np.random.default_rng(3)
    for h, w in SIZES:
        img = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
        specs = {
            "normalize": {"type": "Normalize", "p": 1.0},
            "dropout_constant": {
                "type": "CoarseDropout",
                "num_holes_range": [8, 8],
                "hole_height_range": [h // 8, h // 8],
                "hole_width_range": [w // 8, w // 8],
                "p": 1.0,
            },
        }
        for op, t in specs.items():
            try:
                pipe = _Pipeline(json.dumps({"transforms": [t]}), 0)
                pipe.apply(img, seed=1)
            except Exception as e:  # noqa: BLE001 - a transform not built yet is reported, not fatal
                out[(op, h, w)] = f"unavailable: {e}"
                continue
            out[(op, h, w)] = median_ms(lambda: pipe.apply(img, seed=1), repeats)
    return out


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=30)
    args = ap.parse_args()
    kern = kernel_figures(args.repeats)
    peers = peer_figures(args.repeats)
    whole = apply_figures(args.repeats)
    print(f"AVX2 routines on: {kern.get('avx2_routines')}; peers single-threaded; medians of {args.repeats} runs")
    print(f"{'operation':<18}{'size':>11}{'engine ms':>11}{'numpy ms':>10}{'cv2 ms':>9}{'np/eng':>8}{'cv2/eng':>9}")
    for op in ("normalize", "dropout_constant", "dropout_random"):
        for h, w in SIZES:
            e = kern[(op, h, w)]
            n = peers.get((op, "numpy", h, w))
            c = peers.get((op, "cv2", h, w))
            row = f"{op:<18}{f'{h}x{w}':>11}{e:>11.3f}"
            row += f"{n:>10.3f}" if n is not None else f"{'-':>10}"
            row += f"{c:>9.3f}" if c is not None else f"{'-':>9}"
            row += f"{n / e:>8.2f}" if n is not None else f"{'-':>8}"
            row += f"{c / e:>9.2f}" if c is not None else f"{'-':>9}"
            print(row)
    if whole:
        print("\nwhole apply call (_Pipeline.apply, u8 RGB input, seed given; dropout peer: copy + cut):")
        for (op, h, w), v in whole.items():
            if isinstance(v, str):
                print(f"{op:<18}{f'{h}x{w}':>11}  {v}")
                continue
            # The apply call returns a new image, so its dropout peer copies too.
            n = peers.get((op, "numpy_copy", h, w)) or peers.get((op, "numpy", h, w))
            ratio = f"  numpy/apply {n / v:.2f}" if n is not None else ""
            print(f"{op:<18}{f'{h}x{w}':>11}{v:>11.3f} ms{ratio}")
    else:
        print("\nwhole apply call: kelvo._kelvo._Pipeline is not importable in this build")


if __name__ == "__main__":
    main()

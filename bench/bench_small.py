"""Per-image cost of pipelines on small images, where the fixed cost of each
transform (its draws, its record, buffers, dispatch) weighs as much as the
pixels. Two pipelines, on one thread:

1. RandomResizedCrop 64 -> HorizontalFlip (p 0.5) -> ColorJitter (p 1) ->
   Normalize on 128x128 RGB uint8;
2. a long one: twelve transforms (flips, crop and pad, colour, noise,
   dropout, blur, normalize) on 32x32 RGB uint8.

Each pipeline runs three ways:
- single: a loop of `apply` calls over 64 fixed seeds, no records, time per image;
- batch: `apply_batch` of 64 images with num_threads=1, no records, time per image;
- single, recording: the same loop with record=True (what recording costs).

With `--baseline PATH` the same cases also run on another build of the
module (a `_kelvo*.so` copied aside from an earlier revision), loaded into
the same process: the two builds are timed in alternation, round after
round, and each figure is the minimum over all rounds (the machine is shared;
the minimum is the least disturbed run). Outputs of the two builds are
compared once before timing.

    .venv/bin/python bench/bench_small.py [--rounds N] [--baseline /path/to/_kelvo.abi3.so]
"""

from __future__ import annotations

import argparse
import json
import time

import numpy as np

from kelvo import _kelvo as K

from benchutil import load_extension

PIPELINES = {
    "RandomResizedCrop 64 -> HorizontalFlip -> ColorJitter -> Normalize, 128x128 RGB uint8": (
        [
            {"type": "RandomResizedCrop", "height": 64, "width": 64, "p": 1.0},
            {"type": "HorizontalFlip", "p": 0.5},
            {"type": "ColorJitter", "p": 1.0},
            {"type": "Normalize", "p": 1.0},
        ],
        128,
    ),
    "twelve transforms, 32x32 RGB uint8": (
        [
            {"type": "HorizontalFlip", "p": 0.5},
            {"type": "VerticalFlip", "p": 0.5},
            {"type": "RandomRotate90", "p": 1.0},
            {"type": "RandomCrop", "height": 28, "width": 28, "p": 1.0},
            {"type": "PadIfNeeded", "min_height": 32, "min_width": 32, "p": 1.0},
            {"type": "RandomBrightnessContrast", "p": 0.8},
            {"type": "HueSaturationValue", "p": 0.5},
            {"type": "RandomGamma", "p": 0.5},
            {"type": "GaussNoise", "p": 0.5},
            {"type": "CoarseDropout", "p": 0.5},
            {"type": "GaussianBlur", "p": 0.3},
            {"type": "Normalize", "p": 1.0},
        ],
        32,
    ),
}
N = 64


def cases(module, transforms, images):
    p = module._Pipeline(json.dumps({"transforms": transforms}), 0)
    image = images[0]

    def single():
        for s in range(N):
            p.apply(image, seed=s)

    def batch():
        p.apply_batch(images, seed=5, num_threads=1)

    def single_recording():
        for s in range(N):
            p.apply(image, seed=s, record=True)

    return {"single": single, "batch": batch, "single, recording": single_recording}, p


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=40)
    ap.add_argument("--baseline", help="path of another build's _kelvo*.so to compare with")
    args = ap.parse_args()
    builds = {"this build": K}
    if args.baseline:
        builds = {"baseline": load_extension(args.baseline), "this build": K}
    for title, (transforms, side) in PIPELINES.items():
        rng = np.random.default_rng(0)
        images = [rng.integers(0, 256, (side, side, 3), dtype=np.uint8) for _ in range(N)]
        measure(title, builds, transforms, images, args.rounds)


def measure(title, builds, transforms, images, rounds) -> None:
    runs = {name: cases(m, transforms, images) for name, m in builds.items()}

    # The builds must agree before their times mean anything.
    outs = [[p.apply(images[0], seed=s, record=True) for s in range(8)] for _, p in runs.values()]
    for other in outs[1:]:
        for a, b in zip(outs[0], other):
            assert np.array_equal(a[0], b[0]) and a[6] == b[6]

    names = list(runs[next(iter(runs))][0])
    best = {(b, c): float("inf") for b in runs for c in names}
    for fns, _ in runs.values():
        for fn in fns.values():
            fn()  # warm-up
    for _ in range(rounds):
        for c in names:
            for b, (fns, _) in runs.items():
                t0 = time.perf_counter()
                fns[c]()
                best[b, c] = min(best[b, c], (time.perf_counter() - t0) * 1e6 / N)

    print(f"{title}, one thread")
    print(f"per image, minimum over {rounds} rounds of {N} images")
    header = "".join(f"{b:>14s}" for b in runs)
    print(f"{'case':22s}{header}" + ("      ratio" if len(runs) == 2 else ""))
    for c in names:
        row = "".join(f"{best[b, c]:11.2f} us" for b in runs)
        ratio = f"   {best['this build', c] / best['baseline', c]:8.3f}" if len(runs) == 2 else ""
        print(f"{c:22s}{row}{ratio}", flush=True)
    print()


if __name__ == "__main__":
    main()

"""Whole pipelines through `apply` against the same steps written as OpenCV calls.

Four cases, each on one thread (cv2.setNumThreads(1)), in one run:

1. segmentation: RandomCrop 512 -> HorizontalFlip -> VerticalFlip ->
   RandomRotate90 on a 1024x1024 RGB uint8 image and a 1024x1024 uint8 mask;
   the peer slices the crop (a view) and calls cv2.flip, cv2.flip and
   cv2.rotate on the image and on the mask.
2. detection: LongestMaxSize 640 -> PadIfNeeded 640 -> HorizontalFlip on a
   1280x720 RGB image with 20 boxes; the peer calls cv2.resize,
   cv2.copyMakeBorder and cv2.flip and maps the boxes with NumPy.
3. hflip: HorizontalFlip alone on 1024x1024 RGB against cv2.flip.
4. rot90 1ch: RandomRotate90 alone on a 1024x1024x1 uint8 image against
   cv2.rotate.

The random steps run with a fixed seed whose draws are known (read back from
the records), and the peer repeats exactly those steps; the outputs are
compared once before timing. The two sides are timed in alternation, round
after round, and each side's figure is its minimum over all rounds (the
machine is shared; the minimum is the least disturbed run). Ratios are
engine time / OpenCV time (below 1: the engine is faster).

    .venv/bin/python bench/bench_onepass.py [--rounds N]
"""

from __future__ import annotations

import argparse
import json
import time

import cv2
import numpy as np

from kelvo import _kelvo as K


def timed_min(fns, rounds: int, inner: int):
    """Minimum per-call time in ms of each function, alternating between them."""
    best = [float("inf")] * len(fns)
    for fn in fns:
        fn()  # warm-up
    for _ in range(rounds):
        for k, fn in enumerate(fns):
            t0 = time.perf_counter()
            for _ in range(inner):
                fn()
            best[k] = min(best[k], (time.perf_counter() - t0) * 1e3 / inner)
    return best


def pipeline(transforms, **extra):
    return K._Pipeline(json.dumps({"transforms": transforms, **extra}), 0)


def seed_with(p: K._Pipeline, image, want, **kw) -> tuple[int, list]:
    """The first seed whose records satisfy `want`, and those records."""
    for seed in range(1000):
        rec = json.loads(p.apply(image, seed=seed, record=True, **kw)[6])
        if want(rec):
            return seed, rec
    raise RuntimeError("no seed found")


ROTATE = {1: cv2.ROTATE_90_COUNTERCLOCKWISE, 2: cv2.ROTATE_180, 3: cv2.ROTATE_90_CLOCKWISE}


def segmentation(rng, rounds):
    img = rng.integers(0, 256, (1024, 1024, 3), dtype=np.uint8)
    mask = rng.integers(0, 8, (1024, 1024, 1), dtype=np.uint8)
    p = pipeline([
        {"type": "RandomCrop", "height": 512, "width": 512, "p": 1.0},
        {"type": "HorizontalFlip", "p": 1.0},
        {"type": "VerticalFlip", "p": 1.0},
        {"type": "RandomRotate90", "p": 1.0},
    ])
    seed, rec = seed_with(p, img, lambda r: r[3]["params"]["factor"] == 1, masks=[mask])
    c = rec[0]["params"]
    k = rec[3]["params"]["factor"]

    def peer():
        out = []
        for a in (img, mask):
            v = a[c["y_min"]:c["y_max"], c["x_min"]:c["x_max"]]
            v = cv2.flip(v, 1)
            v = cv2.flip(v, 0)
            out.append(cv2.rotate(v, ROTATE[k]))
        return out

    def engine():
        return p.apply(img, masks=[mask], seed=seed)

    got = engine()
    want = peer()
    assert np.array_equal(got[0], want[0]) and np.array_equal(got[1][0][..., 0], want[1])
    return timed_min([engine, peer], rounds, 5)


def detection(rng, rounds):
    img = rng.integers(0, 256, (720, 1280, 3), dtype=np.uint8)
    xy = rng.uniform(0, 600, (20, 2))
    wh = rng.uniform(10, 100, (20, 2))
    boxes = np.concatenate([xy, xy + wh], axis=1)
    p = pipeline(
        [
            {"type": "LongestMaxSize", "max_size": 640, "p": 1.0},
            {"type": "PadIfNeeded", "min_height": 640, "min_width": 640, "border_mode": "constant", "p": 1.0},
            {"type": "HorizontalFlip", "p": 1.0},
        ],
        bbox_params={"format": "pascal_voc"},
    )
    rec = json.loads(p.apply(img, bboxes=boxes, seed=1, record=True)[6])
    pad = rec[1]["params"]
    nh, nw = rec[0]["params"]["height"], rec[0]["params"]["width"]

    def peer():
        r = cv2.resize(img, (nw, nh), interpolation=cv2.INTER_LINEAR)
        r = cv2.copyMakeBorder(r, pad["top"], pad["bottom"], pad["left"], pad["right"], cv2.BORDER_CONSTANT, value=0)
        r = cv2.flip(r, 1)
        b = boxes * np.array([nw / 1280, nh / 720, nw / 1280, nh / 720])
        b = b + np.array([pad["left"], pad["top"], pad["left"], pad["top"]])
        W = r.shape[1]
        b = np.stack([W - b[:, 2], b[:, 1], W - b[:, 0], b[:, 3]], axis=1)
        return r, b

    def engine():
        return p.apply(img, bboxes=boxes, seed=1)

    got, want = engine(), peer()
    assert got[0].shape == want[0].shape
    return timed_min([engine, peer], rounds, 5)


def hflip(rng, rounds):
    img = rng.integers(0, 256, (1024, 1024, 3), dtype=np.uint8)
    p = pipeline([{"type": "HorizontalFlip", "p": 1.0}])
    assert np.array_equal(p.apply(img, seed=0)[0], cv2.flip(img, 1))
    return timed_min([lambda: p.apply(img, seed=0), lambda: cv2.flip(img, 1)], rounds, 10)


def rot90_1ch(rng, rounds):
    img = rng.integers(0, 256, (1024, 1024, 1), dtype=np.uint8)
    p = pipeline([{"type": "RandomRotate90", "p": 1.0}])
    seed, rec = seed_with(p, img, lambda r: r[0]["params"]["factor"] == 1)
    plain = img[..., 0]
    assert np.array_equal(p.apply(img, seed=seed)[0][..., 0], cv2.rotate(plain, cv2.ROTATE_90_COUNTERCLOCKWISE))
    return timed_min(
        [lambda: p.apply(img, seed=seed), lambda: cv2.rotate(plain, cv2.ROTATE_90_COUNTERCLOCKWISE)], rounds, 10
    )


CASES = [
    ("segmentation (crop 512, hflip, vflip, rot90; RGB + mask)", segmentation, 0.5),
    ("detection (longest 640, pad 640, hflip; 20 boxes)", detection, None),
    ("HorizontalFlip 1024x1024 RGB", hflip, 1.0),
    ("RandomRotate90 (k=1) 1024x1024x1", rot90_1ch, 1.0),
]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=20)
    args = ap.parse_args()
    cv2.setNumThreads(1)
    rng = np.random.default_rng(0)
    print(f"{'case':58s} {'kelvo ms':>9s} {'cv2 ms':>9s} {'ratio':>6s}  target")
    for name, fn, target in CASES:
        eng, peer = fn(rng, args.rounds)
        ratio = eng / peer
        mark = "" if target is None else f"<= {target:.1f} ({'ok' if ratio <= target else 'missed'})"
        print(f"{name:58s} {eng:9.3f} {peer:9.3f} {ratio:6.2f}  {mark}", flush=True)


if __name__ == "__main__":
    main()

"""Costs of the Python binding.

1. Per-call overhead: `apply` of an empty pipeline on an 8x8x3 uint8 image,
   against `numpy.ascontiguousarray` of the same array (a call that also takes
   an array and returns one), same process, same input.
2. Batch speed-up: `apply_batch` of 64 images of 256x256x3 against a loop of
   `apply` calls with the same per-sample seeds, with 1, 2, 4 and all threads.

Each figure is the median of several runs. Usage: python bench/bench_binding.py [--quick]
"""

import json
import os
import statistics
import sys
import time

import numpy as np

from kelvo import _kelvo as K

QUICK = "--quick" in sys.argv


def median_time(fn, number, repeat):
    runs = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        runs.append((time.perf_counter() - t0) / number)
    return statistics.median(runs)


def overhead():
    pipeline = K._Pipeline(json.dumps({"transforms": []}), 0)
    image = np.zeros((8, 8, 3), np.uint8)
    number, repeat = (20000, 5) if QUICK else (200000, 9)
    apply_seeded = median_time(lambda: pipeline.apply(image, seed=1), number, repeat)
    apply_drawn = median_time(lambda: pipeline.apply(image), number, repeat)
    peer = median_time(lambda: np.ascontiguousarray(image), number, repeat)
    print("per-call overhead (empty pipeline, 8x8x3 uint8)")
    print(f"  apply(image, seed=1)           {apply_seeded * 1e6:8.3f} us")
    print(f"  apply(image)  (seed drawn)     {apply_drawn * 1e6:8.3f} us")
    print(f"  numpy.ascontiguousarray(image) {peer * 1e6:8.3f} us")
    print(f"  overhead over the peer         {(apply_seeded - peer) * 1e6:8.3f} us per call (target: within 5 us)")


PIPELINES = {
    # Compute-bound: a cubic resampling crop of u8 images.
    "crop (cubic), flip, dropout": [
        {"type": "RandomResizedCrop", "height": 224, "width": 224, "interpolation": "cubic", "p": 1.0},
        {"type": "HorizontalFlip", "p": 0.5},
        {"type": "CoarseDropout", "num_holes_range": [2, 6], "p": 0.7},
    ],
    # Adds float32 outputs four times the input's size: bound by memory bandwidth.
    "crop (linear), flip, dropout, normalize": [
        {"type": "RandomResizedCrop", "height": 224, "width": 224, "p": 1.0},
        {"type": "HorizontalFlip", "p": 0.5},
        {"type": "CoarseDropout", "num_holes_range": [2, 6], "p": 0.7},
        {"type": "Normalize", "p": 1.0},
    ],
}


def batch_speedup():
    rng = np.random.default_rng(0)
    images = [rng.integers(0, 256, (256, 256, 3), dtype=np.uint8) for _ in range(64)]
    repeat = 3 if QUICK else 9
    cpus = len(os.sched_getaffinity(0))
    print(f"\nbatch of 64 images 256x256x3, {cpus} processors; the loop keeps its 64 results as the batch does")
    for name, transforms in PIPELINES.items():
        pipeline = K._Pipeline(json.dumps({"transforms": transforms}), 0)
        seeds = [r[7] for r in pipeline.apply_batch([images[0]] * 64, seed=123)]

        def loop():
            return [pipeline.apply(image, seed=s) for image, s in zip(images, seeds)]

        loop()  # warm the allocator
        serial = median_time(loop, 1, repeat)
        print(f"  {name}")
        print(f"    loop of apply                {serial * 1e3:8.2f} ms")
        for threads in sorted({1, 2, 4, cpus}):
            t = median_time(lambda: pipeline.apply_batch(images, seed=123, num_threads=threads), 1, repeat)
            speedup = serial / t
            target = 0.8 * min(threads, cpus)
            mark = "ok" if speedup >= target else "below"
            print(f"    apply_batch num_threads={threads:<3} {t * 1e3:8.2f} ms  speed-up {speedup:5.2f}x "
                  f"(target {target:.1f}x: {mark})")
        t = median_time(lambda: pipeline.apply_batch(images, seed=123), 1, repeat)
        print(f"    apply_batch default pool     {t * 1e3:8.2f} ms  speed-up {serial / t:5.2f}x")


if __name__ == "__main__":
    overhead()
    batch_speedup()

"""Shared pieces of the benchmark scripts: the median and minimum timers and
the kernel timing programs built against the engine library."""

import pathlib
import statistics
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def median_ms(fn, repeats: int) -> float:
    """Median wall time of `fn()` in milliseconds, after one warm-up call."""
    fn()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1e3)
    return statistics.median(times)


def min_ms(fn, repeats: int) -> float:
    """Fastest wall time of `fn()` in milliseconds, after one warm-up call: on
    a shared machine the fastest run is the one least disturbed."""
    fn()
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        best = min(best, (time.perf_counter() - t0) * 1e3)
    return best


def kernel_program(name: str) -> str:
    """Builds (if needed) bench/<name>.cpp against the engine and returns its path."""
    out = subprocess.run(
        [str(ROOT / "bench" / "build_kernels.sh"), name], check=True, capture_output=True, text=True
    )
    return out.stdout.strip().splitlines()[-1]

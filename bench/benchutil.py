"""Shared pieces of the benchmark scripts: the median and minimum timers, the
kernel timing programs built against the engine library, and an optional
earlier build to time beside the current one."""

import importlib.machinery
import importlib.util
import os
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


def baseline_module():
    """The `_kelvo` extension of an earlier build, or None: KELVO_BASELINE names a
    directory holding a built `kelvo` package (for instance a copy of the
    installed one taken before a change). It is loaded beside the current
    module under another package name, so one run times both."""
    root = os.environ.get("KELVO_BASELINE")
    if not root:
        return None
    return load_extension(next((pathlib.Path(root) / "kelvo").glob("_kelvo*.so")))


def load_extension(path):
    """The `_kelvo` extension at `path` (another build's `_kelvo*.so`), loaded
    beside the current module under another package name."""
    loader = importlib.machinery.ExtensionFileLoader("kelvo_baseline._kelvo", str(path))
    spec = importlib.util.spec_from_file_location("kelvo_baseline._kelvo", str(path), loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def baseline_program(name: str):
    """The kernel timing program `name` of an earlier build, or None:
    KELVO_BASELINE_KERNELS names a directory holding it (built by
    build_kernels.sh from the earlier tree)."""
    root = os.environ.get("KELVO_BASELINE_KERNELS")
    if not root:
        return None
    path = pathlib.Path(root) / name
    return str(path) if path.exists() else None

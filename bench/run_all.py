"""Run every benchmark in this folder, one after the other (`make bench`).

Each script measures kelvo and its peers (NumPy, OpenCV, Pillow) in the same
run and prints ratios; the kernel-alone figures come from small C++ programs
that the scripts build against the engine library first.
"""

import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
SCRIPTS = ["bench_binding.py", "bench_layout.py", "bench_resize.py", "bench_pixel.py", "bench_color.py",
           "bench_warp.py", "bench_filter.py",
           "bench_remap.py", "bench_elastic.py", "bench_onepass.py", "bench_small.py", "bench_crmath.py"]


def main() -> int:
    failed = []
    for name in SCRIPTS:
        print(f"==== {name}", flush=True)
        if subprocess.run([sys.executable, str(HERE / name)], cwd=HERE.parent).returncode != 0:
            failed.append(name)
    if failed:
        print("failed:", ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

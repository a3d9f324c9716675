"""The engine's elementary functions against the C library's.

Per call: bench/crmath_kernels (built against the library by
bench/build_kernels.sh) times each function on random arguments from the
domains of the engine's call sites, the engine's version and the C library's
over the same arguments in alternating passes, and keeps the fastest pass of
each; the ratio is engine time / C library time (target: at most 1.5).

Through `_Pipeline.apply`, on one thread:

    gamma f32     RandomGamma (gamma 1.2) on a 1024x1024x3 float32 image: one powf per element
    rotate kps    Rotate (limit -30..30) on a 256x256 RGB u8 image with 1,000 keypoints (xyas):
                  a sincos per call, then a sin, cos and atan2 per keypoint

Each figure is the fastest call over all rounds. To compare with another
build of the module (for instance the code before a change: `git archive` the
commit, `pip install --no-deps --target DIR` it), pass `--baseline DIR`: the
apply figures are then measured in alternating child processes, one importing
the module from DIR and one the installed module, and printed with the ratio
current / baseline (target: at most 1.1).

    .venv/bin/python bench/bench_crmath.py [--rounds N] [--repeats N] [--baseline DIR] [--skip-kernels]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys

import numpy as np

from benchutil import kernel_program, min_ms

GAMMA = {"type": "RandomGamma", "gamma_limit": [120, 120], "p": 1.0}
ROTATE = {"type": "Rotate", "limit": [-30, 30], "p": 1.0}
KEYPOINTS = 1000


def apply_figures(repeats: int) -> dict:
    """Fastest apply time in ms of each case, in this process's module."""
    from kelvo._kelvo import _Pipeline  # type: ignore[attr-defined]

    rng = np.random.default_rng(3)
    f32 = rng.random((1024, 1024, 3), dtype=np.float32)
    u8 = rng.integers(0, 256, (256, 256, 3), dtype=np.uint8)
    kps = np.stack([rng.uniform(0, 256, KEYPOINTS), rng.uniform(0, 256, KEYPOINTS),
                    rng.uniform(-180, 180, KEYPOINTS), rng.uniform(0.5, 20, KEYPOINTS)], axis=1)
    gamma = _Pipeline(json.dumps({"transforms": [GAMMA]}), 0)
    rotate = _Pipeline(json.dumps({"transforms": [ROTATE],
                                   "keypoint_params": {"format": "xyas", "remove_invisible": False}}), 0)
    return {
        "gamma f32": min_ms(lambda: gamma.apply(f32, seed=1), repeats),
        "rotate kps": min_ms(lambda: rotate.apply(u8, keypoints=kps, seed=1), repeats),
    }


def kernels(repeats: int) -> None:
    exe = kernel_program("crmath_kernels")
    out = subprocess.run([exe, "2048", str(repeats)], check=True, capture_output=True, text=True)
    print(f"{'function':8} {'domain':16} {'engine ns':>10} {'C lib ns':>10} {'ratio':>7}")
    worst = 0.0
    for line in out.stdout.splitlines():
        r = json.loads(line)
        worst = max(worst, r["ratio"])
        print(f"{r['fn']:8} {r['domain']:16} {r['engine_ns']:10.2f} {r['libc_ns']:10.2f} {r['ratio']:7.2f}")
    print(f"largest ratio {worst:.2f} (target 1.5)")


def child(baseline: str | None, repeats: int) -> dict:
    env = dict(os.environ)
    if baseline:
        env["PYTHONPATH"] = baseline + os.pathsep + env.get("PYTHONPATH", "")
    out = subprocess.run([sys.executable, __file__, "--child", str(repeats)], env=env, check=True,
                         capture_output=True, text=True)
    return json.loads(out.stdout)


def main() -> None:
    if sys.argv[1:2] == ["--child"]:
        print(json.dumps(apply_figures(int(sys.argv[2]))))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--repeats", type=int, default=10)
    ap.add_argument("--baseline", help="a directory holding another build of the kelvo package")
    ap.add_argument("--skip-kernels", action="store_true")
    args = ap.parse_args()
    if not args.skip_kernels:
        kernels(max(args.repeats * 20, 100))
    cur: dict = {}
    base: dict = {}
    for _ in range(args.rounds):
        if args.baseline:
            for k, v in child(args.baseline, args.repeats).items():
                base[k] = min(base.get(k, float("inf")), v)
            for k, v in child(None, args.repeats).items():
                cur[k] = min(cur.get(k, float("inf")), v)
        else:
            for k, v in apply_figures(args.repeats).items():
                cur[k] = min(cur.get(k, float("inf")), v)
    for k, v in cur.items():
        line = f"apply {k:12} {v:8.3f} ms"
        if base:
            line += f"   baseline {base[k]:8.3f} ms   ratio {v / base[k]:.3f} (target 1.1)"
        print(line)


if __name__ == "__main__":
    main()

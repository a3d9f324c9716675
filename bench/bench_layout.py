"""Flips, transposition, centre crop and reflect101 padding against OpenCV and NumPy.

Everything is measured in one run on the same machine, on one uint8 RGB
1024x1024 image: the engine's layout kernels alone (bench/layout_kernels, a
small C++ program built against the library by bench/build_kernels.sh,
run with and without KELVO_FORCE_SCALAR), the peers (cv2.flip, cv2.transpose,
cv2.copyMakeBorder, NumPy slicing with a copy), a plain copy of the output's
bytes (numpy.copy, the memory-bandwidth limit), and, when the extension module
offers `_Pipeline`, the whole single-sample apply call. Everything runs on one
thread (cv2.setNumThreads(1)). Figures are medians of several runs; ratios are
peer time / engine time (above 1: the engine is faster) and engine time / copy
time (the cost over moving the bytes once).

    .venv/bin/python bench/bench_layout.py [--repeats N] [--kernels EXE]

--kernels takes an already built layout_kernels program (for instance one built
against a private copy of the library) instead of building build/bench. The
apply figures come from whichever `kelvo._kelvo` Python imports first: to time
a private build of the module, put a directory holding `kelvo/__init__.py`
(from python/kelvo) and the built `_kelvo*.so` first on PYTHONPATH.

The copy baselines read buffers whose every page has been written: a copy of a
fresh, never-written array reads the kernel's shared zero page from cache and
would understate the cost of moving the bytes by about half.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess

import cv2
import numpy as np

from benchutil import kernel_program, median_ms

ROOT = pathlib.Path(__file__).resolve().parent.parent
H, W = 1024, 1024
CROP_H, CROP_W = H // 2, W // 2
PAD_H, PAD_W = H // 4, W // 4  # PadIfNeeded target: (H + PAD_H) x (W + PAD_W), centred

# engine kernel name, peer label -> function of the image, bytes out
OPS = ["hflip", "vflip", "transpose", "center_crop", "pad_reflect101"]
KERNEL_COPY = {"center_crop": "copy_crop", "pad_reflect101": "copy_pad"}


def kernel_figures(repeats: int, exe: str | None) -> dict:
    if exe is None:
        exe = kernel_program("layout_kernels")
    out = {}
    for label, env in (("engine", {}), ("engine_scalar", {"KELVO_FORCE_SCALAR": "1"})):
        run = subprocess.run(
            [exe, str(H), str(W), str(repeats)],
            check=True,
            capture_output=True,
            text=True,
            env={**os.environ, **env},
        )
        for line in run.stdout.splitlines():
            rec = json.loads(line)
            if "op" in rec:
                out[(label, rec["op"])] = rec["median_ms"]
            else:
                out[(label, "avx2_routines")] = rec["avx2_routines"]
    return out


def peer_figures(img: np.ndarray, repeats: int) -> dict:
    cv2.setNumThreads(1)
    y0, x0 = (H - CROP_H) // 2, (W - CROP_W) // 2
    t, b, l, r = PAD_H // 2, PAD_H - PAD_H // 2, PAD_W // 2, PAD_W - PAD_W // 2
    # Written sources of the output's size (see the note at the top).
    full = img.copy()
    crop_src = np.full((CROP_H, CROP_W, 3), 7, np.uint8)
    pad_src = np.full((H + PAD_H, W + PAD_W, 3), 7, np.uint8)
    peers = {
        ("hflip", "cv2"): lambda: cv2.flip(img, 1),
        ("hflip", "numpy"): lambda: img[:, ::-1].copy(),
        ("hflip", "copy"): lambda: np.copy(full),
        ("vflip", "cv2"): lambda: cv2.flip(img, 0),
        ("vflip", "numpy"): lambda: img[::-1].copy(),
        ("vflip", "copy"): lambda: np.copy(full),
        ("transpose", "cv2"): lambda: cv2.transpose(img),
        ("transpose", "numpy"): lambda: img.transpose(1, 0, 2).copy(),
        ("transpose", "copy"): lambda: np.copy(full),
        ("center_crop", "numpy"): lambda: img[y0 : y0 + CROP_H, x0 : x0 + CROP_W].copy(),
        ("center_crop", "copy"): lambda: np.copy(crop_src),
        ("pad_reflect101", "cv2"): lambda: cv2.copyMakeBorder(img, t, b, l, r, cv2.BORDER_REFLECT_101),
        ("pad_reflect101", "numpy"): lambda: np.pad(img, ((t, b), (l, r), (0, 0)), mode="reflect"),
        ("pad_reflect101", "copy"): lambda: np.copy(pad_src),
    }
    return {k: median_ms(fn, repeats) for k, fn in peers.items()}


def apply_figures(img: np.ndarray, repeats: int) -> dict | str:
    try:
        from kelvo._kelvo import _Pipeline  # type: ignore[attr-defined]
    except ImportError as e:
        return f"kelvo._kelvo._Pipeline is not importable in this build ({e})"
    specs = {
        "hflip": {"type": "HorizontalFlip", "p": 1.0},
        "vflip": {"type": "VerticalFlip", "p": 1.0},
        "transpose": {"type": "Transpose", "p": 1.0},
        "center_crop": {"type": "CenterCrop", "height": CROP_H, "width": CROP_W, "p": 1.0},
        "pad_reflect101": {
            "type": "PadIfNeeded",
            "min_height": H + PAD_H,
            "min_width": W + PAD_W,
            "border_mode": "reflect101",
            "p": 1.0,
        },
    }
    out = {}
    for op, t in specs.items():
        try:
            pipe = _Pipeline(json.dumps({"transforms": [t]}), 0)
            pipe.apply(img, seed=1)
        except Exception as e:  # noqa: BLE001 - a part not built yet is reported, not fatal
            out[op] = f"unavailable: {e}"
            continue
        out[op] = median_ms(lambda: pipe.apply(img, seed=1), repeats)
    return out


def fmt(v) -> str:
    return f"{v:9.3f}" if isinstance(v, float) else f"{'-':>9}"


def ratio(a, b) -> str:
    return f"{a / b:8.2f}" if isinstance(a, float) and isinstance(b, float) else f"{'-':>8}"


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=30)
    ap.add_argument("--kernels", help="a built layout_kernels program to run instead of building one")
    args = ap.parse_args()
    rng = np.random.default_rng(1)
    img = rng.integers(0, 256, (H, W, 3), dtype=np.uint8)

    kern = kernel_figures(args.repeats, args.kernels)
    peers = peer_figures(img, args.repeats)
    whole = apply_figures(img, args.repeats)

    print(
        f"uint8 RGB {H}x{W}; AVX2 routines on: {kern.get(('engine', 'avx2_routines'))}; "
        f"one thread; medians of {args.repeats} runs; times in ms"
    )
    print("kernels alone (C++), peers from Python:")
    print(
        f"{'operation':<16}{'engine':>9}{'scalar':>9}{'cv2':>9}{'numpy':>9}{'np.copy':>9}"
        f"{'cv2/eng':>8}{'np/eng':>8}{'eng/cp':>8}{'c++ cp':>9}{'eng/c++cp':>10}"
    )
    for op in OPS:
        e = kern.get(("engine", op))
        s = kern.get(("engine_scalar", op))
        c = peers.get((op, "cv2"))
        n = peers.get((op, "numpy"))
        cp = peers.get((op, "copy"))
        kcp = kern.get(("engine", KERNEL_COPY.get(op, "copy")))
        print(
            f"{op:<16}{fmt(e)}{fmt(s)}{fmt(c)}{fmt(n)}{fmt(cp)}"
            f"{ratio(c, e)}{ratio(n, e)}{ratio(e, cp)}{fmt(kcp)}{ratio(e, kcp):>10}"
        )
    print("\nwhole apply call (_Pipeline.apply: input copy, transform, output wrapping):")
    if isinstance(whole, str):
        print(f"  {whole}")
        return
    print(f"{'operation':<16}{'apply':>9}{'cv2':>9}{'numpy':>9}{'cv2/apply':>10}{'np/apply':>9}")
    for op in OPS:
        a = whole.get(op)
        c = peers.get((op, "cv2"))
        n = peers.get((op, "numpy"))
        if isinstance(a, str):
            print(f"{op:<16}  {a}")
            continue
        print(f"{op:<16}{fmt(a)}{fmt(c)}{fmt(n)}{ratio(c, a):>10}{ratio(n, a):>9}")


if __name__ == "__main__":
    main()

"""Affine warp benchmark: uint8 RGB 1024x1024, single-threaded, against
cv2.warpAffine with the same matrix, interpolation and border.

Cases: Rotate by a fixed 30 degrees (limit [30, 30]) and Affine with scale
(0.8, 1.2) and shear (10, -5) degrees, each with linear and nearest
interpolation and constant and reflect101 borders.

Times, in one run and on the same input:
- kelvo's kernel alone (bench/warp_kernels, built by bench/build_kernels.sh),
  with the inverse matrix the transform hands to it,
- cv2.warpAffine with the forward matrix the transform records (and
  WARP_INVERSE_MAP off), cv2.setNumThreads(1),
- when kelvo._kelvo is importable, the whole `apply` call of the pipeline
  (copy in, warp, copy out).
The kernel program and OpenCV are timed in alternating rounds and each side's
minimum over all rounds is kept, since the machine may be busy; ratios are
kelvo / OpenCV (below 1 is faster).

With KELVO_BASELINE (a directory holding an earlier build's `kelvo` package)
and KELVO_BASELINE_KERNELS (a directory holding that tree's warp_kernels), the
earlier build's kernel and `apply` are timed in the same rounds and printed as
"before" columns, so one run shows both sides of a change against the same peer.
Cases: ONLY=<text> keeps those whose name holds the text.
"""

import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import benchutil

ROUNDS = int(os.environ.get("ROUNDS", "5"))
REPEATS = int(os.environ.get("REPEATS", "5"))
H = W = 1024
DEG = 0.017453292519943295


def rotate_matrix(angle):
    cx, cy = W * 0.5, H * 0.5
    sn, cs = math.sin(angle * DEG), math.cos(angle * DEG)
    return [cs, sn, cx - (cx * cs + cy * sn), -sn, cs, cy + (cx * sn - cy * cs)]


def affine_matrix(sx, sy, shx, shy):
    # The Affine transform's composition with no rotation and no translation.
    cx, cy = W * 0.5, H * 0.5
    kx, ky = math.tan(shx * -DEG), math.tan(shy * -DEG)
    r00, r01, r10, r11 = sx, 0.0, -0.0, sy
    a, b, d, e = r00 + kx * r10, r01 + kx * r11, ky * r00 + r10, ky * r01 + r11
    px, py = -(cx * sx), -(cy * sy)
    u, v = px, py
    return [a, b, cx + (u + kx * v), d, e, cy + (ky * u + v)]


def invert(m):
    a, b, c, d, e, f = m
    det = a * e - b * d
    ia, ib, id_, ie = e / det, -b / det, -d / det, a / det
    return [ia, ib, -(ia * c + ib * f), id_, ie, -(id_ * c + ie * f)]


def kernel_round(exe, path, cases):
    # The program starts cold each round (fresh process), so it repeats more.
    args = [exe, path, str(H), str(W), str(3 * REPEATS)]
    for name, (_, inv, interp, border) in cases.items():
        args.append(f"{name}:{interp}:{border}:" + ",".join(repr(float(v)) for v in inv))
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {line.split()[0]: float(line.split()[1]) for line in out.splitlines()}



def main():
    import cv2

    cv2.setNumThreads(1)
    img = np.random.default_rng(0).integers(0, 256, size=(H, W, 3), dtype=np.uint8)
    exe = benchutil.kernel_program("warp_kernels")
    base_exe = benchutil.baseline_program("warp_kernels")
    base_mod = benchutil.baseline_module()
    pipe_cls = None
    try:
        from kelvo import _kelvo
        pipe_cls = _kelvo._Pipeline
    except Exception:  # the binding may not be built yet
        pass

    interps = {"linear": (1, cv2.INTER_LINEAR), "nearest": (0, cv2.INTER_NEAREST)}
    borders = {"constant": (0, cv2.BORDER_CONSTANT), "reflect101": (4, cv2.BORDER_REFLECT101)}
    transforms = {
        "rotate30": (rotate_matrix(30.0), {"type": "Rotate", "limit": [30.0, 30.0]}),
        "affine": (affine_matrix(0.8, 1.2, 10.0, -5.0),
                   {"type": "Affine", "scale_x": [0.8, 0.8], "scale_y": [1.2, 1.2], "shear_x": [10.0, 10.0],
                    "shear_y": [-5.0, -5.0]}),
    }
    cases = {}
    for tname, (fwd, spec) in transforms.items():
        for iname, (ik, icv) in interps.items():
            for bname, (bk, bcv) in borders.items():
                name = f"{tname}/{iname}/{bname}"
                if os.environ.get("ONLY", "") in name:  # ONLY=<text> keeps the cases whose name holds it
                    cases[name] = (fwd, invert(fwd), ik, bk)

    kern = {n: float("inf") for n in cases}
    cvt = {n: float("inf") for n in cases}
    app = {n: float("inf") for n in cases}
    bkern = {n: float("inf") for n in cases}
    bapp = {n: float("inf") for n in cases}
    pipes, bpipes = {}, {}
    for name in cases:
        tname, iname, bname = name.split("/")
        spec = json.dumps({"transforms": [dict(transforms[tname][1], interpolation=iname, border_mode=bname, p=1.0)]})
        if pipe_cls:
            pipes[name] = pipe_cls(spec, 0)
        if base_mod:
            bpipes[name] = base_mod._Pipeline(spec, 0)
    with tempfile.NamedTemporaryFile(suffix=".raw", delete=False) as f:
        f.write(img.tobytes())
        path = f.name
    try:
        for _ in range(ROUNDS):
            for n, v in kernel_round(exe, path, cases).items():
                kern[n] = min(kern[n], v)
            if base_exe:
                for n, v in kernel_round(base_exe, path, cases).items():
                    bkern[n] = min(bkern[n], v)
            for name, (fwd, _, _, _) in cases.items():
                _, iname, bname = name.split("/")
                m = np.array(fwd, dtype=np.float64).reshape(2, 3)
                flags, border = interps[iname][1], borders[bname][1]
                cvt[name] = min(cvt[name], benchutil.min_ms(
                    lambda: cv2.warpAffine(img, m, (W, H), flags=flags, borderMode=border, borderValue=0), REPEATS))
                if name in pipes:
                    p = pipes[name]
                    app[name] = min(app[name], benchutil.min_ms(lambda: p.apply(img), REPEATS))
                if name in bpipes:
                    b = bpipes[name]
                    bapp[name] = min(bapp[name], benchutil.min_ms(lambda: b.apply(img), REPEATS))
    finally:
        os.unlink(path)

    print(f"{ROUNDS} alternating rounds x {REPEATS} repeats, minima in ms; ratio = kelvo / cv2.warpAffine")
    print(f"{'case':<32}{'kernel':>9}{'cv2':>9}{'ratio':>8}" + (f"{'apply':>9}{'ratio':>8}" if pipes else "")
          + (f"{'kernel before':>15}{'ratio':>7}" if base_exe else "")
          + (f"{'apply before':>14}{'ratio':>7}" if bpipes else ""))
    for name in cases:
        line = f"{name:<32}{kern[name]:9.3f}{cvt[name]:9.3f}{kern[name] / cvt[name]:8.2f}"
        if pipes:
            line += f"{app[name]:9.3f}{app[name] / cvt[name]:8.2f}"
        if base_exe:
            line += f"{bkern[name]:15.3f}{bkern[name] / cvt[name]:7.2f}"
        if bpipes:
            line += f"{bapp[name]:14.3f}{bapp[name] / cvt[name]:7.2f}"
        print(line)
    sys.stdout.flush()


if __name__ == "__main__":
    main()

"""Resize benchmark: uint8 RGB 1024x1024 -> 512x512 and 512x512 -> 1024x1024.

Times, in one run and on the same inputs:
- kelvo's kernels alone (bench/resize_kernels, built by bench/build_kernels.sh),
- cv2.resize single-threaded (INTER_LINEAR, INTER_CUBIC, INTER_AREA, INTER_LANCZOS4),
- Pillow's Image.resize (BILINEAR, BICUBIC, BOX, LANCZOS),
- when kelvo._kelvo is importable, the whole `apply` call of a Resize pipeline,
and prints medians in milliseconds and ratios (kelvo / peer; below 1 is faster).
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import benchutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPEATS = int(os.environ.get("REPEATS", "25"))
INTERPS = ["linear", "cubic", "area", "lanczos"]


def median_ms(fn, repeats=REPEATS):
    return benchutil.median_ms(fn, repeats)


def kernel_times(img, sizes):
    exe = benchutil.kernel_program("resize_kernels")
    with tempfile.NamedTemporaryFile(suffix=".raw", delete=False) as f:
        f.write(np.ascontiguousarray(img).tobytes())
        path = f.name
    try:
        h, w = img.shape[:2]
        out = subprocess.run([exe, path, str(h), str(w), str(REPEATS)] + [f"{oh}x{ow}" for oh, ow in sizes],
                             check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    res = {}
    for line in out.splitlines():
        name, size, ms, _ = line.split()
        oh, ow = map(int, size.split("x"))
        res[(name, (oh, ow))] = float(ms)
    return res


def main():
    import cv2
    from PIL import Image

    cv2.setNumThreads(1)
    rng = np.random.default_rng(0)
    cases = [((1024, 1024), (512, 512)), ((512, 512), (1024, 1024))]
    cv_flags = {"linear": cv2.INTER_LINEAR, "cubic": cv2.INTER_CUBIC, "area": cv2.INTER_AREA,
                "lanczos": cv2.INTER_LANCZOS4}
    pil_flags = {"linear": Image.BILINEAR, "cubic": Image.BICUBIC, "area": Image.BOX, "lanczos": Image.LANCZOS}

    pipe_cls = None
    try:
        from kelvo import _kelvo  # noqa: F401
        pipe_cls = getattr(_kelvo, "_Pipeline", None)
    except Exception:  # the binding may not be built yet
        pipe_cls = None

    print(f"repeats {REPEATS}, medians in ms; ratio = kelvo / peer")
    if pipe_cls:
        print(f"apply: {sys.modules['kelvo._kelvo'].__file__} (rebuild the module to time the current tree)")
    print(f"{'case':<24}{'kelvo':>9}{'cv2':>9}{'ratio':>8}{'Pillow':>9}{'ratio':>8}"
          + (f"{'apply':>9}{'/cv2':>8}{'/PIL':>8}" if pipe_cls else ""))
    for (ih, iw), (oh, ow) in cases:
        img = rng.integers(0, 256, size=(ih, iw, 3), dtype=np.uint8)
        kern = kernel_times(img, [(oh, ow)])
        pil_img = Image.fromarray(img)
        for name in INTERPS:
            k = kern[(name, (oh, ow))]
            c = median_ms(lambda: cv2.resize(img, (ow, oh), interpolation=cv_flags[name]))
            p = median_ms(lambda: pil_img.resize((ow, oh), pil_flags[name]))
            line = f"{f'{ih}->{oh} {name}':<24}{k:9.3f}{c:9.3f}{k / c:8.2f}{p:9.3f}{k / p:8.2f}"
            if pipe_cls:
                spec = json.dumps({"transforms": [{"type": "Resize", "height": oh, "width": ow,
                                                   "interpolation": name, "p": 1.0}]})
                pipe = pipe_cls(spec, 0)
                a = median_ms(lambda: pipe.apply(img))
                line += f"{a:9.3f}{a / c:8.2f}{a / p:8.2f}"
            print(line)
    sys.stdout.flush()


if __name__ == "__main__":
    main()

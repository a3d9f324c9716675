"""The colour transforms against the OpenCV route a user would write.

RandomBrightnessContrast, RandomGamma, HueSaturationValue and ColorJitter on a
u8 RGB 1024x1024 image, with fixed parameters (each range one value):

    brightness/contrast  alpha 1.2, beta 0.1 * 255   cv2.convertScaleAbs, and cv2.LUT of the table
    gamma                1.2                          a numpy table and cv2.LUT
    hue/sat/value        +10, +20, -15                cv2.cvtColor to HSV, cv2.LUT on each channel,
                                                      cv2.cvtColor back
    color jitter         1.2, 0.8, 1.3, 0.1 turn      brightness cv2.LUT; contrast: mean of
                                                      cv2.cvtColor gray, cv2.LUT; saturation:
                                                      cv2.addWeighted with the gray image;
                                                      hue: the HSV route on H only

Two sides are measured: the engine's per-image work alone (bench/color_kernels,
built against the library by bench/build_kernels.sh, in place, no copies)
and the whole single-sample `_Pipeline.apply` call (input copy, the
transform, output wrapping). The engine and the peers run in alternating
rounds on one thread each, and every figure is the fastest run over all
rounds, which is the least disturbed by other work on a shared machine.
Ratios are peer time / engine time (above 1: the engine is faster).

    .venv/bin/python bench/bench_color.py [--rounds N] [--repeats N]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import time

import cv2
import numpy as np

from benchutil import kernel_program, min_ms

H, W = 1024, 1024
OPS = ["brightness_contrast", "gamma", "hue_saturation_value", "color_jitter"]
SPECS = {
    "brightness_contrast": {"type": "RandomBrightnessContrast", "brightness_limit": [0.1, 0.1],
                            "contrast_limit": [0.2, 0.2], "p": 1.0},
    "gamma": {"type": "RandomGamma", "gamma_limit": [120, 120], "p": 1.0},
    "hue_saturation_value": {"type": "HueSaturationValue", "hue_shift_limit": [10, 10],
                             "sat_shift_limit": [20, 20], "val_shift_limit": [-15, -15], "p": 1.0},
    "color_jitter": {"type": "ColorJitter", "brightness": [1.2, 1.2], "contrast": [0.8, 0.8],
                     "saturation": [1.3, 1.3], "hue": [0.1, 0.1], "p": 1.0},
}



def hsv_route(img, h_lut, s_lut, v_lut):
    hsv = cv2.cvtColor(img, cv2.COLOR_RGB2HSV)
    h, s, v = cv2.split(hsv)
    if h_lut is not None:
        h = cv2.LUT(h, h_lut)
    if s_lut is not None:
        s = cv2.LUT(s, s_lut)
    if v_lut is not None:
        v = cv2.LUT(v, v_lut)
    return cv2.cvtColor(cv2.merge([h, s, v]), cv2.COLOR_HSV2RGB)


def peers(img) -> dict:
    ramp = np.arange(256, dtype=np.float64)
    rbc_lut = np.clip(ramp * 1.2 + 25.5, 0, 255).astype(np.uint8)
    hue = ((ramp + 10) % 180).astype(np.uint8)
    sat = np.clip(ramp + 20, 0, 255).astype(np.uint8)
    val = np.clip(ramp - 15, 0, 255).astype(np.uint8)
    bright = np.clip(ramp * 1.2 + 0.5, 0, 255).astype(np.uint8)
    jitter_hue = ((ramp + 18) % 180).astype(np.uint8)

    def gamma():
        table = np.clip(np.power(ramp / 255.0, 1.2) * 255.0, 0, 255).astype(np.uint8)
        return cv2.LUT(img, table)

    def jitter():
        x = cv2.LUT(img, bright)
        mean = float(cv2.cvtColor(x, cv2.COLOR_RGB2GRAY).mean())
        x = cv2.LUT(x, np.clip(ramp * 0.8 + 0.2 * mean + 0.5, 0, 255).astype(np.uint8))
        gray = cv2.cvtColor(cv2.cvtColor(x, cv2.COLOR_RGB2GRAY), cv2.COLOR_GRAY2RGB)
        x = cv2.addWeighted(x, 1.3, gray, -0.3, 0)
        return hsv_route(x, jitter_hue, None, None)

    return {
        "brightness_contrast": {"cv2.convertScaleAbs": lambda: cv2.convertScaleAbs(img, alpha=1.2, beta=25.5),
                                "cv2.LUT": lambda: cv2.LUT(img, rbc_lut)},
        "gamma": {"numpy table + cv2.LUT": gamma},
        "hue_saturation_value": {"cv2 HSV route": lambda: hsv_route(img, hue, sat, val)},
        "color_jitter": {"cv2 route": jitter},
    }


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--repeats", type=int, default=10)
    args = ap.parse_args()
    cv2.setNumThreads(1)
    exe = kernel_program("color_kernels")
    img = np.random.default_rng(1).integers(0, 256, (H, W, 3), dtype=np.uint8)
    routes = peers(img)
    try:
        from kelvo._kelvo import _Pipeline  # type: ignore[attr-defined]
        pipes = {op: _Pipeline(json.dumps({"transforms": [SPECS[op]]}), 0) for op in OPS}
    except ImportError:
        pipes = {}

    best: dict = {}

    def keep(key, ms):
        best[key] = min(best.get(key, float("inf")), ms)

    avx2 = None
    for _ in range(args.rounds):
        out = subprocess.run([exe, str(H), str(W), str(args.repeats)], check=True, capture_output=True, text=True)
        for line in out.stdout.splitlines():
            rec = json.loads(line)
            if "op" in rec:
                keep(("kernel", rec["op"]), rec["min_ms"])
            else:
                avx2 = rec["avx2_routines"]
        for op in OPS:
            for name, fn in routes[op].items():
                keep(("peer", op, name), min_ms(fn, args.repeats))
            if op in pipes:
                keep(("apply", op), min_ms(lambda: pipes[op].apply(img, seed=1), args.repeats))

    print(f"u8 RGB {H}x{W}; AVX2 routines on: {avx2}; one thread; fastest of {args.rounds} alternating rounds "
          f"x {args.repeats} runs")
    print(f"{'transform':<22}{'peer':<24}{'peer ms':>9}{'kernel ms':>11}{'apply ms':>10}{'peer/kernel':>13}"
          f"{'peer/apply':>12}")
    for op in OPS:
        k = best[("kernel", op)]
        a = best.get(("apply", op))
        for name in routes[op]:
            p = best[("peer", op, name)]
            row = f"{op:<22}{name:<24}{p:>9.3f}{k:>11.3f}"
            row += f"{a:>10.3f}" if a is not None else f"{'-':>10}"
            row += f"{p / k:>13.2f}"
            row += f"{p / a:>12.2f}" if a is not None else f"{'-':>12}"
            print(row)
    print("\nbare kernels (ms):", ", ".join(f"{op} {best[('kernel', op)]:.3f}" for op in
                                           ("lut_apply", "contrast_u8", "saturation_u8", "hsv_edit_u8")))


if __name__ == "__main__":
    main()

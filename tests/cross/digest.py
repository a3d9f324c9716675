"""A digest of every transform's results, to compare across processors.

Every transform runs alone (the compositions with children) on a uint8 and a
float32 sample, each with masks, extra images, boxes and keypoints (with
angles and scales), for several seeds, with records. The parameters are wide
enough to reach every elementary function the engine evaluates: corner jitter,
crop ratios, rotations and shears, keypoint angles and scales, blur kernels,
gamma tables and powers, the CLAHE colour tables, the noise table and the
elastic field with boxes through it. The transforms that call the functions
only a few times per application also run over a thousand seeds on a tiny
sample. One line per transform: its name and a hash of everything its runs
returned (images, masks, extra images, boxes, keypoints, indices, records).

`digest.py` prints the digests of this process. `digest.py --compare` prints
them natively, with KELVO_FORCE_SCALAR=1, with the C library told to take its
paths for processors without AVX or FMA, and under an emulated processor
without AVX, AVX2 or FMA, and fails when any line differs, naming the
transforms that differ. Each run sets the variables that choose which code
runs itself, whatever the caller's environment says; the emulated run first
checks that NumPy imports there, and says so plainly when it does not.
"""

import hashlib
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time

SEEDS = (1, 2, 3, 5, 8, 237571)
H, W = 24, 29

BBOX_PARAMS = {"format": "pascal_voc", "clip": True}
KEYPOINT_PARAMS = {"format": "xyas", "remove_invisible": False}

FIELD = {"interpolation": "linear", "mask_interpolation": "nearest"}

# (name, variants): each variant is one transform (p = 1); the compositions
# hold children that call the elementary functions.
TRANSFORMS = [
    ("Compose", [{"type": "Compose", "transforms": [
        {"type": "Rotate", "limit": [-180, 180]}, {"type": "GaussianBlur", "sigma_limit": [0.5, 3]}]}]),
    ("OneOf", [{"type": "OneOf", "transforms": [
        {"type": "Affine", "shear_x": [-40, 40], "p": 1.0}, {"type": "Perspective", "scale": [0.05, 0.3], "p": 1.0},
        {"type": "RandomGamma", "gamma_limit": [50, 200], "p": 1.0}]}]),
    ("SomeOf", [{"type": "SomeOf", "n": 2, "transforms": [
        {"type": "ShiftScaleRotate", "rotate_limit": [-180, 180]}, {"type": "CLAHE", "clip_limit": [1, 4]},
        {"type": "GaussNoise", "std_range": [0.05, 0.3]}]}]),
    ("Sequential", [{"type": "Sequential", "transforms": [
        {"type": "RandomResizedCrop", "height": 20, "width": 17}, {"type": "ElasticTransform", "alpha": 20, "sigma": 3}]}]),
    ("HorizontalFlip", [{"type": "HorizontalFlip"}]),
    ("VerticalFlip", [{"type": "VerticalFlip"}]),
    ("Transpose", [{"type": "Transpose"}]),
    ("RandomRotate90", [{"type": "RandomRotate90"}]),
    ("RandomCrop", [{"type": "RandomCrop", "height": 20, "width": 35, "pad_if_needed": True, "pad_position": "random"}]),
    ("CenterCrop", [{"type": "CenterCrop", "height": 15, "width": 21}]),
    ("RandomResizedCrop", [{"type": "RandomResizedCrop", "height": 19, "width": 23},
                           {"type": "RandomResizedCrop", "height": 31, "width": 13, "scale": [0.02, 1.0],
                            "ratio": [0.2, 5.0], "interpolation": "cubic"}]),
    ("Resize", [{"type": "Resize", "height": 17, "width": 40, "interpolation": i} for i in
                ("nearest", "linear", "cubic", "area", "lanczos")]),
    ("LongestMaxSize", [{"type": "LongestMaxSize", "max_size": [20, 37], "interpolation": "area"}]),
    ("SmallestMaxSize", [{"type": "SmallestMaxSize", "max_size": [16, 30], "interpolation": "cubic"}]),
    ("PadIfNeeded", [{"type": "PadIfNeeded", "min_height": 31, "min_width": 33, "border_mode": "reflect101"}]),
    ("Rotate", [{"type": "Rotate", "limit": [-180, 180], "rotate_method": "ellipse"},
                {"type": "Rotate", "limit": [-75, 75], "fit_output": True, "border_mode": "reflect", **FIELD},
                {"type": "Rotate", "limit": [-40, 40], "crop_border": True, "interpolation": "cubic"}]),
    ("Affine", [{"type": "Affine", "scale_x": [0.5, 1.6], "scale_y": [0.7, 1.3], "rotate": [-180, 180],
                 "shear_x": [-60, 60], "shear_y": [-60, 60], "translate_x": [-0.2, 0.2], "rotate_method": "ellipse"},
                {"type": "Affine", "scale_x": [0.6, 1.5], "keep_ratio": True, "balanced_scale": True,
                 "shear_x": [-85, 85], "fit_output": True, "interpolation": "cubic"}]),
    ("ShiftScaleRotate", [{"type": "ShiftScaleRotate", "shift_limit_x": [-0.2, 0.2], "shift_limit_y": [-0.1, 0.3],
                           "scale_limit": [0.5, 1.8], "rotate_limit": [-180, 180], "rotate_method": "ellipse"}]),
    ("Perspective", [{"type": "Perspective", "scale": [0.05, 0.3]},
                     {"type": "Perspective", "scale": [0.05, 0.3], "fit_output": True, "keep_size": False, **FIELD},
                     {"type": "Perspective"}]),
    ("ElasticTransform", [{"type": "ElasticTransform", "alpha": 30, "sigma": 3, **FIELD},
                          {"type": "ElasticTransform", "alpha": 60, "sigma": 5, "approximate": True,
                           "same_dxdy": True},
                          {"type": "ElasticTransform", "alpha": 40, "sigma": 2, "noise_distribution": "uniform"}]),
    ("ColorJitter", [{"type": "ColorJitter", "hue": [-0.4, 0.4]}]),
    ("RandomBrightnessContrast", [{"type": "RandomBrightnessContrast", "brightness_by_max": False},
                                  {"type": "RandomBrightnessContrast", "ensure_safe_range": True}]),
    ("HueSaturationValue", [{"type": "HueSaturationValue", "hue_shift_limit": [-90, 90]}]),
    ("RandomGamma", [{"type": "RandomGamma", "gamma_limit": [30, 300]},
                     {"type": "RandomGamma", "gamma_limit": [80, 120]}]),
    ("CLAHE", [{"type": "CLAHE", "clip_limit": [1, 6], "tile_grid_size": [3, 2]}]),
    ("GaussNoise", [{"type": "GaussNoise", "std_range": [0.02, 0.4], "mean_range": [-0.1, 0.1]},
                    {"type": "GaussNoise", "std_range": [0.1, 0.3], "per_channel": False,
                     "noise_scale_factor": 0.5}]),
    ("ToGray", [{"type": "ToGray"}, {"type": "ToGray", "num_output_channels": 1, "method": "average"}]),
    ("CoarseDropout", [{"type": "CoarseDropout", "num_holes_range": [1, 4], "hole_height_range": [2, 8],
                        "hole_width_range": [2, 8], "fill": "random", "fill_mask": [3]}]),
    ("Normalize", [{"type": "Normalize"}, {"type": "Normalize", "normalization": "image_per_channel"}]),
    ("GaussianBlur", [{"type": "GaussianBlur", "sigma_limit": [0.3, 6]},
                      {"type": "GaussianBlur", "blur_limit": [3, 9], "sigma_limit": [0.5, 2]}]),
]


def samples():
    """The uint8 and float32 samples, from fixed integer draws only."""
    import numpy as np

    rng = np.random.default_rng(20)
    u8 = rng.integers(0, 256, (H, W, 3), dtype=np.uint8)
    f32 = rng.integers(0, 1 << 24, (H, W, 3)).astype(np.float32) * np.float32(2.0 ** -24)
    masks = [rng.integers(0, 6, (H, W, 1)).astype(np.uint8), rng.integers(-3, 9, (H, W, 2)).astype(np.int32)]
    fmask = [rng.integers(0, 4096, (H, W, 1)).astype(np.float32) / np.float32(64.0),
             rng.integers(0, 60000, (H, W, 1)).astype(np.uint16)]
    boxes = np.array([[1.0, 2.0, 9.5, 11.0], [4.25, 0.5, 27.0, 20.0], [12.0, 13.0, 14.0, 22.5], [0.0, 0.0, 29.0, 24.0]])
    n = 600
    kp = np.stack([rng.integers(-200, 3200, n) / 100.0, rng.integers(-200, 2600, n) / 100.0,
                   rng.integers(-18000, 18000, n) / 97.0, rng.integers(1, 4000, n) / 100.0], axis=1)
    return [
        ("u8", u8, masks, [f32[::-1].copy()], boxes, kp),
        ("f32", f32, fmask, [u8[:, ::-1].copy()], boxes[::-1].copy(), kp[::-1].copy()),
    ]


# Transforms that call the functions a few times per application (a rotation's
# sincos, a shear's tan, the crop's log and exp, the corner jitter's log and
# cos) also run over many seeds on a tiny sample: a last-bit difference moves
# its keypoints or its record.
SWEEP = ["Rotate", "Affine", "ShiftScaleRotate", "RandomResizedCrop", "Perspective"]
SWEEP_SEEDS = range(1000, 2000)


def tiny():
    import numpy as np

    image = np.arange(5 * 7 * 3, dtype=np.uint8).reshape(5, 7, 3)
    boxes = np.array([[0.5, 1.0, 4.0, 3.5], [2.0, 0.25, 6.5, 4.75]])
    kp = np.array([[1.25, 3.5, 17.0, 2.0], [6.0, 0.5, -123.0, 0.75], [3.0, 2.0, 271.0, 5.5]])
    return image, boxes, kp


def perspective_case():
    """A Perspective with default parameters on a 67x83 image: its corner
    jitter's record has shown the C library's last-bit differences."""
    import numpy as np

    return np.random.default_rng(7).integers(0, 256, (67, 83, 3), dtype=np.uint8), 237571


def feed(h, result):
    import numpy as np

    def arr(a):
        a = np.ascontiguousarray(a)
        h.update(("%s%s" % (a.dtype.str, a.shape)).encode())
        h.update(a.tobytes())

    arr(result[0])
    for m in result[1]:
        arr(m)
    arr(result[2])
    h.update(repr(result[3]).encode())
    arr(result[4])
    h.update(repr(result[5]).encode())
    h.update(str(result[6]).encode())
    h.update(str(result[7]).encode())
    for e in result[8]:
        arr(e)


# Every keypoint moved through a displacement field searches the field for its
# start: these transforms take the first few keypoints only, which keeps the
# emulated run short.
FIELD_KEYPOINTS = {"ElasticTransform": 40, "Sequential": 40}


def digests():
    from kelvo import _kelvo as K

    data = samples()
    out = []
    for name, variants in TRANSFORMS:
        h = hashlib.sha256()
        for t in variants:
            doc = {"transforms": [dict(t, p=1.0)], "bbox_params": BBOX_PARAMS, "keypoint_params": KEYPOINT_PARAMS}
            pipe = K._Pipeline(json.dumps(doc), 0)
            for _, image, masks, extra, boxes, kp in data:
                kp = kp[:FIELD_KEYPOINTS.get(name, len(kp))]
                for seed in SEEDS:
                    feed(h, pipe.apply(image, masks=masks, bboxes=boxes, keypoints=kp, seed=seed, record=True,
                                       extra_images=extra))
        if name in SWEEP:
            image, boxes, kp = tiny()
            doc = {"transforms": [dict(variants[0], p=1.0)], "bbox_params": BBOX_PARAMS,
                   "keypoint_params": KEYPOINT_PARAMS}
            pipe = K._Pipeline(json.dumps(doc), 0)
            for seed in SWEEP_SEEDS:
                feed(h, pipe.apply(image, bboxes=boxes, keypoints=kp, seed=seed, record=True))
        if name == "Perspective":
            image, seed = perspective_case()
            pipe = K._Pipeline(json.dumps({"transforms": [{"type": "Perspective", "p": 1.0}]}), 0)
            feed(h, pipe.apply(image, seed=seed, record=True))
        out.append("%s %s" % (name, h.hexdigest()[:32]))
    return out


# Inherited variables that choose which code runs: the engine's build, the C
# library's paths, NumPy's SIMD targets and the kernels of the BLAS NumPy
# bundles. Every run starts without them and sets only the one it is about.
STEERING = ("KELVO_FORCE_SCALAR", "GLIBC_TUNABLES", "NPY_ENABLE_CPU_FEATURES", "NPY_DISABLE_CPU_FEATURES",
            "OPENBLAS_CORETYPE")

# The runs compared: a name, the variables it sets and the command prefix.
NO_AVX = "glibc.cpu.hwcaps=-AVX2,-FMA,-AVX,-AVX512F"
EMULATED = ["qemu-x86_64", "-cpu", "Westmere"]
RUNS = [
    ("native", {}, []),
    ("KELVO_FORCE_SCALAR=1", {"KELVO_FORCE_SCALAR": "1"}, []),
    ("GLIBC_TUNABLES=" + NO_AVX, {"GLIBC_TUNABLES": NO_AVX}, []),
    # The digest never calls the BLAS, but OpenBLAS picks its kernels as NumPy
    # imports it, and an inherited OPENBLAS_CORETYPE (Haswell, say) would make
    # it run AVX2 code the emulated processor lacks; Nehalem's (Westmere's family) run there.
    (" ".join(EMULATED), {"OPENBLAS_CORETYPE": "Nehalem"}, EMULATED),
]


def run_env(sets):
    env = {k: v for k, v in os.environ.items() if k not in STEERING}
    env.update(sets)
    return env


def describe_env(env):
    """The steering variables of `env`, one per line, with what was inherited."""
    lines = []
    for k in STEERING:
        line = "%s=%s" % (k, env[k]) if k in env else "%s unset" % k
        if k in os.environ and os.environ.get(k) != env.get(k):
            line += " (inherited %s=%s)" % (k, os.environ[k])
        lines.append("    " + line)
    return "\n".join(lines)


def emulation_fault(prefix, env):
    """None when NumPy imports under `prefix`; otherwise the reason, named as
    a fault of the emulated interpreter, not of the engine."""
    command = prefix + [sys.executable, "-c", "import numpy"]
    out = subprocess.run(command, env=env, capture_output=True, text=True)
    if out.returncode == 0:
        return None
    how = ("killed by signal %d, %s" % (-out.returncode, signal.strsignal(-out.returncode)) if out.returncode < 0
           else "exit status %d" % out.returncode)
    return ("cross digest: the interpreter or NumPy cannot run on the emulated processor (%s, %s).\n"
            "This is not a difference in the engine's results: the engine was never loaded.\n"
            "  command: %s\n"
            "  environment:\n%s\n"
            "  output:\n%s" % (" ".join(prefix), how, shlex.join(command), describe_env(env),
                                 "\n".join("    " + line for line in (out.stdout + out.stderr).splitlines())))


def compare():
    if shutil.which("qemu-x86_64") is None:
        print("cross digest: qemu-x86_64 is missing (Debian package qemu-user)")
        return 1
    results = []
    for label, sets, prefix in RUNS:
        env = run_env(sets)
        if prefix:
            fault = emulation_fault(prefix, env)
            if fault:
                print(fault)
                return 1
        start = time.monotonic()
        out = subprocess.run(prefix + [sys.executable, os.path.abspath(__file__)], env=env,
                             capture_output=True, text=True)
        if out.returncode != 0:
            print("cross digest: the run %s failed:\n%s%s" % (label, out.stdout, out.stderr))
            return 1
        results.append((label, out.stdout.splitlines(), time.monotonic() - start))
    base_label, base, _ = results[0]
    differ = []
    for label, lines, _ in results[1:]:
        if len(lines) != len(base):
            differ.append("%s printed %d lines, %s %d" % (label, len(lines), base_label, len(base)))
            continue
        for a, b in zip(base, lines):
            if a != b:
                differ.append("%s differs under %s" % (a.split()[0], label))
    if differ:
        print("cross digest: results depend on the processor:")
        for d in differ:
            print("  " + d)
        return 1
    print("cross digest: %d transforms, the same under %d runs (%s)" %
          (len(base), len(results), ", ".join("%s %.1fs" % (lbl.split("=")[0].split()[0], t)
                                              for lbl, _, t in results)))
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--compare"]:
        sys.exit(compare())
    print("\n".join(digests()))

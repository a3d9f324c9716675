"""Random calls into kelvo._kelvo for a bounded time.

Feeds the module random arrays (every element type NumPy has at hand, odd
shapes, reversed, strided, transposed, Fortran-ordered, broadcast, unaligned
and read-only views, NaN and infinite values), boxes and keypoints of any
shape, sequences that lie about their length or are no sequences at all,
random and broken pipeline descriptions of all 30 transforms, bad seeds, thread
counts and flags. Every call must give a well-formed result or raise
TypeError, ValueError or OverflowError with a non-empty message; anything else
(another exception, an empty message, a malformed result, a hang, a crash)
fails the run with the seed and the call that did it.

    python fuzz/fuzz_binding.py [--seconds 30] [--seed N]
"""

import argparse
import copy
import faulthandler
import json
import random
import resource
import sys
import time
import traceback

import numpy as np

from kelvo import _kelvo as K

ALLOWED = (TypeError, ValueError, OverflowError)
HANG_SECONDS = 60  # one call taking this long counts as a hang

# A valid instance of every transform that is not a composition; the fuzzer
# mutates their values. Sizes are small, so that a valid call stays cheap.
TEMPLATES = [
    {"type": "HorizontalFlip", "p": 0.5},
    {"type": "VerticalFlip", "p": 0.5},
    {"type": "Transpose", "p": 0.5},
    {"type": "RandomRotate90", "p": 0.5},
    {"type": "RandomCrop", "height": 5, "width": 3, "pad_if_needed": True, "pad_position": "top_left",
     "border_mode": "reflect", "fill": [1.0, 2.0, 3.0], "fill_mask": [7.0], "p": 0.5},
    {"type": "CenterCrop", "height": 5, "width": 7, "pad_if_needed": True, "pad_position": "random",
     "border_mode": "wrap", "fill": [255.0], "fill_mask": [1.0, 2.0], "p": 0.75},
    {"type": "RandomResizedCrop", "height": 12, "width": 9, "scale": [0.5, 0.9], "ratio": [0.5, 2.0],
     "interpolation": "lanczos", "mask_interpolation": "linear", "p": 0.5},
    {"type": "Resize", "height": 11, "width": 20, "interpolation": "area", "mask_interpolation": "cubic", "p": 0.5},
    {"type": "LongestMaxSize", "max_size": [6, 16], "interpolation": "nearest", "mask_interpolation": "linear",
     "p": 0.5},
    {"type": "SmallestMaxSize", "max_size": [7], "interpolation": "cubic", "mask_interpolation": "lanczos", "p": 0.5},
    {"type": "PadIfNeeded", "min_height": 10, "min_width": 12, "pad_height_divisor": 8, "pad_width_divisor": 4,
     "position": "bottom_right", "border_mode": "reflect101", "fill": [9.0], "fill_mask": [3.0], "p": 0.5},
    {"type": "Rotate", "limit": [-30.0, 30.0], "interpolation": "cubic", "mask_interpolation": "linear",
     "border_mode": "replicate", "fill": [1.0, 2.0], "fill_mask": [4.0], "rotate_method": "ellipse",
     "fit_output": False, "crop_border": True, "p": 1.0},
    {"type": "Affine", "scale_x": [0.9, 1.1], "scale_y": [0.8, 1.2], "keep_ratio": True, "balanced_scale": True,
     "translate_x": [-0.1, 0.1], "translate_y": [-0.2, 0.2], "translate_px": False, "rotate": [-10.0, 10.0],
     "shear_x": [-5.0, 5.0], "shear_y": [-3.0, 3.0], "interpolation": "nearest", "mask_interpolation": "cubic",
     "border_mode": "wrap", "fill": [128.0], "fill_mask": [2.0], "rotate_method": "ellipse", "fit_output": True,
     "p": 0.5},
    {"type": "ShiftScaleRotate", "shift_limit_x": [-0.1, 0.1], "shift_limit_y": [0.0, 0.2],
     "scale_limit": [0.5, 1.5], "rotate_limit": [-30.0, 30.0], "interpolation": "area",
     "mask_interpolation": "linear", "border_mode": "reflect", "fill": [5.0], "fill_mask": [6.0],
     "rotate_method": "ellipse", "p": 0.75},
    {"type": "Perspective", "scale": [0.1, 0.2], "keep_size": False, "fit_output": True, "interpolation": "cubic",
     "mask_interpolation": "linear", "border_mode": "replicate", "fill": [1.0], "fill_mask": [2.0], "p": 1.0},
    {"type": "ElasticTransform", "alpha": 2.0, "sigma": 3.0, "interpolation": "nearest",
     "mask_interpolation": "linear", "approximate": True, "same_dxdy": True, "noise_distribution": "uniform",
     "border_mode": "reflect101", "fill": [10.0, 20.0], "fill_mask": [1.0], "p": 0.5},
    {"type": "ColorJitter", "brightness": [0.5, 1.5], "contrast": [0.6, 1.4], "saturation": [0.7, 1.3],
     "hue": [-0.1, 0.1], "p": 1.0},
    {"type": "RandomBrightnessContrast", "brightness_limit": [-0.1, 0.1], "contrast_limit": [-0.3, 0.3],
     "brightness_by_max": False, "ensure_safe_range": True, "p": 0.75},
    {"type": "HueSaturationValue", "hue_shift_limit": [-10.0, 10.0], "sat_shift_limit": [-15.0, 15.0],
     "val_shift_limit": [-5.0, 5.0], "p": 1.0},
    {"type": "RandomGamma", "gamma_limit": [85.0, 95.0], "p": 1.0},
    {"type": "CLAHE", "clip_limit": [2.0, 3.0], "tile_grid_size": [4, 6], "p": 1.0},
    {"type": "GaussNoise", "std_range": [0.1, 0.3], "mean_range": [-0.1, 0.1], "per_channel": False,
     "noise_scale_factor": 0.5, "p": 1.0},
    {"type": "ToGray", "num_output_channels": 1, "method": "max", "p": 1.0},
    {"type": "CoarseDropout", "num_holes_range": [3, 8], "hole_height_range": [0.2, 0.3],
     "hole_width_range": [2.0, 4.0], "fill": "random", "fill_mask": [255.0], "bbox_handling": "visibility",
     "keypoint_handling": "remove", "p": 1.0},
    {"type": "Normalize", "mean": [0.5], "std": [0.25], "max_pixel_value": 1.0,
     "normalization": "min_max_per_channel", "p": 0.5},
    {"type": "GaussianBlur", "blur_limit": [3, 7], "sigma_limit": [0.1, 2.0], "p": 1.0},
]
COMPOSITIONS = ["Compose", "OneOf", "SomeOf", "Sequential"]

# Values a mutated field may take. Sizes are either small or beyond the
# engine's limits, never a valid size that would allocate gigabytes.
ODD_VALUES = [-1, 0, 1, 2, 7, 64, 0.25, 1.5, -0.5, 1e300, -1e300, 2**20 + 1, 2**63, 2**64, "x", "random", "", None,
              True, False, [], [1], [0, 1], [1, 0], [-1, 1], [0.1, 0.2, 0.3], [2, 2], {}, {"a": 1}, [[1, 2]]]
FORMATS_BOX = (["pascal_voc", "coco", "yolo", "kelvo"], ["bogus", 3, None])
FORMATS_KP = (["xy", "yx", "xya", "xys", "xyas", "xysa"], ["bogus", None])
# Each choice below is (values a caller would pass, values that are wrong).
SEEDS = ([None, 0, 1, 12345, 2**64 - 1, np.uint64(5), True], [2**64, -1, 1.5, "3", np.int8(-3), [1]])
THREADS = ([None, 0, 1, 2, 3, 4], [-1, 2**64, 1.5, "2"])
FLAGS = ([False, True, np.bool_(True), np.bool_(False)], [1, None, "yes"])
DTYPES = ([np.uint8, np.uint8, np.float32, np.float32, np.uint16, np.int32],
          [np.float64, np.bool_, np.int64, np.float16, np.complex64, np.dtype(">f4"), np.dtype(">u2"), object])
IMAGE_DTYPES = ([np.uint8, np.float32], DTYPES[0] + DTYPES[1])


class LyingList(list):
    """A list whose __len__ reports anything."""

    def __init__(self, items, claimed):
        super().__init__(items)
        self.claimed = claimed

    def __len__(self):
        return self.claimed


class LyingSequence:
    """A sequence by __getitem__ (ended by IndexError) with a made-up length."""

    def __init__(self, items, claimed):
        self.items = list(items)
        self.claimed = claimed

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        return self.items[i]


class FailingSequence(LyingSequence):
    """Raises ValueError when item `at` is read."""

    def __init__(self, items, at):
        super().__init__(items, len(items))
        self.at = at

    def __getitem__(self, i):
        if i == self.at:
            raise ValueError("this sequence fails on purpose")
        return self.items[i]


class Fuzzer:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.np = np.random.default_rng(seed)
        self.oddness = 0.1  # how often a choice takes a wrong value; drawn anew for every call

    def chance(self, p):
        return self.r.random() < p

    def odd_chance(self, scale=1.0):
        return self.chance(self.oddness * scale)

    def pick(self, choices):
        usual, wrong = choices
        return self.r.choice(wrong if self.odd_chance() else usual)

    # ---- arrays ------------------------------------------------------------------------

    def values(self, shape, dtype):
        dtype = np.dtype(dtype)
        if dtype == object:
            return np.empty(shape, dtype=object)
        if dtype.kind == "f":
            a = self.np.normal(0.0, 100.0, shape)
            if a.size and self.chance(0.3):
                a.flat[self.np.integers(0, a.size, 3)] = self.r.choice([np.nan, np.inf, -np.inf, 3e38, -0.0])
            with np.errstate(over="ignore", invalid="ignore"):
                return a.astype(dtype)
        if dtype.kind == "c":
            return (self.np.random(shape) + 1j).astype(dtype)
        if dtype.kind == "b":
            return self.np.random(shape) < 0.5
        info = np.iinfo(dtype)
        return self.np.integers(max(info.min, -1000), min(info.max, 1000), shape, endpoint=True).astype(dtype)

    def array(self, h=None, w=None, image=False):
        """Mostly a small (H, W, C) array, in any layout; sometimes anything else."""
        dtype = self.pick(IMAGE_DTYPES if image else DTYPES)
        if self.odd_chance(0.5):  # another number of dimensions
            return self.values(tuple(self.r.choice([0, 1, 3]) for _ in range(self.r.choice([0, 1, 2, 4]))), dtype)
        if self.odd_chance(0.2):  # a broadcast view beyond the engine's size limits: refused before any copy
            return np.broadcast_to(self.values((1, 1, 1), dtype), (self.r.choice([2**20 + 1, 70000]), 70000, 3))
        h = h if h is not None else self.r.choice([0, 1, 2, 3, 5, 8, 13])
        w = w if w is not None else self.r.choice([0, 1, 2, 4, 7, 12])
        c = self.r.choice([0, 1, 1, 2, 3, 3, 4, 5] if self.odd_chance(2) else [1, 1, 2, 3, 3, 4])
        kind = self.r.randrange(8)
        if kind == 0:
            return self.values((h, w, c), dtype)[::-1, ::-1]
        if kind == 1:
            return self.values((h, 2 * w, c), dtype)[:, ::2]
        if kind == 2:
            return self.values((w, h, c), dtype).transpose(1, 0, 2)
        if kind == 3:
            return np.asfortranarray(self.values((h, w, c), dtype))
        if kind == 4:
            return np.broadcast_to(self.values((1, 1, c), dtype), (h, w, c))
        if kind == 5 and np.dtype(dtype) != object:  # unaligned data
            size = h * w * c * np.dtype(dtype).itemsize
            raw = np.zeros(size + 1, np.uint8)[1:]
            raw[:] = self.values((size,), np.uint8)
            return raw.view(dtype).reshape(h, w, c)
        a = self.values((h, w, c), dtype)
        if kind == 6:
            a.setflags(write=False)
        return a

    def rows(self):
        """Box or keypoint rows: None, any float64 2-D array, or something that is not one."""
        if self.chance(0.3):
            return None
        if self.odd_chance():
            return self.r.choice([[[1.0, 2.0, 3.0, 4.0]], np.zeros((2, 4), np.float32), np.zeros(4), "boxes", 3])
        n = self.r.choice([0, 1, 2, 4])
        k = self.r.choice([0, 1, 5, 6] if self.odd_chance() else [2, 3, 4])
        a = self.np.uniform(-3.0, 15.0, (n, k))
        if a.size and self.chance(0.3):
            a.flat[self.np.integers(0, a.size, 2)] = self.r.choice([np.nan, np.inf, -np.inf, 1e308])
        if self.chance(0.2):
            a = np.asfortranarray(a)[::-1]
        return a

    def sequence(self, items):
        """`items` as a list, or as something that behaves worse."""
        if self.odd_chance():
            if items and self.chance(0.3):
                return FailingSequence(items, self.r.randrange(len(items)))
            return self.r.choice([None, "abc", b"ab", {"a": 1}, {1, 2}, iter(items), 3, self.array()])
        kind = self.r.randrange(6)
        if kind == 0:
            return tuple(items)
        if kind == 1:
            return LyingList(items, self.r.choice([0, 1, 10**9, 10**12, 2**60]))
        if kind == 2:
            return LyingSequence(items, self.r.choice([0, 1, 10**9, 2**60]))
        return list(items)

    # ---- pipeline descriptions ------------------------------------------------------

    def odd(self):
        return copy.deepcopy(self.r.choice(ODD_VALUES))

    def transform(self, depth=0):
        if depth < 2 and self.chance(0.15):
            t = {"type": self.r.choice(COMPOSITIONS),
                 "transforms": [self.transform(depth + 1) for _ in range(self.r.randrange(4))],
                 "p": self.r.choice([0.0, 0.5, 1.0, 1.0])}
            if t["type"] == "SomeOf":
                t["n"], t["replace"] = self.r.choice([0, 1, 2, 5]), self.chance(0.5)
        else:
            t = copy.deepcopy(self.r.choice(TEMPLATES))
        for key in list(t):
            if key != "transforms" and self.odd_chance(0.3):
                t[key] = self.odd()
            elif key not in ("type", "transforms") and self.chance(0.05):
                del t[key]
        if self.odd_chance(0.1):
            t[self.r.choice(["unknown", "P", ""])] = self.odd()
        if self.chance(0.1):  # the array form: values in field order
            t = [t.pop("type")] + list(t.values()) if isinstance(t, dict) and "type" in t else t
        return t

    def spec_text(self):
        doc = {"transforms": [self.transform() for _ in range(self.r.randrange(4))]}
        if self.chance(0.5):
            doc["p"] = self.pick(([0.0, 0.5, 1.0, 1.0, 1.0], [2.0, -1, "x"]))
        if self.chance(0.6):
            doc["bbox_params"] = {"format": self.pick(FORMATS_BOX), "min_area": self.pick(([0, 1], [-1, 1e9])),
                                  "clip": self.chance(0.5)}
        if self.chance(0.6):
            doc["keypoint_params"] = {"format": self.pick(FORMATS_KP), "remove_invisible": self.chance(0.5)}
        text = json.dumps(doc)
        if self.odd_chance(0.3):  # broken text
            cut = self.r.randrange(len(text) + 1)
            text = text[:cut] + self.r.choice(["", "}", ",", "\x00", "\ud800", " // c", "NaN"]) + text[cut:]
        return text

    # ---- calls --------------------------------------------------------------------------

    def kwargs(self, names):
        return {name: value for name, value in names.items() if not self.chance(0.3)}

    def call(self, pipelines):
        """One random call; returns (description, thunk, checker of the result)."""
        self.oddness = self.r.choice([0.0, 0.0, 0.02, 0.1, 0.3])
        kind = self.r.randrange(10)
        if kind == 0 or not pipelines:
            text, seed = self.spec_text(), self.pick(SEEDS)

            def build():
                p = K._Pipeline(text, seed)
                pipelines.append(p)
                del pipelines[:-4]
                return p
            return f"_Pipeline({text!r}, {seed!r})", build, check_pipeline
        p = self.r.choice(pipelines)
        if kind == 1:
            arg = self.r.choice([json.dumps(self.transform()), self.spec_text(), b"{}", None, "  "])
            return f"_validate_transform({arg!r})", lambda: K._validate_transform(arg), check_none
        if kind == 2:
            seed = self.pick(SEEDS)
            return f"set_seed({seed!r})", lambda: p.set_seed(seed), check_none
        h, w = self.r.choice([1, 3, 9, 12]), self.r.choice([1, 4, 10])
        if kind < 6:
            image = self.array(h, w, image=True) if not self.odd_chance() else self.array()
            kw = self.kwargs({
                "masks": self.sequence([self.array(h, w) for _ in range(self.r.randrange(3))]),
                "bboxes": self.rows(), "keypoints": self.rows(), "seed": self.pick(SEEDS),
                "record": self.pick(FLAGS),
                "extra_images": self.sequence([self.array(h, w, image=True) for _ in range(self.r.randrange(3))])})
            return describe("apply", [image], kw), lambda: p.apply(image, **kw), check_sample
        n = self.r.randrange(5)
        images = self.sequence([self.array(h, w, image=True) for _ in range(n)])
        kw = self.kwargs({
            "masks": self.sequence([self.sequence([self.array(h, w)]) for _ in range(n)]),
            "bboxes": self.sequence([self.rows() for _ in range(n)]),
            "keypoints": self.sequence([self.rows() for _ in range(n)]),
            "seed": self.pick(SEEDS), "num_threads": self.pick(THREADS), "record": self.pick(FLAGS),
            "extra_images": self.sequence([self.sequence([self.array(h, w, image=True)]) for _ in range(n)])})
        return describe("apply_batch", [images], kw), lambda: p.apply_batch(images, **kw), check_batch


def describe(name, args, kwargs):
    def show(v):
        if isinstance(v, np.ndarray):
            return f"ndarray({v.shape}, {v.dtype}, strides={v.strides})"
        if isinstance(v, (list, tuple, LyingList, LyingSequence)):
            items = v.items if isinstance(v, LyingSequence) else v
            return f"{type(v).__name__}[{', '.join(show(x) for x in items)}]"
        return repr(v)
    parts = [show(a) for a in args] + [f"{k}={show(v)}" for k, v in kwargs.items()]
    return f"{name}({', '.join(parts)})"


def check_none(result):
    assert result is None, result


def check_pipeline(p):
    # What a pipeline writes, a new pipeline reads back to the same text.
    text = p.to_json()
    assert K._Pipeline(text, 0).to_json() == text, text
    assert isinstance(p.next_seed(), int)


def check_sample(t):
    assert isinstance(t, tuple) and len(t) == 9, t
    image, masks, boxes, box_ids, keypoints, keypoint_ids, applied, seed, extra = t
    assert isinstance(image, np.ndarray) and image.ndim == 3 and image.flags.writeable
    assert all(isinstance(m, np.ndarray) and m.ndim == 3 for m in masks + extra)
    assert boxes.dtype == np.float64 and boxes.shape == (len(box_ids), 4)
    assert keypoints.dtype == np.float64 and keypoints.shape[0] == len(keypoint_ids)
    assert applied is None or isinstance(applied, str) and json.loads(applied) is not None
    assert isinstance(seed, int)


def check_batch(results):
    assert isinstance(results, list)
    for t in results:
        check_sample(t)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    # A runaway allocation becomes a MemoryError (a failure) instead of swallowing the machine.
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
    fuzzer = Fuzzer(seed)
    pipelines = []
    calls, outcomes = 0, {"result": 0, "TypeError": 0, "ValueError": 0, "OverflowError": 0}
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        what, thunk, check = fuzzer.call(pipelines)
        faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
        try:
            try:
                check(thunk())
                outcomes["result"] += 1
            except ALLOWED as e:
                if not str(e):
                    raise AssertionError(f"{type(e).__name__} without a message") from e
                outcomes[next(c.__name__ for c in ALLOWED if isinstance(e, c))] += 1
        except BaseException as e:  # anything else, PanicException and KeyboardInterrupt included
            faulthandler.cancel_dump_traceback_later()
            print(f"binding fuzzer: call {calls} (seed {seed}) gave {type(e).__name__}: {e}\n  {what}", file=sys.stderr)
            traceback.print_exc()
            print(f"reproduce: python fuzz/fuzz_binding.py --seed {seed}", file=sys.stderr)
            return 1
        faulthandler.cancel_dump_traceback_later()
        calls += 1
    summary = ", ".join(f"{k} {v}" for k, v in outcomes.items())
    print(f"binding fuzzer: {calls} calls in {args.seconds:.0f}s, seed {seed}: {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

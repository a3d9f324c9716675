"""Records of applied transforms: every transform's record, byte for byte
against records captured from the engine on fixed pipelines and seeds
(records_expected.json beside this file), and the same pixels, boxes,
keypoints and seeds whether a call records or not, one at a time or in a batch.

    .venv/bin/python tests/python/test_records.py --write   # rewrites records_expected.json
"""

import json
import pathlib
import sys

import numpy as np
import pytest

from conftest import BBOX_PARAMS, KEYPOINT_PARAMS, assert_same_result, make_pipeline

EXPECTED = pathlib.Path(__file__).resolve().parent / "records_expected.json"
SEEDS = [0, 1, 7, 123456789]

# Each case: a name, the transforms (p 1 unless a draw of p is the point),
# and the image dtype. Every one of the 30 transform types appears at least
# once; parameters reach the branches that change what is recorded.
CASES = [
    ("flips", [{"type": "HorizontalFlip", "p": 1.0}, {"type": "VerticalFlip", "p": 1.0},
               {"type": "Transpose", "p": 1.0}, {"type": "RandomRotate90", "p": 1.0}], "u8"),
    ("crops", [{"type": "RandomCrop", "height": 20, "width": 25, "p": 1.0},
               {"type": "CenterCrop", "height": 18, "width": 30, "pad_if_needed": True, "p": 1.0}], "u8"),
    ("random crop padded", [{"type": "RandomCrop", "height": 30, "width": 40, "pad_if_needed": True,
                             "pad_position": "random", "p": 1.0}], "u8"),
    ("resized crop", [{"type": "RandomResizedCrop", "height": 16, "width": 12, "p": 1.0}], "u8"),
    ("resized crop fallback", [{"type": "RandomResizedCrop", "height": 8, "width": 8, "scale": [5.0, 6.0],
                                "ratio": [3.0, 4.0], "p": 1.0}], "f32"),
    ("resizes", [{"type": "Resize", "height": 20, "width": 30, "p": 1.0},
                 {"type": "LongestMaxSize", "max_size": [17, 40, 23], "p": 1.0},
                 {"type": "SmallestMaxSize", "max_size": [15], "p": 1.0}], "u8"),
    ("pad", [{"type": "PadIfNeeded", "min_height": 31, "min_width": 45, "pad_width_divisor": 8,
              "position": "random", "p": 1.0}], "u8"),
    ("rotate", [{"type": "Rotate", "limit": [-40, 40], "p": 1.0},
                {"type": "Rotate", "limit": [10, 60], "fit_output": True, "p": 1.0},
                {"type": "Rotate", "limit": [-30, 30], "crop_border": True, "p": 1.0}], "u8"),
    ("affine", [{"type": "Affine", "scale_x": [0.5, 1.5], "scale_y": [0.8, 1.2], "balanced_scale": True,
                 "translate_x": [-0.2, 0.2], "translate_y": [-0.1, 0.3], "rotate": [-30, 30],
                 "shear_x": [-10, 10], "shear_y": [-5, 15], "fit_output": True, "p": 1.0},
                {"type": "Affine", "keep_ratio": True, "scale_x": [0.9, 1.1], "translate_x": [-3, 4],
                 "translate_y": [-2, 2], "translate_px": True, "p": 1.0}], "u8"),
    ("shift scale rotate", [{"type": "ShiftScaleRotate", "p": 1.0}], "f32"),
    ("perspective", [{"type": "Perspective", "scale": [0.05, 0.2], "p": 1.0},
                     {"type": "Perspective", "scale": [0.1, 0.2], "keep_size": False, "fit_output": True,
                      "p": 1.0}], "u8"),
    ("elastic", [{"type": "ElasticTransform", "alpha": 20.0, "sigma": 4.0, "p": 1.0},
                 {"type": "ElasticTransform", "alpha": 3.0, "sigma": 2.0, "same_dxdy": True,
                  "noise_distribution": "uniform", "approximate": True, "p": 1.0}], "u8"),
    ("colour", [{"type": "ColorJitter", "p": 1.0}, {"type": "RandomBrightnessContrast", "p": 1.0},
                {"type": "HueSaturationValue", "p": 1.0}, {"type": "RandomGamma", "p": 1.0}], "u8"),
    ("colour f32", [{"type": "ColorJitter", "hue": [-0.2, 0.3], "p": 1.0},
                    {"type": "RandomBrightnessContrast", "brightness_by_max": False, "ensure_safe_range": True,
                     "p": 1.0},
                    {"type": "RandomGamma", "p": 1.0}], "f32"),
    ("filters", [{"type": "CLAHE", "p": 1.0}, {"type": "GaussNoise", "p": 1.0},
                 {"type": "GaussianBlur", "p": 1.0},
                 {"type": "GaussianBlur", "blur_limit": [3, 9], "sigma_limit": [0.2, 1.0], "p": 1.0}], "u8"),
    ("noise f32", [{"type": "GaussNoise", "per_channel": False, "noise_scale_factor": 0.5,
                    "mean_range": [-0.1, 0.1], "p": 1.0}], "f32"),
    ("gray and normalize", [{"type": "ToGray", "p": 1.0}, {"type": "Normalize", "p": 1.0}], "u8"),
    ("dropout", [{"type": "CoarseDropout", "num_holes_range": [0, 5], "hole_height_range": [0.1, 0.4],
                  "hole_width_range": [2, 6], "fill": "random", "fill_mask": [3.0], "p": 1.0}], "u8"),
    ("compositions", [
        {"type": "OneOf", "transforms": [{"type": "HorizontalFlip", "p": 1.0}, {"type": "GaussianBlur", "p": 0.9},
                                         {"type": "RandomGamma", "p": 0.5}], "p": 1.0},
        {"type": "SomeOf", "n": 2, "transforms": [{"type": "VerticalFlip", "p": 1.0},
                                                  {"type": "RandomRotate90", "p": 1.0},
                                                  {"type": "ToGray", "num_output_channels": 3, "p": 1.0}],
         "p": 1.0},
        {"type": "SomeOf", "n": 4, "replace": True,
         "transforms": [{"type": "RandomBrightnessContrast", "p": 0.5}, {"type": "Transpose", "p": 0.5}],
         "p": 1.0},
        {"type": "Sequential", "transforms": [
            {"type": "Compose", "transforms": [{"type": "CoarseDropout", "p": 0.5}], "p": 1.0},
            {"type": "SomeOf", "n": 0, "transforms": [{"type": "Normalize", "p": 1.0}], "p": 1.0}], "p": 1.0},
    ], "u8"),
    ("chance", [{"type": "HorizontalFlip", "p": 0.5}, {"type": "ColorJitter", "p": 0.5},
                {"type": "RandomCrop", "height": 10, "width": 10, "p": 0.5}, {"type": "Normalize", "p": 0.5}],
     "u8"),
]


def sample_for(dtype):
    rng = np.random.default_rng(3)
    image = rng.integers(0, 256, (24, 32, 3)).astype(np.uint8)
    if dtype == "f32":
        image = (image / 255.0).astype(np.float32)
    mask = rng.integers(0, 4, (24, 32, 1)).astype(np.uint8)
    extra = rng.random((24, 32, 3), dtype=np.float32)
    boxes = np.array([[2.0, 3.0, 20.0, 15.0], [0.0, 0.0, 32.0, 24.0], [10.5, 4.25, 11.5, 23.0]])
    keypoints = np.array([[1.5, 2.5], [30.0, 20.0], [16.0, 12.0]])
    return image, mask, extra, boxes, keypoints


def pipeline_of(transforms):
    return make_pipeline(transforms, seed=0, bbox_params=BBOX_PARAMS, keypoint_params=KEYPOINT_PARAMS)


def run(transforms, dtype, seed, record):
    image, mask, extra, boxes, keypoints = sample_for(dtype)
    return pipeline_of(transforms).apply(image, [mask], boxes, keypoints, seed=seed, record=record,
                                         extra_images=[extra])


def records_now():
    return {name: [run(transforms, dtype, seed, True)[6] for seed in SEEDS] for name, transforms, dtype in CASES}


def test_every_type_is_covered():
    seen = set()

    def walk(ts):
        for t in ts:
            seen.add(t["type"])
            walk(t.get("transforms", []))

    for _, transforms, _ in CASES:
        walk(transforms)
    assert len(seen) == 30


@pytest.mark.parametrize("name,transforms,dtype", CASES, ids=[c[0] for c in CASES])
def test_records_match_the_captured_text(name, transforms, dtype):
    want = json.loads(EXPECTED.read_text())[name]
    got = [run(transforms, dtype, seed, True)[6] for seed in SEEDS]
    assert got == want


@pytest.mark.parametrize("name,transforms,dtype", CASES, ids=[c[0] for c in CASES])
def test_recording_changes_nothing_else(name, transforms, dtype):
    for seed in SEEDS:
        quiet = run(transforms, dtype, seed, False)
        loud = run(transforms, dtype, seed, True)
        assert quiet[6] is None and loud[6] is not None
        assert_same_result(quiet[:6] + (None,) + quiet[7:], loud[:6] + (None,) + loud[7:])


def test_batches_record_as_single_calls_and_agree_without():
    image, mask, extra, boxes, keypoints = sample_for("u8")
    transforms = [t for name, ts, dtype in CASES if dtype == "u8" and name != "gray and normalize" for t in ts]
    transforms = [dict(t, p=0.6) for t in transforms if t["type"] not in ("RandomCrop", "CenterCrop")]
    pipe = pipeline_of(transforms)
    n = 6
    args = ([image] * n, [[mask]] * n, [boxes] * n, [keypoints] * n)
    kw = {"seed": 99, "num_threads": 3, "extra_images": [[extra]] * n}
    quiet = pipe.apply_batch(*args, record=False, **kw)
    loud = pipe.apply_batch(*args, record=True, **kw)
    assert len(quiet) == len(loud) == n
    for q, r in zip(quiet, loud):
        assert q[6] is None
        assert_same_result(q[:6] + (None,) + q[7:], r[:6] + (None,) + r[7:])
        single = pipe.apply(image, [mask], boxes, keypoints, seed=r[7], record=True, extra_images=[extra])
        assert_same_result(single, r)


if __name__ == "__main__" and "--write" in sys.argv:
    EXPECTED.write_text(json.dumps(records_now(), indent=1) + "\n")

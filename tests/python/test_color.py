"""The colour and tone transforms through the module: records, which buffers
change, errors, and the same bytes with the hand-written vector code off."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import make_pipeline

RNG = np.random.default_rng(5)
RGB = RNG.integers(0, 256, size=(13, 29, 3), dtype=np.uint8)
RGB_F = RNG.random((13, 29, 3), dtype=np.float32)

COLOR_TRANSFORMS = [
    ({"type": "ColorJitter", "brightness": [0.6, 1.4], "contrast": [0.6, 1.4], "saturation": [0.5, 1.5],
      "hue": [-0.3, 0.3], "p": 1.0}, {"brightness", "contrast", "saturation", "hue", "order"}),
    ({"type": "RandomBrightnessContrast", "brightness_limit": [-0.3, 0.3], "contrast_limit": [-0.3, 0.3], "p": 1.0},
     {"alpha", "beta"}),
    ({"type": "HueSaturationValue", "hue_shift_limit": [-30, 30], "sat_shift_limit": [-40, 40],
      "val_shift_limit": [-25, 25], "p": 1.0}, {"hue_shift", "sat_shift", "val_shift"}),
    ({"type": "RandomGamma", "gamma_limit": [60, 160], "p": 1.0}, {"gamma"}),
]


@pytest.mark.parametrize("t, keys", COLOR_TRANSFORMS)
@pytest.mark.parametrize("image", [RGB, RGB_F], ids=["uint8", "float32"])
def test_images_change_masks_do_not(t, keys, image):
    mask = RNG.integers(0, 9, size=image.shape[:2] + (1,), dtype=np.int32)
    p = make_pipeline([t], seed=4)
    out = p.apply(image, masks=[mask], extra_images=[image.copy()], record=True)
    assert out[0].dtype == image.dtype and out[0].shape == image.shape
    assert not np.array_equal(out[0], image)
    np.testing.assert_array_equal(out[8][0], out[0])  # same parameters for the extra image
    np.testing.assert_array_equal(out[1][0], mask)
    (rec,) = json.loads(out[6])
    assert rec["name"] == t["type"] and set(rec["params"]) == keys
    again = make_pipeline([t], seed=4).apply(image, masks=[mask], extra_images=[image.copy()], record=True)
    np.testing.assert_array_equal(again[0], out[0])
    assert again[6] == out[6]
    if image.dtype == np.float32 and t["type"] != "RandomGamma":
        assert out[0].min() >= 0.0 and out[0].max() <= 1.0


def test_color_jitter_order_is_a_permutation():
    p = make_pipeline([COLOR_TRANSFORMS[0][0]], seed=1)
    seen = set()
    for s in range(30):
        (rec,) = json.loads(p.apply(RGB, seed=s, record=True)[6])
        assert sorted(rec["params"]["order"]) == [0, 1, 2, 3]
        seen.add(tuple(rec["params"]["order"]))
    assert len(seen) > 5


def test_hue_saturation_value_quantises_float_images():
    out = make_pipeline([COLOR_TRANSFORMS[2][0]]).apply(RGB_F)[0]
    np.testing.assert_array_equal(np.round(out * 255).astype(np.float32) / 255, out)


@pytest.mark.parametrize("image, text", [
    (np.zeros((3, 4, 4), np.uint8), "invalid input: HueSaturationValue expects 1- or 3-channel images, got 4 channels"),
    (np.zeros((3, 4, 2), np.float32),
     "invalid input: HueSaturationValue expects 1- or 3-channel images, got 2 channels"),
])
def test_hue_saturation_value_channel_counts(image, text):
    with pytest.raises(ValueError) as info:
        make_pipeline([COLOR_TRANSFORMS[2][0]]).apply(image)
    assert str(info.value) == text


def test_gray_images():
    gray = RNG.integers(0, 256, size=(6, 7, 1), dtype=np.uint8)
    for t, _ in COLOR_TRANSFORMS:
        out = make_pipeline([t], seed=2).apply(gray)[0]
        assert out.shape == gray.shape and out.dtype == np.uint8


SCRIPT = r"""
import json, sys, numpy as np
from kelvo import _kelvo as K
rng = np.random.default_rng(3)
out = []
transforms = json.loads(sys.argv[1])
for h, w in [(45, 61), (3, 33), (1, 7), (64, 64)]:
    for c in (3, 4):
        img = rng.integers(0, 256, size=(h, w, c), dtype=np.uint8)
        for t in transforms:
            if t["type"] == "HueSaturationValue" and c == 4:
                continue
            p = K._Pipeline(json.dumps({"transforms": [t]}), 0)
            out.extend(p.apply(img, seed=s)[0].tobytes().hex() for s in range(4))
sys.stdout.write("\n".join(out))
"""


def test_vector_code_never_changes_bytes():
    transforms = json.dumps([t for t, _ in COLOR_TRANSFORMS] + [
        {"type": "ColorJitter", "saturation": [3000, 3000], "p": 1.0}])

    def run(force):
        env = dict(os.environ)
        env.pop("KELVO_FORCE_SCALAR", None)
        if force:
            env["KELVO_FORCE_SCALAR"] = "1"
        return subprocess.run([sys.executable, "-c", SCRIPT, transforms], env=env, check=True, capture_output=True,
                              text=True).stdout

    assert run(False) == run(True)

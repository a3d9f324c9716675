"""GaussNoise, ToGray, GaussianBlur and CLAHE through the module: what each
does to images, extra images and masks, their records and errors, the same
bytes on every thread count and with the hand-written vector code off, and
the blur next to OpenCV's with the same kernel."""

import json

import cv2
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

from conftest import make_pipeline, outputs_with_vector_code_on_and_off

RNG = np.random.default_rng(14)
RGB = RNG.integers(0, 256, size=(23, 31, 3), dtype=np.uint8)
UNIT = RNG.random((23, 31, 3), dtype=np.float32)
MASK = RNG.integers(0, 7, size=(23, 31, 1), dtype=np.uint8)

BLUR = {"type": "GaussianBlur", "blur_limit": [3, 9], "sigma_limit": [0.5, 2.0]}
CLAHE = {"type": "CLAHE", "clip_limit": [1.0, 4.0], "tile_grid_size": [4, 2]}
NOISE = {"type": "GaussNoise", "std_range": [0.05, 0.2], "mean_range": [-0.05, 0.05]}
GRAY = {"type": "ToGray", "num_output_channels": 3}
ALL = [BLUR, CLAHE, NOISE, GRAY]


def run(t, image, extras=(), masks=(), seed=3):
    return make_pipeline([dict(t, p=1.0)]).apply(image, masks=list(masks), extra_images=list(extras), seed=seed,
                                                 record=True)


@pytest.mark.parametrize("t", ALL, ids=lambda t: t["type"])
@pytest.mark.parametrize("image", [RGB, UNIT], ids=["uint8", "float32"])
def test_images_change_masks_do_not(t, image):
    out = run(t, image, extras=[image.copy()], masks=[MASK])
    assert out[0].dtype == image.dtype and out[0].shape == image.shape
    assert not np.array_equal(out[0], image)
    # The extra image of the same type and size gets exactly the same change.
    np.testing.assert_array_equal(out[8][0], out[0])
    np.testing.assert_array_equal(out[1][0], MASK)
    assert [r["name"] for r in json.loads(out[6])] == [t["type"]]


def test_records():
    assert json.loads(run(BLUR, RGB, seed=1)[6])[0]["params"].keys() == {"ksize", "sigma"}
    assert json.loads(run(CLAHE, RGB)[6])[0]["params"].keys() == {"clip_limit"}
    assert json.loads(run(NOISE, RGB)[6])[0]["params"].keys() == {"mean", "sigma"}
    assert json.loads(run(GRAY, RGB)[6])[0]["params"] == {}
    # The size is capped at 2 * max(H, W) + 1 and recorded as used.
    small = np.zeros((2, 2, 1), np.uint8)
    t = {"type": "GaussianBlur", "blur_limit": [9, 9], "sigma_limit": [1.0, 1.0]}
    assert json.loads(run(t, small)[6])[0]["params"] == {"ksize": 5, "sigma": 1.0}


def test_gray_outputs():
    out = run({"type": "ToGray", "num_output_channels": 1, "method": "max"}, RGB)[0]
    assert out.shape == (23, 31, 1)
    np.testing.assert_array_equal(out[:, :, 0], RGB.max(axis=2))
    gray = RGB[:, :, :1].copy()
    np.testing.assert_array_equal(run({"type": "ToGray", "num_output_channels": 1}, gray)[0], gray)
    np.testing.assert_array_equal(run(GRAY, gray)[0], np.repeat(gray, 3, axis=2))


@pytest.mark.parametrize("t, image, text", [
    ({"type": "ToGray"}, RGB[:, :, :2].copy(), "invalid input: ToGray: weighted_average needs 3 channels, got 2"),
    (CLAHE, np.zeros((4, 4, 4), np.uint8), "invalid input: CLAHE expects 1- or 3-channel images, got 4 channels"),
    (CLAHE, np.zeros((4, 4, 2), np.float32), "invalid input: CLAHE expects 1- or 3-channel images, got 2 channels"),
])
def test_errors(t, image, text):
    with pytest.raises(ValueError) as info:
        run(t, image)
    assert str(info.value) == text


def test_noise_stays_in_range_and_follows_the_sigma():
    flat = np.full((256, 256, 3), 128, np.uint8)
    out = run({"type": "GaussNoise", "std_range": [0.1, 0.1]}, flat)[0].astype(np.float64)
    assert abs(out.mean() - 128) < 0.5
    assert abs(out.std() - 25.5) < 0.5
    unit = run({"type": "GaussNoise", "std_range": [0.5, 0.5]}, UNIT)[0]
    assert unit.min() == 0.0 and unit.max() == 1.0


@pytest.mark.parametrize("k, sigma", [(3, 0.8), (7, 1.4), (15, 3.0), (31, 5.0)])
def test_blur_is_close_to_opencv_with_the_same_kernel(k, sigma):
    image = RNG.integers(0, 256, size=(64, 80, 3), dtype=np.uint8)
    t = {"type": "GaussianBlur", "blur_limit": [k, k], "sigma_limit": [sigma, sigma]}
    ours = run(t, image)[0].astype(np.int16)
    theirs = cv2.GaussianBlur(image, (k, k), sigma).astype(np.int16)
    # Taps in units of 1/256 round differently from theirs: off by at most 2, rarely.
    assert np.abs(ours - theirs).max() <= 2
    assert np.abs(ours - theirs).mean() < 0.5
    f = image.astype(np.float32) / 255
    np.testing.assert_allclose(run(t, f)[0], cv2.GaussianBlur(f, (k, k), sigma), atol=1e-5)


def test_the_same_on_every_thread_count():
    pipe = make_pipeline([dict(t, p=0.7) for t in ALL], seed=5)
    images = [RNG.integers(0, 256, size=(17, 19, 3), dtype=np.uint8) for _ in range(6)]
    one = pipe.apply_batch(images, seed=8, num_threads=1)
    four = pipe.apply_batch(images, seed=8, num_threads=4)
    for a, b in zip(one, four):
        np.testing.assert_array_equal(a[0], b[0])


SCRIPT = """
import hashlib, json
import numpy as np
from kelvo import _kelvo as K
rng = np.random.default_rng(2)
for t in [{"type": "GaussianBlur", "blur_limit": [3, 31], "sigma_limit": [0.3, 9]},
          {"type": "CLAHE", "clip_limit": [0, 4], "tile_grid_size": [3, 5]},
          {"type": "GaussNoise", "std_range": [0.1, 0.3], "per_channel": False, "noise_scale_factor": 0.4},
          {"type": "ToGray", "method": "weighted_average"}]:
    p = K._Pipeline(json.dumps({"transforms": [dict(t, p=1.0)]}), 0)
    for c in (1, 3):
        img = rng.integers(0, 256, size=(41, 67, c), dtype=np.uint8)
        for seed in range(3):
            print(t["type"], c, hashlib.sha256(p.apply(img, seed=seed)[0].tobytes()).hexdigest())
"""


def test_vector_code_never_changes_bytes():
    on, off = outputs_with_vector_code_on_and_off(SCRIPT)
    assert on == off


@st.composite
def filter_case(draw):
    h, w, c = draw(st.integers(1, 9)), draw(st.integers(1, 9)), draw(st.integers(1, 4))
    dtype = draw(st.sampled_from([np.uint8, np.float32]))
    elements = (st.integers(0, 255) if dtype == np.uint8
                else st.floats(width=32, allow_nan=True, allow_infinity=True))
    image = draw(hnp.arrays(dtype, (h, w, c), elements=elements))
    lo = draw(st.integers(0, 1023))
    kind = draw(st.sampled_from(["blur", "blur_sigma", "clahe", "noise", "gray"]))
    if kind == "blur":
        t = {"type": "GaussianBlur", "blur_limit": [lo, draw(st.integers(max(lo, 1), 1023))],
             "sigma_limit": [0.0, draw(st.floats(0, 1e6))]}
    elif kind == "blur_sigma":
        t = {"type": "GaussianBlur", "blur_limit": [0, 0], "sigma_limit": [0.01, draw(st.floats(0.01, 146))]}
    elif kind == "clahe":
        t = {"type": "CLAHE", "clip_limit": [0.0, draw(st.floats(0, 1e9))],
             "tile_grid_size": [draw(st.integers(1, 256)), draw(st.integers(1, 256))]}
    elif kind == "noise":
        t = {"type": "GaussNoise", "std_range": [0.0, draw(st.floats(0, 1e6))], "mean_range": [-1.0, 1.0],
             "per_channel": draw(st.booleans()), "noise_scale_factor": draw(st.floats(1e-6, 1.0))}
    else:
        t = {"type": "ToGray", "num_output_channels": draw(st.integers(1, 5)),
             "method": draw(st.sampled_from(["weighted_average", "desaturation", "average", "max"]))}
    return t, image


@settings(max_examples=150, deadline=None)
@given(case=filter_case(), seed=st.integers(0, 2**64 - 1))
def test_small_images_and_extreme_parameters(case, seed):
    t, image = case
    pipe = make_pipeline([dict(t, p=1.0)])
    try:
        out = pipe.apply(image, extra_images=[image.copy()], seed=seed)
    except ValueError as e:  # the channel-count refusals only
        assert "channels" in str(e), str(e)
        return
    again = pipe.apply(image, extra_images=[image.copy()], seed=seed)
    np.testing.assert_array_equal(out[0], again[0])
    np.testing.assert_array_equal(out[8][0], out[0])
    assert out[0].dtype == image.dtype and out[0].shape[:2] == image.shape[:2]

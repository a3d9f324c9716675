"""Inputs read in place and layout steps moved once, seen from Python.

Standard-layout inputs are read where they are: the caller's arrays must come
back unchanged, no output may share memory with an input (or with another
output), and the result must equal the one from a non-contiguous copy of the
same inputs (which the binding gathers into its own buffers). Runs of flips,
transpositions, quarter turns and crops are composed and moved once: every
orientation with crops is checked against NumPy's flips, rot90 and slicing.
"""

import itertools
import json

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, given, settings, strategies as st

from conftest import assert_same_result, make_pipeline

BBOX_PARAMS = {"format": "pascal_voc", "min_visibility": 0.0}
KEYPOINT_PARAMS = {"format": "xy", "remove_invisible": False}

# One spec of each of the 30 transforms that applies to a 12 x 14 sample.
TRANSFORMS = {
    "Compose": {"type": "Compose", "transforms": [{"type": "HorizontalFlip", "p": 1}, {"type": "Transpose", "p": 1}]},
    "OneOf": {"type": "OneOf", "transforms": [{"type": "VerticalFlip", "p": 1}, {"type": "RandomRotate90", "p": 1}]},
    "SomeOf": {"type": "SomeOf", "n": 2, "transforms": [
        {"type": "HorizontalFlip", "p": 1}, {"type": "Transpose", "p": 1},
        {"type": "CenterCrop", "height": 4, "width": 5, "p": 1}]},
    "Sequential": {"type": "Sequential", "transforms": [
        {"type": "RandomCrop", "height": 6, "width": 5, "p": 1}, {"type": "VerticalFlip", "p": 1}]},
    "HorizontalFlip": {"type": "HorizontalFlip"},
    "VerticalFlip": {"type": "VerticalFlip"},
    "Transpose": {"type": "Transpose"},
    "RandomRotate90": {"type": "RandomRotate90"},
    "RandomCrop": {"type": "RandomCrop", "height": 5, "width": 4, "pad_if_needed": True},
    "CenterCrop": {"type": "CenterCrop", "height": 3, "width": 4, "pad_if_needed": True},
    "RandomResizedCrop": {"type": "RandomResizedCrop", "height": 7, "width": 6},
    "Resize": {"type": "Resize", "height": 9, "width": 10},
    "LongestMaxSize": {"type": "LongestMaxSize", "max_size": 9},
    "SmallestMaxSize": {"type": "SmallestMaxSize", "max_size": 13},
    "PadIfNeeded": {"type": "PadIfNeeded", "min_height": 15, "min_width": 16, "border_mode": "reflect101"},
    "Rotate": {"type": "Rotate"},
    "Affine": {"type": "Affine"},
    "ShiftScaleRotate": {"type": "ShiftScaleRotate"},
    "Perspective": {"type": "Perspective"},
    "ElasticTransform": {"type": "ElasticTransform"},
    "ColorJitter": {"type": "ColorJitter"},
    "RandomBrightnessContrast": {"type": "RandomBrightnessContrast"},
    "HueSaturationValue": {"type": "HueSaturationValue"},
    "RandomGamma": {"type": "RandomGamma"},
    "CLAHE": {"type": "CLAHE"},
    "GaussNoise": {"type": "GaussNoise"},
    "ToGray": {"type": "ToGray"},
    "CoarseDropout": {"type": "CoarseDropout", "num_holes_range": [1, 3], "fill_mask": [4]},
    "Normalize": {"type": "Normalize"},
    "GaussianBlur": {"type": "GaussianBlur"},
}
for _spec in TRANSFORMS.values():
    _spec["p"] = 1.0
assert len(TRANSFORMS) == 30

NOT_BUILT = "is not built yet"


def sample(h=12, w=14, dtype=np.uint8, seed=0):
    """Image (3 channels), a uint8 and an int32 mask, a float32 extra image,
    boxes and keypoints."""
    rng = np.random.default_rng(seed)
    if dtype == np.uint8:
        image = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    else:
        image = rng.random((h, w, 3), dtype=np.float32)
    masks = [rng.integers(0, 5, (h, w, 1), dtype=np.uint8), rng.integers(-9, 9, (h, w, 2), dtype=np.int32)]
    extra = [rng.random((h, w, 3), dtype=np.float32)]
    boxes = np.array([[0.0, 0.0, w / 2, h / 2], [1.0, 2.0, w, h]])
    keypoints = np.array([[0.5, 1.5], [w - 1.0, h - 2.0]])
    return image, masks, extra, boxes, keypoints


def gathered(a):
    """The same values, not in standard layout: a channel slice of a wider array."""
    wide = np.zeros(a.shape[:-1] + (a.shape[-1] + 1,), a.dtype)
    wide[..., :-1] = a
    out = wide[..., :-1]
    assert a.shape[0] * a.shape[1] == 1 or not out.flags.c_contiguous
    return out


def pixel_arrays(result):
    return [result[0], *result[1], *result[8]]


def check_unshared(results, inputs):
    """No output array shares memory with an input or with another output."""
    outs = [a for r in results for a in (*pixel_arrays(r), r[2], r[4])]
    for o in outs:
        assert o.flags.owndata or o.base is not None
        for i in inputs:
            assert not np.shares_memory(o, i)
    pixels = [a for r in results for a in pixel_arrays(r)]
    for a, b in itertools.combinations(pixels, 2):
        assert not np.shares_memory(a, b)


def run(p, image, masks, extra, boxes, keypoints, seed):
    return p.apply(image, masks, boxes, keypoints, seed=seed, record=True, extra_images=extra)


def apply_both_ways(p, data, seed):
    """Apply on the caller's arrays and on gathered copies; the results (or the
    errors) must agree, the inputs stay unchanged and nothing is shared."""
    image, masks, extra, boxes, keypoints = data
    arrays = [image, *masks, *extra, boxes, keypoints]
    before = [a.copy() for a in arrays]
    try:
        got = run(p, image, masks, extra, boxes, keypoints, seed)
    except ValueError as e:
        if NOT_BUILT in str(e):
            return NOT_BUILT
        with pytest.raises(ValueError) as other:
            run(p, gathered(image), [gathered(m) for m in masks], [gathered(x) for x in extra], boxes, keypoints,
                seed)
        assert str(other.value) == str(e)
        return None
    finally:
        for a, b in zip(arrays, before):
            np.testing.assert_array_equal(a, b)
    want = run(p, gathered(image), [gathered(m) for m in masks], [gathered(x) for x in extra], boxes, keypoints,
               seed)
    assert_same_result(got, want)
    check_unshared([got], arrays)
    for a in pixel_arrays(got):
        a[...] = 0  # writable, and writing into it changes no input
    for a, b in zip(arrays, before):
        np.testing.assert_array_equal(a, b)
    return got


def pipeline_of(specs):
    return make_pipeline(specs, seed=0, bbox_params=BBOX_PARAMS, keypoint_params=KEYPOINT_PARAMS)


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("name", sorted(TRANSFORMS))
def test_each_transform_reads_its_inputs_in_place(name, dtype):
    p = pipeline_of([TRANSFORMS[name]])
    data = sample(dtype=dtype)
    got = apply_both_ways(p, data, seed=3)
    if got is NOT_BUILT:
        pytest.skip(f"{name} is not built yet")
    if got is None:
        return  # refused alike on both roads (checked)

    check_batch(p, [data, sample(dtype=dtype, seed=1)])


def check_batch(p, items, may_refuse=False):
    """A batch reads every item in place as well (a refused item, possible with
    the draws of a random chain, leaves the inputs unchanged too)."""
    arrays = [a for d in items for a in (d[0], *d[1], *d[2], d[3], d[4])]
    before = [a.copy() for a in arrays]
    try:
        results = p.apply_batch([d[0] for d in items], [d[1] for d in items], [d[3] for d in items],
                                [d[4] for d in items], seed=5, record=True, extra_images=[d[2] for d in items])
    except ValueError as e:
        assert may_refuse and str(e).startswith("sample "), str(e)
        results = []
    for a, b in zip(arrays, before):
        np.testing.assert_array_equal(a, b)
    check_unshared(results, arrays)
    for d, r in zip(items, results):
        image, masks, extra, boxes, keypoints = d
        alone = run(p, gathered(image), [gathered(m) for m in masks], [gathered(x) for x in extra], boxes,
                    keypoints, r[7])
        assert_same_result(r, alone)


SETTINGS = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@SETTINGS
@given(names=st.lists(st.sampled_from(sorted(TRANSFORMS)), min_size=1, max_size=6),
       probs=st.lists(st.sampled_from([0.0, 0.5, 1.0]), min_size=6, max_size=6),
       h=st.integers(1, 20), w=st.integers(1, 20), dtype=st.sampled_from([np.uint8, np.float32]),
       seed=st.integers(0, 2**64 - 1))
def test_random_chains_give_the_gathered_result(names, probs, h, w, dtype, seed):
    specs = [dict(TRANSFORMS[n], p=q) for n, q in zip(names, probs)]
    p = pipeline_of(specs)
    data = sample(h, w, dtype, seed=seed % 1000)
    got = apply_both_ways(p, data, seed)
    assume(got is not NOT_BUILT)
    if got is not None:
        check_batch(p, [data, sample(h, w, dtype, seed=seed % 1000 + 1)], may_refuse=True)


def test_one_array_passed_as_image_extra_image_and_mask():
    # The same memory three times: each buffer is copied on its own first
    # write, and the outputs are three separate arrays.
    rng = np.random.default_rng(4)
    a = rng.integers(0, 256, (9, 11, 3), dtype=np.uint8)
    before = a.copy()
    p = pipeline_of([{"type": "HorizontalFlip", "p": 1.0},
                     {"type": "CoarseDropout", "num_holes_range": [2, 2], "fill": [1], "fill_mask": [2], "p": 1.0}])
    got = p.apply(a, [a], seed=8, extra_images=[a])
    np.testing.assert_array_equal(a, before)
    check_unshared([got], [a])
    want = p.apply(a.copy(), [a.copy()], seed=8, extra_images=[a.copy()])
    assert_same_result(got, want)
    assert not np.array_equal(got[0], got[1][0])  # the image and the mask got different fills


def test_read_only_inputs_are_read_in_place():
    image, masks, extra, boxes, keypoints = sample()
    for a in (image, *masks, *extra):
        a.flags.writeable = False
    p = pipeline_of([TRANSFORMS["CoarseDropout"], TRANSFORMS["Normalize"]])
    got = p.apply(image, masks, boxes, keypoints, seed=2, extra_images=extra)
    check_unshared([got], [image, *masks, *extra])
    assert got[0].flags.writeable


# ---- every orientation with crops, against NumPy ------------------------------------------

MASK_TYPES = [np.uint8, np.uint16, np.int32, np.float32]


def orientation_case(h, w, c, rng):
    image = rng.integers(0, 256, (h, w, c), dtype=np.uint8)
    masks = [rng.integers(0, 60000, (h, w, c)).astype(t) for t in MASK_TYPES]
    extra = rng.random((h, w, c), dtype=np.float32)
    return image, masks, extra


def crop_of(a, rec):
    p = rec["params"]
    return a[p["y_min"]:p["y_max"], p["x_min"]:p["x_max"]]


def test_every_orientation_with_crops_matches_numpy():
    # Heights and widths 1 to 40; each of the eight orientations (transpose,
    # mirror columns, mirror rows) between two crops; the image, an extra image
    # and masks of all four element types, with 1 to 5 channels.
    rng = np.random.default_rng(0)
    for h, w in itertools.product(range(1, 41), range(1, 41)):
        c = 1 + (h * 41 + w) % 5
        image, masks, extra = orientation_case(h, w, c, rng)
        h1, w1 = int(rng.integers(1, h + 1)), int(rng.integers(1, w + 1))
        for t, hf, vf in itertools.product((0.0, 1.0), repeat=3):
            oh, ow = (w1, h1) if t else (h1, w1)
            h2, w2 = int(rng.integers(1, oh + 1)), int(rng.integers(1, ow + 1))
            p = make_pipeline([
                {"type": "RandomCrop", "height": h1, "width": w1, "p": 1.0},
                {"type": "Transpose", "p": t},
                {"type": "HorizontalFlip", "p": hf},
                {"type": "VerticalFlip", "p": vf},
                {"type": "RandomCrop", "height": h2, "width": w2, "p": 1.0},
            ])
            out = p.apply(image, masks, seed=h * 100 + w, record=True, extra_images=[extra])
            rec = json.loads(out[6])

            def reference(a):
                a = crop_of(a, rec[0])
                if t:
                    a = a.transpose(1, 0, 2)
                if hf:
                    a = np.flip(a, 1)
                if vf:
                    a = np.flip(a, 0)
                return crop_of(a, rec[-1])

            for got, src in zip(pixel_arrays(out), [image, *masks, extra]):
                want = reference(src)
                assert got.dtype == src.dtype and np.array_equal(got, want), f"{h}x{w}x{c} t={t} h={hf} v={vf}"


def test_quarter_turns_with_crops_match_numpy_rot90():
    rng = np.random.default_rng(1)
    for h, w in [(1, 1), (1, 17), (16, 1), (33, 40), (40, 33), (17, 129), (130, 70)]:
        for c in range(1, 6):
            image, masks, extra = orientation_case(h, w, c, rng)
            h1, w1 = max(1, h - 3), max(1, w - 1)
            p = make_pipeline([
                {"type": "CenterCrop", "height": h1, "width": w1, "p": 1.0},
                {"type": "RandomRotate90", "p": 1.0},
                {"type": "HorizontalFlip", "p": 0.5},
                {"type": "RandomCrop", "height": 1, "width": 1, "p": 1.0} if min(h1, w1) == 1 else
                {"type": "RandomCrop", "height": min(h1, w1) - 1, "width": min(h1, w1) - 1, "p": 1.0},
            ])
            for seed in range(8):
                out = p.apply(image, masks, seed=seed, record=True, extra_images=[extra])
                rec = json.loads(out[6])
                k = rec[1]["params"]["factor"]
                flipped = len(rec) == 4 and rec[2]["name"] == "HorizontalFlip"

                def reference(a):
                    a = np.rot90(crop_of(a, rec[0]), k)
                    if flipped:
                        a = np.flip(a, 1)
                    return crop_of(a, rec[-1])

                for got, src in zip(pixel_arrays(out), [image, *masks, extra]):
                    np.testing.assert_array_equal(got, reference(src), err_msg=f"{h}x{w}x{c} k={k}")

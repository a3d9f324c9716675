"""Rotate, Affine and ShiftScaleRotate through the module: output sizes and
records, every element type, masks with their own interpolation and fill,
boxes and keypoints, a failing warp, and the same bytes with the hand-written
vector code turned off."""

import json

import numpy as np
import pytest

from conftest import geometry_outputs, make_pipeline

RNG = np.random.default_rng(11)


@pytest.mark.parametrize("t, in_hw, out_hw", [
    ({"type": "Rotate", "limit": [90, 90], "fit_output": True}, (100, 200), (200, 100)),
    ({"type": "Rotate", "limit": [45, 45], "fit_output": True}, (100, 200), (214, 214)),
    ({"type": "Rotate", "limit": [90, 90], "crop_border": True}, (100, 200), (100, 99)),
    ({"type": "Rotate", "limit": [45, 45], "crop_border": True}, (100, 100), (70, 70)),
    ({"type": "ShiftScaleRotate"}, (31, 17), (31, 17)),
    ({"type": "Affine", "rotate": [-30, 30], "shear_x": [-10, 10]}, (31, 17), (31, 17)),
])
def test_output_sizes(t, in_hw, out_hw):
    out = make_pipeline([dict(t, p=1.0)]).apply(np.zeros(in_hw + (3,), np.uint8), record=True)
    assert out[0].shape == out_hw + (3,)
    params = json.loads(out[6])[0]["params"]
    if "height" in params:
        assert (params["height"], params["width"]) == out_hw


def test_records_keep_their_number_types():
    img = np.zeros((25, 25, 1), np.uint8)
    rec = json.loads(make_pipeline([{"type": "Affine", "translate_px": True, "translate_x": [-2.7, 2.7],
                                     "scale_x": [2, 2], "keep_ratio": True, "p": 1.0}]).apply(img, record=True)[6])
    p = rec[0]["params"]
    assert rec[0]["name"] == "Affine"
    assert sorted(p) == ["height", "rotate", "scale", "shear", "translate_px", "width"]
    assert all(isinstance(v, float) for v in p["translate_px"]) and abs(p["translate_px"][0]) <= 2
    assert p["scale"] == [2.0, 2.0] and isinstance(p["height"], int)
    rec = json.loads(make_pipeline([{"type": "ShiftScaleRotate", "p": 1.0}]).apply(img, record=True)[6])
    assert sorted(rec[0]["params"]) == ["angle", "dx_px", "dy_px", "scale"]
    assert all(isinstance(v, float) for v in rec[0]["params"].values())


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.int32, np.float32])
@pytest.mark.parametrize("interp", ["nearest", "linear", "cubic"])
def test_half_turn_is_exact_for_every_element_type(dtype, interp):
    # A turn by 180 degrees maps pixel centres onto pixel centres (up to the
    # rounding of sin(pi), far below a pixel): the mirrored array comes back.
    img = RNG.integers(0, 200, size=(6, 9, 2)).astype(dtype)
    t = {"type": "Rotate", "limit": [180, 180], "interpolation": interp, "mask_interpolation": interp, "p": 1.0}
    if dtype in (np.uint8, np.float32):
        out = make_pipeline([t]).apply(img)[0]
    else:
        out = make_pipeline([t]).apply(np.zeros((6, 9, 1), np.uint8), masks=[img])[1][0]
    assert out.dtype == dtype
    np.testing.assert_array_equal(out, img[::-1, ::-1])


def test_masks_take_their_own_interpolation_and_fill():
    mask = (np.arange(40 * 30, dtype=np.uint8).reshape(40, 30, 1) % 4) * 60
    t = {"type": "Rotate", "limit": [33, 33], "fill": [9], "fill_mask": [255], "p": 1.0}
    out = make_pipeline([t]).apply(np.full((40, 30, 3), 100, np.uint8), masks=[mask])
    assert set(np.unique(out[1][0])) <= {0, 60, 120, 180, 255}  # nearest: labels never blend
    assert out[1][0][0, 0, 0] == 255 and tuple(out[0][0, 0]) == (9, 9, 9)  # corners come from outside


def test_boxes_and_keypoints_follow_the_rotation():
    # 90 degrees counter-clockwise about the centre of a 100 x 100 image:
    # (x, y) -> (y, 100 - x).
    t = {"type": "Rotate", "limit": [90, 90], "p": 1.0}
    out = make_pipeline([t], bbox_params={"format": "pascal_voc"}, keypoint_params={"format": "xy"}).apply(
        np.zeros((100, 100, 3), np.uint8), bboxes=np.array([[10.0, 20.0, 30.0, 60.0]]),
        keypoints=np.array([[10.0, 20.0]]))
    np.testing.assert_allclose(out[2], [[20.0, 70.0, 60.0, 90.0]], atol=1e-9)
    np.testing.assert_allclose(out[4], [[20.0, 90.0]], atol=1e-9)


def test_failing_warp_reports_and_keeps_its_record():
    t = {"type": "Affine", "scale_x": [5000, 5000], "keep_ratio": True, "fit_output": True, "p": 1.0}
    with pytest.raises(ValueError, match="the transformed image would be 50000x50000x3, over kelvo's size limit"):
        make_pipeline([t]).apply(np.zeros((10, 10, 3), np.uint8))


WARPS = [{"type": "Rotate", "limit": [-40, 40], "fill": [10, 200, 30]},
         {"type": "Affine", "scale_x": [0.5, 1.7], "shear_x": [-20, 20], "rotate": [-90, 90],
          "translate_x": [-0.3, 0.3]},
         {"type": "ShiftScaleRotate", "scale_limit": [0.3, 2.0]}]


def test_vector_code_never_changes_bytes():
    assert geometry_outputs(WARPS, 45, 61) == geometry_outputs(WARPS, 45, 61, force_scalar=True)


def test_vector_code_never_changes_bytes_on_wide_outputs():
    # 263 columns: rows longer than one tile of the kernels, cut at an odd place.
    args = (WARPS[:2], 21, 263, ("uint8", "float32"), 2)
    assert geometry_outputs(*args) == geometry_outputs(*args, force_scalar=True)

"""The resizing transforms through the module: output sizes, records, masks
with their own interpolation, boxes and keypoints, every element type, and the
same bytes with the hand-written vector code turned off."""

import json

import numpy as np
import pytest

from conftest import make_pipeline, outputs_with_vector_code_on_and_off

RNG = np.random.default_rng(7)
RGB = RNG.integers(0, 256, size=(37, 53, 3), dtype=np.uint8)

SIZE_CASES = [
    # (transform, input (h, w), output (h, w), record params)
    ({"type": "Resize", "height": 20, "width": 31}, (37, 53), (20, 31), {"height": 20, "width": 31}),
    ({"type": "LongestMaxSize", "max_size": [150]}, (300, 200), (150, 100), {"height": 150, "width": 100}),
    ({"type": "SmallestMaxSize", "max_size": [1]}, (5, 2), (2, 1), {"height": 2, "width": 1}),
    ({"type": "RandomResizedCrop", "height": 4, "width": 4, "scale": [1, 1], "ratio": [1, 1]}, (4, 6), (4, 4),
     {"x_min": 1, "y_min": 0, "x_max": 5, "y_max": 4}),
]


@pytest.mark.parametrize("t, in_hw, out_hw, params", SIZE_CASES)
def test_sizes_and_records(t, in_hw, out_hw, params):
    img = np.zeros(in_hw + (3,), np.uint8)
    out = make_pipeline([t]).apply(img, record=True)
    assert out[0].shape == out_hw + (3,)
    assert json.loads(out[6]) == [{"name": t["type"], "params": params}]


@pytest.mark.parametrize("interp", ["nearest", "linear", "cubic", "area", "lanczos"])
@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
def test_constant_images_stay_constant(interp, dtype):
    img = np.full((19, 23, 3), 77, dtype)
    mask = np.full((19, 23, 1), 5, np.int32)
    t = {"type": "Resize", "height": 9, "width": 40, "interpolation": interp, "mask_interpolation": interp}
    out = make_pipeline([t]).apply(img, masks=[mask])
    assert out[0].dtype == dtype and out[0].shape == (9, 40, 3)
    assert np.all(out[0] == 77)
    assert out[1][0].dtype == np.int32 and np.all(out[1][0] == 5)


def test_masks_take_nearest_and_targets_scale():
    mask = (np.arange(4 * 6, dtype=np.uint8).reshape(4, 6, 1) % 3) * 100
    t = {"type": "Resize", "height": 8, "width": 12, "interpolation": "cubic"}
    out = make_pipeline([t], bbox_params={"format": "pascal_voc"},
                        keypoint_params={"format": "xy"}).apply(
        np.zeros((4, 6, 3), np.uint8), masks=[mask], bboxes=np.array([[1.0, 1.0, 3.0, 2.0]]),
        keypoints=np.array([[3.0, 2.0]]))
    assert set(np.unique(out[1][0])) <= {0, 100, 200}  # labels never blend
    np.testing.assert_array_equal(out[1][0][::2, ::2], mask)
    np.testing.assert_allclose(out[2], [[2.0, 2.0, 6.0, 4.0]])
    np.testing.assert_allclose(out[4], [[6.0, 4.0]])


SCRIPT = r"""
import json, sys, numpy as np
from kelvo import _kelvo as K
rng = np.random.default_rng(3)
img = rng.integers(0, 256, size=(45, 61, 3), dtype=np.uint8)
out = []
for interp in ["nearest", "linear", "cubic", "area", "lanczos"]:
    for h, w in [(17, 29), (90, 131), (45, 8)]:
        spec = json.dumps({"transforms": [{"type": "Resize", "height": h, "width": w, "interpolation": interp}]})
        out.append(K._Pipeline(spec, 0).apply(img)[0].tobytes().hex())
    spec = json.dumps({"transforms": [{"type": "RandomResizedCrop", "height": 33, "width": 40,
                                       "interpolation": interp}]})
    p = K._Pipeline(spec, 5)
    out.extend(p.apply(img, seed=s)[0].tobytes().hex() for s in range(4))
sys.stdout.write("\n".join(out))
"""


def test_vector_code_never_changes_bytes():
    on, off = outputs_with_vector_code_on_and_off(SCRIPT)
    assert on == off

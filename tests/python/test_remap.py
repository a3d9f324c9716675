"""Perspective and ElasticTransform through the module: records, sizes, every
element type, masks with their own interpolation and fill, boxes and
keypoints, and one seed giving one result on any thread count."""

import json

import numpy as np
import pytest

from conftest import assert_same_result, geometry_outputs, make_pipeline, sample

RNG = np.random.default_rng(3)
RGB = RNG.integers(0, 256, size=(31, 40, 3), dtype=np.uint8)
PERSPECTIVE = {"type": "Perspective", "scale": [0.05, 0.2], "p": 1.0}
ELASTIC = {"type": "ElasticTransform", "alpha": 30.0, "sigma": 5.0, "p": 1.0}


def test_perspective_record_and_size():
    out = make_pipeline([PERSPECTIVE]).apply(RGB, record=True, seed=4)
    assert out[0].shape == RGB.shape
    [rec] = json.loads(out[6])
    assert rec["name"] == "Perspective"
    assert sorted(rec["params"]) == ["height", "matrix", "points", "width"]
    assert (rec["params"]["height"], rec["params"]["width"]) == (31, 40)
    assert len(rec["params"]["matrix"]) == 9 and len(rec["params"]["points"]) == 4


def test_perspective_without_spread_returns_the_image():
    t = {"type": "Perspective", "scale": [0, 0], "keep_size": False, "p": 1.0}
    for dtype in (np.uint8, np.float32):
        img = RGB.astype(dtype)
        out = make_pipeline([t]).apply(img)
        assert out[0].dtype == dtype
        np.testing.assert_array_equal(out[0], img)


def test_elastic_record_and_zero_alpha():
    t = dict(ELASTIC, alpha=0.0)
    out = make_pipeline([t]).apply(RGB, record=True)
    np.testing.assert_array_equal(out[0], RGB)
    assert json.loads(out[6]) == [{"name": "ElasticTransform", "params": {"alpha": 0.0, "sigma": 5.0}}]


@pytest.mark.parametrize("t", [PERSPECTIVE, ELASTIC, dict(ELASTIC, approximate=True, same_dxdy=True),
                               dict(ELASTIC, sigma=40.0, noise_distribution="uniform")])
def test_masks_keep_their_labels_and_fill(t):
    mask = (np.arange(31 * 40, dtype=np.int32).reshape(31, 40, 1) // 7) % 4
    labels = dict(t, fill_mask=[9.0], border_mode="constant")
    out = make_pipeline([labels]).apply(RGB.astype(np.float32), masks=[mask, mask.astype(np.uint16)], seed=1)
    assert out[0].dtype == np.float32
    for m, dtype in zip(out[1], (np.int32, np.uint16)):
        assert m.dtype == dtype and m.shape == (31, 40, 1)
        assert set(np.unique(m)) <= {0, 1, 2, 3, 9}


@pytest.mark.parametrize("t", [PERSPECTIVE, ELASTIC])
def test_one_seed_one_result_on_any_thread_count(t):
    p = make_pipeline([t], bbox_params={"format": "pascal_voc"}, keypoint_params={"format": "xy"})
    image, mask, extra, boxes, keypoints = sample(h=24, w=20)
    want = p.apply(image, masks=[mask], extra_images=[extra], bboxes=boxes, keypoints=keypoints, seed=8, record=True)
    assert_same_result(want, p.apply(image, masks=[mask], extra_images=[extra], bboxes=boxes, keypoints=keypoints,
                                     seed=8, record=True))
    batches = [p.apply_batch([image] * 6, [[mask]] * 6, [boxes] * 6, [keypoints] * 6, seed=2, num_threads=n)
               for n in (1, 4)]
    for a, b in zip(*batches):
        assert_same_result(a, b)
    # Boxes stay inside the image; kept keypoints too (remove_invisible is on).
    assert np.all(want[2][:, :4] >= 0) and np.all(want[2][:, 2] <= 20) and np.all(want[2][:, 3] <= 24)
    assert np.all((want[4][:, 0] >= 0) & (want[4][:, 0] < 20) & (want[4][:, 1] >= 0) & (want[4][:, 1] < 24))


REMAPS = [{"type": "Perspective", "scale": [0.05, 0.3], "fill": [10, 200, 30, 90]},
          {"type": "Perspective", "scale": [0.2, 0.3], "keep_size": False},
          {"type": "ElasticTransform", "alpha": 40.0, "sigma": 4.0},
          {"type": "ElasticTransform", "alpha": 300.0, "sigma": 3.0, "approximate": True}]


def test_vector_code_never_changes_bytes():
    # 45 columns: rows of blocks of 8 and a tail, for every channel count.
    args = (REMAPS, 37, 45, ("uint8", "float32"), 2)
    assert geometry_outputs(*args) == geometry_outputs(*args, force_scalar=True)

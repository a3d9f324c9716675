"""`apply`: argument conversion, arrays in any layout, the engine's input checks
(made before any copy), rows of boxes and keypoints, the result tuple and its
ownership."""

import gc
import json

import numpy as np
import pytest

from kelvo import _kelvo as K
from conftest import (BBOX_PARAMS, KEYPOINT_PARAMS, RANDOM_TRANSFORMS, assert_same_result, make_pipeline, sample)

IMG = np.zeros((4, 5, 3), np.uint8)
F64 = np.zeros((1, 4))
TYPE_TEXT = "{} must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32"


def raised(fn, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        fn(*args, **kwargs)
    return info.value


# ---- conversions with a note ---------------------------------------------------------------------

CONVERSION_ERRORS = [
    ({"masks": None}, TypeError, "'None' is not an instance of 'Sequence'", "masks"),
    ({"extra_images": None}, TypeError, "'None' is not an instance of 'Sequence'", "extra_images"),
    ({"masks": 3}, TypeError, "'int' object is not an instance of 'Sequence'", "masks"),
    ({"masks": "abc"}, TypeError, "a 'str' is not accepted as a sequence of items", "masks"),
    ({"bboxes": [[0.0, 0.0, 1.0, 1.0]]}, TypeError, "'list' object is not an instance of 'ndarray'", "bboxes"),
    # A box or keypoint array of another element type or rank says what is required.
    ({"bboxes": F64.astype(np.float32)}, TypeError,
     "'ndarray' object is not an instance of 'ndarray[float64, 2-D]'", "bboxes"),
    ({"keypoints": np.zeros(4)}, TypeError, "'ndarray' object is not an instance of 'ndarray[float64, 2-D]'",
     "keypoints"),
    ({"keypoints": F64.astype(">f8")}, TypeError, "'ndarray' object is not an instance of 'ndarray[float64, 2-D]'",
     "keypoints"),
    ({"record": None}, TypeError, "'None' is not an instance of 'bool'", "record"),
    ({"record": 1}, TypeError, "'int' object is not an instance of 'bool'", "record"),
    ({"seed": -3}, OverflowError, None, "seed"),
]


@pytest.mark.parametrize("kwargs,exc,text,name", CONVERSION_ERRORS)
def test_conversion_errors_carry_the_note(kwargs, exc, text, name):
    p = make_pipeline(bbox_params=BBOX_PARAMS, keypoint_params=KEYPOINT_PARAMS)
    e = raised(p.apply, IMG, **kwargs)
    assert type(e) is exc
    if text is not None:
        assert str(e) == text
    assert e.__notes__ == [f"while processing '{name}'"]


def test_flag_forms():
    p = make_pipeline()
    assert p.apply(IMG, record=np.bool_(True))[6] == "[]"
    assert p.apply(IMG, record=np.True_)[6] == "[]"
    assert p.apply(IMG, record=False)[6] is None
    assert p.apply(IMG)[6] is None


# ---- arrays ------------------------------------------------------------------------------------------


@pytest.mark.parametrize("bad", [
    np.zeros((4, 5), np.uint8),  # two dimensions
    np.zeros((1, 4, 5, 3), np.uint8),  # four
    np.zeros((4, 5, 3), np.bool_),
    np.zeros((4, 5, 3), np.float64),
    np.zeros((4, 5, 3), np.int64),
    np.zeros((4, 5, 3), ">f4"),  # not equivalent to the native float32
    [[[0]]],
    None,
])
def test_refused_arrays_name_their_argument(bad):
    p = make_pipeline()
    for kwargs, name in [({"image": bad}, "image"), ({"image": IMG, "masks": [bad]}, "mask"),
                         ({"image": IMG, "extra_images": [bad]}, "image")]:
        e = raised(p.apply, **kwargs)
        assert type(e) is TypeError and str(e) == TYPE_TEXT.format(name)
        assert not getattr(e, "__notes__", None)


def test_masks_are_converted_before_extra_images():
    p = make_pipeline()
    e = raised(p.apply, IMG, masks=[None], extra_images=[None])
    assert str(e) == TYPE_TEXT.format("mask")


@pytest.mark.parametrize("dtype", [np.uint8, np.float32, np.uint16, np.int32, "=u1", "<f4", np.intc])
def test_accepted_mask_types(dtype):
    p = make_pipeline()
    m = np.ones((4, 5, 2), dtype)
    out = p.apply(IMG, masks=[m])
    assert out[1][0].dtype == np.dtype(dtype) and out[1][0].shape == (4, 5, 2)


def layouts(a):
    """The same values in other memory layouts."""
    yield "fortran", np.asfortranarray(a)
    yield "negative", a[::-1, ::-1, ::-1].copy()[::-1, ::-1, ::-1]
    yield "sliced", np.repeat(a, 2, axis=1)[:, ::2, :]
    yield "transposed", np.ascontiguousarray(a.transpose(1, 0, 2)).transpose(1, 0, 2)
    yield "readonly", np.frombuffer(a.tobytes(), a.dtype).reshape(a.shape)
    # Byte strides that are not multiples of the element size.
    packed = np.zeros(a.shape, dtype=[("pad", "u1"), ("v", a.dtype)])
    packed["v"] = a
    yield "unaligned", packed["v"]


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
def test_any_layout_gives_the_result_of_the_contiguous_copy(random_pipeline, dtype):
    image, mask, extra, boxes, keypoints = sample(dtype=dtype)
    want = random_pipeline.apply(image, [mask], boxes, keypoints, seed=5, record=True, extra_images=[extra])
    for name, img in layouts(image):
        for _, m in layouts(mask):
            got = random_pipeline.apply(img, [m], np.asfortranarray(boxes), keypoints[::1], seed=5, record=True,
                                        extra_images=[np.asfortranarray(extra)])
            assert_same_result(want, got)


def test_inputs_are_not_written():
    p = make_pipeline([{"type": "CoarseDropout", "fill": [255.0], "fill_mask": [1.0], "p": 1.0}])
    image, mask, extra, _, _ = sample()
    copies = [image.copy(), mask.copy(), extra.copy()]
    p.apply(image, [mask], extra_images=[extra], seed=1)
    for a, b in zip([image, mask, extra], copies):
        np.testing.assert_array_equal(a, b)


# ---- the engine's input checks, made on the views ------------------------------------------------

ENGINE_INPUT_ERRORS = [
    (np.zeros((0, 5, 3), np.uint8), [], [], "image must be non-empty, got shape (0, 5, 3)"),
    (np.zeros((4, 4, 1), np.uint16), [], [], "image dtype must be uint8 or float32, got uint16"),
    (IMG, [], [np.zeros((4, 6, 0), np.uint8)], "additional image 0 has shape (4, 6) but the image is (4, 5)"),
    (IMG, [], [np.zeros((4, 5, 0), np.uint8)], "additional image 0 has no channels"),
    (IMG, [], [IMG, np.zeros((4, 5, 1), np.int32)], "additional image 1 dtype must be uint8 or float32, got int32"),
    (IMG, [np.zeros((3, 5, 1), np.int32)], [], "mask 0 has shape (3, 5) but the image is (4, 5)"),
    (IMG, [np.zeros((4, 5, 1), np.int32), np.zeros((4, 5, 0), np.int32)], [], "mask 1 has no channels"),
    # Extra images are judged before masks.
    (IMG, [np.zeros((1, 1, 1), np.uint8)], [np.zeros((1, 1, 1), np.uint8)],
     "additional image 0 has shape (1, 1) but the image is (4, 5)"),
]


@pytest.mark.parametrize("image,masks,extra,text", ENGINE_INPUT_ERRORS)
def test_engine_input_errors(image, masks, extra, text):
    p = make_pipeline()
    e = raised(p.apply, image, masks, extra_images=extra)
    assert type(e) is ValueError and str(e) == "invalid input: " + text


def huge(shape, dtype=np.uint8):
    """A broadcast view: any shape, one element of memory."""
    return np.broadcast_to(np.zeros((1, 1, 1), dtype), shape)


LIMIT = "over kelvo's size limit (1048576 px per side, 2147483647 elements)"


@pytest.mark.parametrize("image,masks,extra,text", [
    (huge((1048577, 1, 1)), [], [], "the input image would be 1048577x1x1, " + LIMIT),
    (huge((46341, 46341, 1)), [], [], "the input image would be 46341x46341x1, " + LIMIT),
    (huge((4, 5, 3000000000), np.float32), [], [], "the input image would be 4x5x3000000000, " + LIMIT),
    # The image would fit; the extra image or mask (terabytes if copied) would not.
    (huge((1000, 1000, 3)), [], [huge((1000, 1000, 3000), np.float32)],
     "an additional image would be 1000x1000x3000, " + LIMIT),
    (huge((1000, 1000, 3)), [huge((1000, 1000, 2**40), np.int32)], [],
     "a mask would be 1000x1000x1099511627776, " + LIMIT),
])
def test_size_limits_are_judged_before_copying(image, masks, extra, text):
    p = make_pipeline()
    e = raised(p.apply, image, masks, extra_images=extra, seed=0)
    assert type(e) is ValueError and str(e) == "invalid input: " + text


def test_refused_input_advances_an_unseeded_stream_once():
    p, twin = make_pipeline(seed=3), make_pipeline(seed=3)
    with pytest.raises(ValueError):
        p.apply(huge((1048577, 1, 1)))
    with pytest.raises(ValueError):
        p.apply(np.zeros((2, 2, 1), np.uint16))
    twin.next_seed(), twin.next_seed()
    assert p.next_seed() == twin.next_seed()
    # A refusal by the binding itself (before the engine runs) leaves it alone.
    with pytest.raises(TypeError):
        p.apply(np.zeros((2, 2), np.uint8))
    assert p.next_seed() == twin.next_seed()


# ---- boxes and keypoints ---------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["bboxes", "keypoints"])
@pytest.mark.parametrize("shape", [(3, 1), (0, 5), (1, 5), (2, 0)])
def test_refused_row_shapes(name, shape):
    p = make_pipeline(bbox_params=BBOX_PARAMS, keypoint_params=KEYPOINT_PARAMS)
    e = raised(p.apply, IMG, **{name: np.zeros(shape)})
    assert type(e) is ValueError
    assert str(e) == f"{name} must have shape (N, 2..4), got ({shape[0]}, {shape[1]})"
    assert not getattr(e, "__notes__", None)


@pytest.mark.parametrize("name", ["bboxes", "keypoints"])
@pytest.mark.parametrize("shape", [(0, 0), (0, 1), (0, 4)])
def test_no_rows_in_any_width_up_to_four(name, shape):
    # Without rows nothing reaches the engine, not even to a pipeline without settings.
    out = make_pipeline().apply(IMG, **{name: np.zeros(shape)})
    assert out[3] == [] and out[5] == []


def test_missing_columns_are_zero():
    p = make_pipeline(keypoint_params={"format": "xysa", "remove_invisible": False, "angle_in_degrees": False})
    out = p.apply(IMG, keypoints=np.array([[1.0, 2.0], [3.0, 1.0]]))
    np.testing.assert_array_equal(out[4], [[1.0, 2.0, 0.0, 0.0], [3.0, 1.0, 0.0, 0.0]])
    assert out[5] == [0, 1]


def test_rows_are_read_through_their_strides():
    p = make_pipeline(bbox_params=BBOX_PARAMS)
    boxes = np.array([[1.0, 1.0, 3.0, 3.0], [0.0, 0.0, 2.0, 4.0]])
    want = p.apply(IMG, bboxes=boxes)[2]
    wide = np.zeros((2, 8))
    wide[:, ::2] = boxes
    np.testing.assert_array_equal(p.apply(IMG, bboxes=wide[:, ::2])[2], want)
    np.testing.assert_array_equal(p.apply(IMG, bboxes=np.asfortranarray(boxes))[2], want)
    np.testing.assert_array_equal(p.apply(IMG, bboxes=boxes[::-1][::-1])[2], want)


def test_rows_without_their_settings():
    p = make_pipeline()
    e = raised(p.apply, IMG, bboxes=np.array([[0.0, 0.0, 1.0, 1.0]]), keypoints=np.array([[1.0, 1.0]]))
    assert str(e) == "invalid input: bboxes were passed but the pipeline has no bbox_params"


# ---- the result tuple --------------------------------------------------------------------------------


def test_result_tuple():
    p = make_pipeline([{"type": "HorizontalFlip", "p": 1.0}], bbox_params=BBOX_PARAMS,
                      keypoint_params={"format": "xya", "angle_in_degrees": False})
    image = np.arange(2 * 3 * 1, dtype=np.uint8).reshape(2, 3, 1)
    mask = np.arange(6, dtype=np.int32).reshape(2, 3, 1)
    out = p.apply(image, [mask], np.array([[0.0, 0.0, 1.0, 2.0]]), np.array([[0.5, 1.0, 0.0]]), seed=77,
                  record=True, extra_images=[image.astype(np.float32)])
    assert isinstance(out, tuple) and len(out) == 9
    np.testing.assert_array_equal(out[0][:, :, 0], [[2, 1, 0], [5, 4, 3]])
    assert isinstance(out[1], list) and out[1][0].dtype == np.int32
    np.testing.assert_array_equal(out[1][0][:, :, 0], [[2, 1, 0], [5, 4, 3]])
    np.testing.assert_array_equal(out[2], [[2.0, 0.0, 3.0, 2.0]])
    assert out[3] == [0]
    assert out[4].shape == (1, 3)
    np.testing.assert_array_equal(out[4][:, :2], [[2.5, 1.0]])
    assert out[5] == [0]
    assert json.loads(out[6]) == [{"name": "HorizontalFlip", "params": {}}]
    assert out[7] == 77
    assert out[8][0].dtype == np.float32
    np.testing.assert_array_equal(out[8][0][:, :, 0], [[2, 1, 0], [5, 4, 3]])


def test_empty_results():
    p = make_pipeline(p=0.0, keypoint_params={"format": "xya"})
    out = p.apply(IMG, record=True)
    assert out[1] == [] and out[8] == []
    assert out[2].shape == (0, 4) and out[2].dtype == np.float64
    assert out[4].shape == (0, 3)
    assert out[3] == [] and out[5] == []
    assert out[6] == "[]"


def test_seed_item():
    p, twin = make_pipeline(seed=8), make_pipeline(seed=8)
    assert p.apply(IMG, seed=123)[7] == 123
    assert p.apply(IMG, seed=2**64 - 1)[7] == 2**64 - 1
    # Without a seed: the value next_seed() would have returned.
    assert p.apply(IMG)[7] == twin.next_seed()
    assert p.next_seed() == twin.next_seed()


def test_output_arrays_own_their_memory():
    p = make_pipeline([{"type": "VerticalFlip", "p": 1.0}])
    image, mask, extra, _, _ = sample()
    out = p.apply(image, [mask], extra_images=[extra], seed=1)
    arrays = [out[0], out[1][0], out[8][0]]
    for a in arrays:
        assert a.flags.writeable and a.flags.c_contiguous
        for b in [image, mask, extra] + [x for x in arrays if x is not a]:
            assert not np.shares_memory(a, b)
    want = [a.copy() for a in arrays]
    out[0][...] = 0
    np.testing.assert_array_equal(out[1][0], want[1])
    np.testing.assert_array_equal(image, sample()[0])
    del p, out
    gc.collect()
    view = arrays[2][1:, 1:]
    del arrays
    gc.collect()
    np.testing.assert_array_equal(view, want[2][1:, 1:])  # still valid after the pipeline and tuple are gone


def test_image_dtypes_round_trip():
    p = make_pipeline([{"type": "Transpose", "p": 1.0}])
    for dtype in (np.uint8, np.float32):
        image = np.arange(24, dtype=dtype).reshape(2, 4, 3)
        out = p.apply(image, [image.astype(np.uint16)])
        assert out[0].dtype == dtype
        np.testing.assert_array_equal(out[0], image.transpose(1, 0, 2))
        np.testing.assert_array_equal(out[1][0], image.transpose(1, 0, 2).astype(np.uint16))


def test_the_interpreter_lock_is_released_while_the_engine_runs():
    # With a long switch interval the other thread can only run while this one
    # has let go of the lock; it records whether that happened inside the call.
    import sys
    import threading

    p = make_pipeline([{"type": "Resize", "height": 1500, "width": 1500, "interpolation": "cubic", "p": 1.0}])
    image = np.zeros((1000, 1000, 3), np.uint8)
    state = {"in_call": False, "seen": 0, "stop": False}
    ready = threading.Event()

    def watcher():
        ready.set()
        while not state["stop"]:
            if state["in_call"]:
                state["seen"] += 1
            threading.Event().wait(0.0005)

    old = sys.getswitchinterval()
    t = threading.Thread(target=watcher)
    t.start()
    ready.wait()
    sys.setswitchinterval(100.0)
    try:
        seen = []
        for call in (lambda: p.apply(image, seed=1), lambda: p.apply_batch([image] * 2, seed=1, num_threads=1)):
            for _ in range(5):
                state["seen"] = 0
                state["in_call"] = True
                call()
                state["in_call"] = False
                if state["seen"]:
                    break
            seen.append(state["seen"])
    finally:
        sys.setswitchinterval(old)
        state["stop"] = True
        t.join()
    assert all(s > 0 for s in seen), seen

"""Properties of apply and apply_batch over generated inputs."""

import threading

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st
from hypothesis.extra import numpy as hnp

from conftest import (BBOX_PARAMS, KEYPOINT_PARAMS, RANDOM_TRANSFORMS, assert_same_result, make_pipeline)

PIPELINE = make_pipeline(RANDOM_TRANSFORMS, seed=1, keypoint_params=KEYPOINT_PARAMS)
BOX_PIPELINE = make_pipeline(RANDOM_TRANSFORMS, seed=2, bbox_params=BBOX_PARAMS, keypoint_params=KEYPOINT_PARAMS)

SETTINGS = settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])

ANY_DTYPE = st.sampled_from([np.uint8, np.int8, np.uint16, np.int16, np.int32, np.uint32, np.int64, np.float16,
                             np.float32, np.float64, np.bool_, ">f4", ">u2", "<i4", np.complex64])


@st.composite
def laid_out(draw, array):
    """The same values in a layout drawn at random."""
    kind = draw(st.sampled_from(["c", "fortran", "reversed", "strided", "transposed", "unaligned"]))
    if kind == "c":
        return array
    if kind == "fortran":
        return np.asfortranarray(array)
    if kind == "reversed":
        axes = draw(st.lists(st.booleans(), min_size=array.ndim, max_size=array.ndim))
        idx = tuple(slice(None, None, -1) if a else slice(None) for a in axes)
        return np.ascontiguousarray(array[idx])[idx]
    if kind == "strided":
        step = draw(st.integers(2, 3))
        big = np.repeat(array, step, axis=0) if array.ndim else array
        return big[::step] if array.ndim else big
    if kind == "transposed" and array.ndim >= 2:
        return np.ascontiguousarray(np.swapaxes(array, 0, 1)).swapaxes(0, 1)
    if kind == "unaligned":
        packed = np.zeros(array.shape, dtype=[("pad", "u1"), ("v", array.dtype)])
        packed["v"] = array
        return packed["v"]
    return array


@st.composite
def any_array(draw):
    dtype = draw(ANY_DTYPE)
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=6))
    a = draw(hnp.arrays(dtype, shape))  # any values, NaN and infinities included
    if draw(st.booleans()) and a.ndim >= 1 and a.size:
        # A broadcast view with zero strides.
        a = np.broadcast_to(a[:1], (draw(st.integers(1, 5)),) + a.shape[1:])
    return draw(laid_out(a))


@SETTINGS
@given(image=any_array(), masks=st.lists(any_array(), max_size=2), extra=st.lists(any_array(), max_size=2),
       seed=st.integers(0, 2**64 - 1))
def test_any_arrays_give_a_result_or_a_clean_error(image, masks, extra, seed):
    try:
        out = PIPELINE.apply(image, masks, seed=seed, extra_images=extra)
    except (TypeError, ValueError):
        return
    assert out[0].ndim == 3 and out[7] == seed


@st.composite
def image_sample(draw):
    h, w = draw(st.integers(1, 12)), draw(st.integers(1, 12))
    dtype = draw(st.sampled_from([np.uint8, np.float32]))
    image = draw(hnp.arrays(dtype, (h, w, draw(st.integers(1, 4))),
                            elements=st.floats(0, 255, width=32) if dtype == np.float32 else None))
    mask = draw(hnp.arrays(draw(st.sampled_from([np.uint8, np.uint16, np.int32, np.float32])), (h, w, 1),
                           elements=st.integers(0, 9)))
    return image, mask


@SETTINGS
@given(data=st.data(), sample=image_sample(), seed=st.integers(0, 2**64 - 1))
def test_layout_does_not_change_the_result(data, sample, seed):
    image, mask = sample
    want = PIPELINE.apply(image, [mask], seed=seed, record=True)
    got = PIPELINE.apply(data.draw(laid_out(image)), [data.draw(laid_out(mask))], seed=seed, record=True)
    assert_same_result(want, got)


@st.composite
def batch_of_samples(draw):
    n = draw(st.integers(0, 6))
    samples = [draw(image_sample()) for _ in range(n)]
    boxes = []
    for image, _ in samples:
        h, w = image.shape[:2]
        if draw(st.booleans()):
            x0, y0 = draw(st.integers(0, w - 1)), draw(st.integers(0, h - 1))
            boxes.append(np.array([[x0, y0, draw(st.integers(x0 + 1, w)), draw(st.integers(y0 + 1, h))]], float))
        else:
            boxes.append(None)
    return samples, boxes


@SETTINGS
@given(batch=batch_of_samples(), seed=st.one_of(st.none(), st.integers(0, 2**64 - 1)),
       num_threads=st.sampled_from([None, 0, 1, 3]))
def test_batch_item_equals_apply_with_its_seed(batch, seed, num_threads):
    samples, boxes = batch
    images = [s[0] for s in samples]
    masks = [[s[1]] for s in samples]
    results = BOX_PIPELINE.apply_batch(images, masks, boxes, seed=seed, num_threads=num_threads, record=True)
    assert len(results) == len(images)
    for i, r in enumerate(results):
        alone = BOX_PIPELINE.apply(images[i], masks[i], boxes[i], seed=r[7], record=True)
        assert_same_result(r, alone)


@SETTINGS
@given(batch=batch_of_samples(), seed=st.integers(0, 2**64 - 1))
def test_batch_results_do_not_depend_on_num_threads(batch, seed):
    samples, boxes = batch
    images = [s[0] for s in samples]
    masks = [[s[1]] for s in samples]
    runs = [BOX_PIPELINE.apply_batch(images, masks, boxes, seed=seed, num_threads=t) for t in (None, 1, 2, 5)]
    for other in runs[1:]:
        for a, b in zip(runs[0], other):
            assert_same_result(a, b)


@settings(max_examples=10, deadline=None)
@given(samples=st.lists(image_sample(), min_size=1, max_size=4), seeds=st.lists(st.integers(0, 2**64 - 1),
                                                                               min_size=1, max_size=4))
def test_many_threads_on_one_pipeline(samples, seeds):
    jobs = [(s, seed) for s in samples for seed in seeds]
    alone = [PIPELINE.apply(image, [mask], seed=seed, record=True) for (image, mask), seed in jobs]
    results = {}
    start = threading.Barrier(8)

    def worker(k):
        start.wait()
        for rep in range(3):
            for j, ((image, mask), seed) in enumerate(jobs):
                results[(k, rep, j)] = PIPELINE.apply(image, [mask], seed=seed, record=True)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 8 * 3 * len(jobs)
    for (k, rep, j), got in results.items():
        assert_same_result(alone[j], got)

"""`apply_batch`: per-sample lists, derived seeds, failures by index, thread
pools (names, reuse, fork) and errors raised on worker threads."""

import numpy as np
import pytest

from conftest import (BBOX_PARAMS, KEYPOINT_PARAMS, RANDOM_TRANSFORMS, assert_same_result, make_pipeline, run_python,
                      sample)

MASK64 = (1 << 64) - 1


def derive_sample_seed(base, i):
    def mix(z):
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    g = 0x9E3779B97F4A7C15
    h = mix(((base ^ 0xA0761D6478BD642F) + g) & MASK64)
    return mix(((h ^ ((i * 0xE7037ED1A0B428DB) & MASK64)) + g) & MASK64)


def raised(fn, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        fn(*args, **kwargs)
    return info.value


def batch(n=4):
    images, masks, extras, boxes, keypoints = [], [], [], [], []
    for i in range(n):
        image, mask, extra, b, k = sample(seed=i)
        images.append(image)
        masks.append([mask])
        extras.append([extra])
        boxes.append(b)
        keypoints.append(k)
    return images, masks, extras, boxes, keypoints


def test_derived_seed_examples():
    assert derive_sample_seed(0, 0) == 0xB1A6D212199B7394
    assert derive_sample_seed(0, 1) == 0xD2462BDA4C7DA90E
    assert derive_sample_seed(42, 0) == 0x7408E0ECFC32712C
    p = make_pipeline()
    img = np.zeros((2, 2, 1), np.uint8)
    assert [r[7] for r in p.apply_batch([img, img], seed=0)] == [0xB1A6D212199B7394, 0xD2462BDA4C7DA90E]
    assert p.apply_batch([img], seed=42)[0][7] == 0x7408E0ECFC32712C


def test_items_equal_apply_with_their_seed(random_pipeline):
    images, masks, extras, boxes, keypoints = batch(5)
    results = random_pipeline.apply_batch(images, masks, boxes, keypoints, seed=99, record=True,
                                          extra_images=extras)
    assert len(results) == 5
    for i, r in enumerate(results):
        assert r[7] == derive_sample_seed(99, i)
        alone = random_pipeline.apply(images[i], masks[i], boxes[i], keypoints[i], seed=r[7], record=True,
                                      extra_images=extras[i])
        assert_same_result(r, alone)


@pytest.mark.parametrize("num_threads", [0, 1, 2, 8])
def test_results_do_not_depend_on_the_thread_count(random_pipeline, num_threads):
    images, masks, extras, boxes, keypoints = batch(12)
    want = random_pipeline.apply_batch(images, masks, boxes, keypoints, seed=5, extra_images=extras)
    got = random_pipeline.apply_batch(images, masks, boxes, keypoints, seed=5, num_threads=num_threads,
                                      extra_images=extras)
    for a, b in zip(want, got):
        assert_same_result(a, b)


def test_empty_batch_and_the_seed_stream():
    p, twin = make_pipeline(seed=4), make_pipeline(seed=4)
    assert p.apply_batch([]) == []
    twin.next_seed()
    assert p.next_seed() == twin.next_seed()
    # Seeded batches leave the stream alone; unseeded ones draw exactly once.
    p.apply_batch([np.zeros((2, 2, 1), np.uint8)] * 3, seed=1)
    assert p.next_seed() == twin.next_seed()
    r = p.apply_batch([np.zeros((2, 2, 1), np.uint8)] * 3)
    base = twin.next_seed()
    assert [x[7] for x in r] == [derive_sample_seed(base, i) for i in range(3)]
    assert p.next_seed() == twin.next_seed()


def test_four_dimensional_array_is_a_sequence_of_images():
    p = make_pipeline([{"type": "HorizontalFlip", "p": 1.0}])
    stack = np.arange(2 * 3 * 4 * 1, dtype=np.uint8).reshape(2, 3, 4, 1)
    results = p.apply_batch(stack, seed=0)
    for r, image in zip(results, stack):
        np.testing.assert_array_equal(r[0], image[:, ::-1])


def test_per_sample_rows():
    p = make_pipeline(bbox_params=BBOX_PARAMS, keypoint_params=KEYPOINT_PARAMS)
    img = np.zeros((8, 8, 3), np.uint8)
    r = p.apply_batch([img, img], bboxes=[None, np.array([[1.0, 1.0, 4.0, 4.0]])],
                      keypoints=(np.array([[1.0, 2.0]]), None), seed=0)
    assert r[0][2].shape == (0, 4) and r[0][3] == []
    np.testing.assert_array_equal(r[1][2], [[1.0, 1.0, 4.0, 4.0]])
    np.testing.assert_array_equal(r[0][4], [[1.0, 2.0]])
    assert r[1][4].shape == (0, 2)


IMG = np.zeros((4, 4, 1), np.uint8)

BATCH_ERRORS = [
    # (kwargs, exception, text, note)
    ({"images": None}, TypeError, "'None' is not an instance of 'Sequence'", "images"),
    ({"images": [IMG], "masks": [3]}, TypeError, "'int' object is not an instance of 'Sequence'", "masks"),
    ({"images": [IMG], "extra_images": ["ab"]}, TypeError, "a 'str' is not accepted as a sequence of items",
     "extra_images"),
    ({"images": [IMG], "bboxes": [np.zeros((1, 4), np.float32)]}, TypeError,
     "'ndarray' object is not an instance of 'ndarray[float64, 2-D]'", "bboxes"),
    ({"images": [IMG], "keypoints": [[1.0, 2.0]]}, TypeError, "'list' object is not an instance of 'ndarray'",
     "keypoints"),
    ({"images": [IMG], "num_threads": -1}, OverflowError, None, "num_threads"),
    ({"images": [IMG], "num_threads": 2.0}, TypeError, None, "num_threads"),
    ({"images": [IMG], "record": "yes"}, TypeError, "'str' object is not an instance of 'bool'", "record"),
    # The body's own tests: no note.
    ({"images": [np.zeros((4, 4), np.uint8)]}, TypeError,
     "image must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32", None),
    ({"images": [IMG, IMG], "masks": [[IMG]]}, ValueError, "masks has 1 entries but there are 2 images", None),
    ({"images": [IMG], "masks": [[np.zeros(3)]]}, TypeError,
     "masks must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32", None),
    ({"images": [IMG], "extra_images": [[], []]}, ValueError, "extra_images has 2 entries but there are 1 images",
     None),
    ({"images": [IMG], "extra_images": [[IMG.astype(bool)]]}, TypeError,
     "extra_images must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32", None),
    ({"images": [IMG], "bboxes": []}, ValueError, "bboxes has 0 entries but there are 1 images", None),
    ({"images": [IMG], "keypoints": [None, None]}, ValueError, "keypoints has 2 entries but there are 1 images",
     None),
    ({"images": [IMG], "bboxes": [np.zeros((3, 1))]}, ValueError, "bboxes must have shape (N, 2..4), got (3, 1)",
     None),
]


@pytest.mark.parametrize("kwargs,exc,text,note", BATCH_ERRORS)
def test_batch_argument_errors(kwargs, exc, text, note):
    p = make_pipeline(bbox_params=BBOX_PARAMS, keypoint_params=KEYPOINT_PARAMS)
    e = raised(p.apply_batch, **kwargs)
    assert type(e) is exc
    if text is not None:
        assert str(e) == text
    assert getattr(e, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


def test_first_failed_sample_is_reported():
    p, twin = make_pipeline(seed=1), make_pipeline(seed=1)
    good = np.zeros((3, 3, 1), np.uint8)
    bad = np.zeros((3, 3, 1), np.int32)
    e = raised(p.apply_batch, [good, bad, good, np.zeros((0, 3, 1), np.uint8)])
    assert type(e) is ValueError
    assert str(e) == "sample 1: invalid input: image dtype must be uint8 or float32, got int32"
    twin.next_seed()
    assert p.next_seed() == twin.next_seed()  # the draw happened before the samples ran


def test_huge_views_in_a_batch_are_refused_before_copying():
    p = make_pipeline()
    img = np.zeros((4, 4, 1), np.uint8)
    huge = np.broadcast_to(np.zeros((1, 1, 1), np.float32), (4, 4, 2**40))
    e = raised(p.apply_batch, [img, img, img], masks=[[], [], [huge]], num_threads=2)
    assert str(e) == ("sample 2: invalid input: a mask would be 4x4x1099511627776, over kelvo's size limit "
                      "(1048576 px per side, 2147483647 elements)")


def test_dedicated_pools_are_named_and_reused():
    out = run_python("""
        import numpy as np
        from kelvo import _kelvo as K
        import os

        def names():
            out = []
            for t in os.listdir("/proc/self/task"):
                with open(f"/proc/self/task/{t}/comm") as f:
                    out.append(f.read().strip())
            return sorted(n for n in out if n.startswith("kelvo-") and not n.startswith("kelvo-main"))

        p = K._Pipeline('{"transforms": []}', 0)
        imgs = [np.zeros((4, 4, 1), np.uint8)] * 6
        assert names() == []
        p.apply_batch(imgs, num_threads=3)
        first = names()
        p.apply_batch(imgs, num_threads=3)
        assert names() == first, names()
        p.apply_batch(imgs)  # the default pool
        p.apply_batch(imgs, num_threads=0)
        assert names() == first, names()
        print(first)
    """)
    assert out.strip() == "['kelvo-0', 'kelvo-1', 'kelvo-2']"


def test_pools_after_fork():
    # The child must not wait on worker threads that exist only in the parent.
    out = run_python("""
        import os
        import numpy as np
        from kelvo import _kelvo as K

        p = K._Pipeline('{"transforms": [{"type": "HorizontalFlip", "p": 0.5}]}', 0)
        imgs = [np.arange(12, dtype=np.uint8).reshape(2, 2, 3)] * 8
        want = p.apply_batch(imgs, seed=3, num_threads=2)
        p.apply_batch(imgs, seed=3)
        pid = os.fork()
        if pid == 0:
            ok = True
            for kw in ({"num_threads": 2}, {}, {"num_threads": 5}):
                got = p.apply_batch(imgs, seed=3, **kw)
                ok = ok and all((a[0] == b[0]).all() for a, b in zip(want, got))
            os._exit(0 if ok else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
        got = p.apply_batch(imgs, seed=3, num_threads=2)
        print(all((a[0] == b[0]).all() for a, b in zip(want, got)))
    """)
    assert out.split() == ["0", "True"]


def test_running_out_of_memory_raises_memory_error():
    # A view of 1.6e9 bytes passes the size limits; copying it cannot get the
    # memory under the address-space limit, on the calling thread (apply) and on
    # a pool's worker (apply_batch).
    out = run_python("""
        import resource
        import numpy as np
        from kelvo import _kelvo as K

        p = K._Pipeline('{"transforms": []}', 0)
        small = [np.zeros((4, 4, 1), np.uint8)]
        p.apply_batch(small, num_threads=1)  # the pool's thread exists before the limit
        with open("/proc/self/status") as f:
            vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (vm + (512 << 20), resource.RLIM_INFINITY))
        big = np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (40000, 40000, 1))
        for call in (lambda: p.apply(big, seed=1), lambda: p.apply_batch([big], seed=1, num_threads=1)):
            try:
                call()
                print("no error")
            except MemoryError:
                print("MemoryError")
        print(p.apply(small[0], seed=1)[0].shape)  # still usable
    """)
    assert out.split() == ["MemoryError", "MemoryError", "(4,", "4,", "1)"]


def test_memory_of_dropped_outputs_goes_back():
    # 96 outputs of 2048x2048x3 bytes (1.2 GB; a non-zero fill, so that every
    # page is written), made on the default pool's workers and dropped here:
    # the workers hand the memory back once idle for about a second. The
    # deadline only keeps a loaded machine from failing.
    out = run_python("""
        import json, os, time
        import numpy as np
        from kelvo import _kelvo as K

        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

        p = K._Pipeline(json.dumps({"transforms": [{"type": "PadIfNeeded", "min_height": 2048, "min_width": 2048,
                                                      "fill": 7}]}), 0)
        image = np.zeros((8, 8, 3), np.uint8)
        p.apply_batch([image] * 4, seed=1)  # the pool's threads exist before the measure
        before = rss()
        outputs = p.apply_batch([image] * 96, seed=1)
        print(sum(o[0].nbytes for o in outputs) >= 2**30, rss() - before >= 2**30)
        del outputs
        deadline = time.monotonic() + 30
        while rss() > before + (64 << 20) and time.monotonic() < deadline:
            time.sleep(0.05)
        print(rss() <= before + (64 << 20))
    """)
    assert out.split() == ["True", "True", "True"]


def test_pool_that_cannot_be_built():
    out = run_python("""
        import os
        import resource
        import numpy as np
        from kelvo import _kelvo as K

        def workers():
            n = 0
            for t in os.listdir("/proc/self/task"):
                with open(f"/proc/self/task/{t}/comm") as f:
                    n += f.read().startswith("kelvo-")
            return n

        p = K._Pipeline('{"transforms": []}', 0)
        imgs = [np.zeros((2, 2, 1), np.uint8)]
        with open("/proc/self/status") as f:
            vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        # Room for a few thread stacks, not for 64.
        resource.setrlimit(resource.RLIMIT_AS, (vm + (64 << 20), hard))
        try:
            p.apply_batch(imgs, num_threads=64)
        except ValueError as e:
            print(e)
        print(workers())
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        p.apply_batch(imgs, num_threads=64)  # nothing was cached: built now
        print(workers())
    """)
    assert out.splitlines() == ["cannot build thread pool: Resource temporarily unavailable", "0", "64"]

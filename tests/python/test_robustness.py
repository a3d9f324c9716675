"""The binding under misuse and pressure: sequences whose `__len__` lies,
Ctrl-C during a batch, running out of memory (the message, and the memory
handed back afterwards). Each runs in its own interpreter, under an
address-space limit where memory is the point."""

import json
import textwrap

import numpy as np
import pytest

from conftest import run_python
from kelvo import _kelvo as K

# The child's common part: an address-space limit (a reservation taken from a
# lying length would fail or swallow gigabytes), a pipeline with random draws,
# one sample, and VmSize in MiB.
PRELUDE = """
import json, os, resource, signal, sys, threading, time
import numpy as np
from kelvo import _kelvo as K

def limit_address_space(gib):
    resource.setrlimit(resource.RLIMIT_AS, (gib << 30, gib << 30))

def vm_size_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize"):
                return int(line.split()[1]) >> 10

def pipeline(transforms, seed=0):
    return K._Pipeline(json.dumps({"transforms": transforms}), seed)

RANDOM = [{"type": "RandomCrop", "height": 6, "width": 7, "p": 0.9}, {"type": "HorizontalFlip", "p": 0.5},
          {"type": "CoarseDropout", "num_holes_range": [1, 3], "hole_height_range": [0.1, 0.4],
           "hole_width_range": [0.1, 0.4], "fill": [9.0], "fill_mask": [7.0], "p": 0.8}]
rng = np.random.default_rng(0)
image = rng.integers(0, 255, (9, 10, 3)).astype(np.uint8)
mask = rng.integers(0, 5, (9, 10, 1)).astype(np.int32)
extra = rng.random((9, 10, 2), dtype=np.float32)

def same(a, b):
    for x, y in zip(a, b):
        if isinstance(x, np.ndarray):
            assert x.dtype == y.dtype and np.array_equal(x, y)
        elif isinstance(x, list):
            assert len(x) == len(y) and all(np.array_equal(u, v) for u, v in zip(x, y))
        else:
            assert x == y
"""


def child(body, prelude=PRELUDE):
    """Runs `body` after `prelude` in a new interpreter; returns what it printed."""
    return run_python(prelude + textwrap.dedent(body))

# ---- sequences whose __len__ lies -----------------------------------------------------


@pytest.mark.parametrize("claimed", [
    2**60,   # once the panic exception from a reservation of 2**60 items
    10**12,  # once MemoryError for a single image
    10**9,   # once an 8 GB reservation
    0,       # fewer than there are: every item is still read
    1,
])
def test_sequences_are_read_to_their_end_whatever_len_says(claimed):
    out = child(f"""
    limit_address_space(3)
    CLAIMED = {claimed}

    class LyingList(list):
        def __len__(self):
            return CLAIMED

    class LyingSequence:  # a sequence by __getitem__, ended by IndexError
        def __init__(self, items):
            self.items = list(items)
        def __len__(self):
            return CLAIMED
        def __getitem__(self, i):
            return self.items[i]

    p = pipeline(RANDOM)
    for lying in (LyingList, LyingSequence):
        want = p.apply(image, masks=[mask, mask], extra_images=[extra], seed=5)
        got = p.apply(image, masks=lying([mask, mask]), extra_images=lying([extra]), seed=5)
        same(got, want)
        want = p.apply_batch([image] * 3, masks=[[mask]] * 3, extra_images=[[extra, extra]] * 3, seed=5)
        got = p.apply_batch(lying([image] * 3), masks=lying([lying([mask])] * 3),
                            extra_images=lying([lying([extra, extra])] * 3), seed=5)
        assert len(got) == 3
        for g, w in zip(got, want):
            same(g, w)
    print("ok")
    """)
    assert out.strip() == "ok"


def test_per_image_lists_are_counted_before_their_items_are_read():
    # 4096 entries of a million masks each, for one image: refused on the count
    # of entries, without reading four billion items first.
    p = K._Pipeline(json.dumps({"transforms": []}), 0)
    image = np.zeros((2, 2, 1), np.uint8)
    huge = np.broadcast_to(np.zeros((1, 1, 1, 1, 1), np.uint8), (4096, 10**6, 2, 2, 1))
    for name in ("masks", "extra_images"):
        with pytest.raises(ValueError, match=f"^{name} has 4096 entries but there are 1 images$"):
            p.apply_batch([image], **{name: huge})


# ---- Ctrl-C during a batch ---------------------------------------------------------------

# A batch of many slow samples on one thread: well over a minute unless stopped.
SLOW_BATCH = PRELUDE + """
slow = pipeline([{"type": "Resize", "height": 1200, "width": 1200, "interpolation": "lanczos", "p": 1.0}])
images = [np.zeros((300, 300, 3), np.float32)] * 20000

def signal_after(seconds, signum=signal.SIGINT):
    threading.Timer(seconds, lambda: os.kill(os.getpid(), signum)).start()
"""


def test_ctrl_c_stops_a_long_batch_promptly_and_the_pipeline_goes_on():
    out = child(prelude=SLOW_BATCH, body="""
    slow.apply_batch(images[:2], num_threads=1)  # the pool is built before the clock starts
    signal_after(0.5)
    start = time.monotonic()
    try:
        slow.apply_batch(images, seed=3, num_threads=1)
        print("not interrupted")
    except KeyboardInterrupt:
        print(f"interrupted after {time.monotonic() - start:.2f}")
    # Nothing of the batch keeps running or stays behind: the same pool runs the next batch.
    small = [np.full((9, 10, 3), i, np.uint8) for i in range(6)]
    p = pipeline(RANDOM)
    fresh = pipeline(RANDOM)
    for g, w in zip(p.apply_batch(small, seed=8, num_threads=1), fresh.apply_batch(small, seed=8)):
        same(g, w)
    print("ok")
    """)
    first, last = out.split()[:-1], out.split()[-1]
    assert first[0] == "interrupted", out
    # Stopped at the next check (50 ms) once the sample in flight is done; a
    # generous bound for a busy machine, far below the batch's own length.
    assert float(first[-1]) < 5.0, out
    assert last == "ok"


@pytest.mark.parametrize("handler, seconds, expect", [
    # A handler that raises ends the batch with its exception.
    ("raise RuntimeError('stop here')", 60, "RuntimeError stop here"),
    # A handler that returns lets the batch run to its end with every result.
    ("print('handled')", 1.5, "handled\ncompleted True"),
])
def test_signal_handlers_run_while_a_batch_waits(handler, seconds, expect):
    # The batch is sized from one sample's time to last about `seconds`, well
    # past the signal at 0.3 s.
    out = child(prelude=SLOW_BATCH, body=f"""
    def handler(signum, frame):
        {handler}
    start = time.monotonic()
    slow.apply(images[0])
    n = min(len(images), max(8, int(2 * {seconds} / (time.monotonic() - start))))
    signal.signal(signal.SIGUSR1, handler)
    signal_after(0.3, signal.SIGUSR1)
    try:
        got = slow.apply_batch(images[:n], seed=3, num_threads=2)
        print("completed", len(got) == n)
    except RuntimeError as e:
        print("RuntimeError", e)
    """)
    assert out.strip() == expect


# ---- running out of memory ---------------------------------------------------------------

# Every sample's output is 108 MB (3000 x 3000 x 3 float32): under a 3 GiB limit
# some samples of a batch of 40 get their output and one cannot.
BIG_OUTPUTS = PRELUDE + """
limit_address_space(3)
big = pipeline([{"type": "Resize", "height": 3000, "width": 3000, "p": 1.0}])
images = [np.zeros((8, 8, 3), np.float32)] * 40
"""


def test_memory_error_names_the_size_and_the_sample():
    out = child(prelude=BIG_OUTPUTS, body="""
    for call in (lambda: big.apply_batch(images, seed=1, num_threads=4),
                 lambda: pipeline([{"type": "Resize", "height": 20000, "width": 20000, "p": 1.0}]).apply(images[0])):
        try:
            call()
            print("no error")
        except MemoryError as e:
            print(e)
    """)
    batch, single = out.strip().split("\n")
    assert batch.startswith("cannot allocate 108000000 bytes for sample "), out
    assert single == "cannot allocate 4800000000 bytes", out


def test_memory_is_handed_back_after_a_failed_batch():
    # The samples' outputs freed after the failure wait in the allocator of the
    # worker that made each; unless every worker hands them back, the process
    # keeps gigabytes of address space and cannot allocate much afterwards.
    out = child(prelude=BIG_OUTPUTS, body="""
    pipeline([]).apply_batch(images[:8], num_threads=4)  # the pool and its threads exist
    before = vm_size_mib()
    for attempt in range(2):
        try:
            big.apply_batch(images, seed=1, num_threads=4)
            print("no error")
        except MemoryError:
            pass
        print(vm_size_mib() - before)
    # NumPy can have most of the limit back; a smaller batch runs on the same pool.
    spare = np.ones(1 << 30, np.uint8)
    del spare
    print(len(big.apply_batch(images[:3], seed=1, num_threads=4)))
    """)
    *growth, done = out.split()
    assert all(int(g) < 256 for g in growth), out
    assert done == "3"

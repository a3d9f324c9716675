"""Pipelines in forked worker processes: a stream seeded from entropy is seeded
again in every child, a stream from an explicit seed goes on there unchanged.

Each case runs in a new interpreter (see `run_python`), so that the forks copy
a small process without the test runner's threads.
"""

import textwrap

import pytest

from conftest import run_python

# `in_child(fn)` runs fn in a forked child and returns its result.
PRELUDE = """
import json, os, pickle
import numpy as np
from kelvo import _kelvo as K

SPEC = json.dumps({"transforms": [
    {"type": "RandomCrop", "height": 6, "width": 7, "p": 1.0},
    {"type": "HorizontalFlip", "p": 0.5},
    {"type": "CoarseDropout", "num_holes_range": [1, 3], "p": 1.0},
]})
# Crops at 15,000 places and holes in random places: two records practically never agree.
IMAGE = (np.arange(128 * 128 * 3) % 251).astype(np.uint8).reshape(128, 128, 3)

def in_child(fn):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            data = pickle.dumps(fn())
            code = 0
        except BaseException as e:
            data, code = pickle.dumps(repr(e)), 1
        with os.fdopen(w, "wb") as f:
            f.write(data)
        os._exit(code)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        data = f.read()
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, pickle.loads(data)
    return pickle.loads(data)

def distinct(values):
    return len(set(values)) == len(values)
"""

CASES = {
    "entropy": """
        p = K._Pipeline(SPEC)
        children = [in_child(p.next_seed) for _ in range(4)]
        print(distinct(children + [p.next_seed()]))
    """,
    "explicit seed": """
        p = K._Pipeline(SPEC, 5)
        ref = K._Pipeline(SPEC, 5)
        p.next_seed(), ref.next_seed()
        want = ref.next_seed()
        children = [in_child(p.next_seed) for _ in range(3)]
        print(children == [want] * 3 and p.next_seed() == want)
    """,
    "explicit seed, then set_seed(None)": """
        p = K._Pipeline(SPEC, 5)
        p.next_seed()
        p.set_seed(None)
        children = [in_child(p.next_seed) for _ in range(4)]
        print(distinct(children + [p.next_seed()]))
    """,
    "set_seed(None) inside a child": """
        p = K._Pipeline(SPEC, 5)
        def child():
            p.set_seed(None)
            return [in_child(p.next_seed) for _ in range(3)] + [p.next_seed()]
        print(distinct(in_child(child)))
    """,
    "child of a child, which drew first": """
        p = K._Pipeline(SPEC)
        def child():
            own = p.next_seed()
            return [own, in_child(p.next_seed), p.next_seed()]
        own, grandchild, own_next = in_child(child)
        print(distinct([own, own_next, grandchild, p.next_seed()]))
    """,
    "child of a child, which did not draw": """
        p = K._Pipeline(SPEC)
        def child():
            grandchild = in_child(p.next_seed)
            return [grandchild, p.next_seed()]
        print(distinct(in_child(child) + [p.next_seed()]))
    """,
    "apply_batch without a seed": """
        p = K._Pipeline(SPEC)
        batch = lambda: [(o[0].tobytes(), o[7]) for o in p.apply_batch([IMAGE] * 4, num_threads=2)]
        a, b = in_child(batch), in_child(batch)
        print(len(a) == len(b) == 4 and distinct([x[1] for x in a + b]) and [x[0] for x in a] != [x[0] for x in b])
    """,
    "apply without a seed": """
        p = K._Pipeline(SPEC)
        apply = lambda: p.apply(IMAGE, record=True)[6]
        print(distinct([in_child(apply), in_child(apply), apply()]))
    """,
}


@pytest.mark.parametrize("case", CASES)
def test_forked_children(case):
    out = run_python(PRELUDE + textwrap.dedent(CASES[case]))
    assert out.split() == ["True"]


def test_pool_of_four_workers_draws_sixteen_different_records():
    # The map sends one item at a time, so every worker applies several.
    out = run_python(PRELUDE + """
import multiprocessing as mp

PIPELINE = K._Pipeline(SPEC)

def augment(i):
    return PIPELINE.apply(IMAGE, record=True)[6]

if __name__ == "__main__":
    with mp.get_context("fork").Pool(4) as pool:
        records = pool.map(augment, range(16), chunksize=1)
    print(len(records), len(set(records)))
""")
    assert out.split() == ["16", "16"]


def test_pool_of_four_workers_continues_an_explicit_seed():
    out = run_python(PRELUDE + """
import multiprocessing as mp

PIPELINE = K._Pipeline(SPEC, 9)

def first_draw(i):
    return os.getpid(), PIPELINE.next_seed()

if __name__ == "__main__":
    want = K._Pipeline(SPEC, 9).next_seed()
    with mp.get_context("fork").Pool(4) as pool:
        draws = dict(reversed(pool.map(first_draw, range(16), chunksize=1)))
    print(set(draws.values()) == {want})
""")
    assert out.split() == ["True"]

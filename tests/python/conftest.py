"""Shared helpers of the binding tests."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kelvo import _kelvo as K

# Transforms whose draws depend on the seed: crops at random places, flips and
# quarter turns by chance, holes in random places (also cut into masks).
RANDOM_TRANSFORMS = [
    {"type": "RandomCrop", "height": 6, "width": 7, "pad_if_needed": True, "fill_mask": [3.0], "p": 0.9},
    {"type": "HorizontalFlip", "p": 0.5},
    {"type": "RandomRotate90", "p": 0.5},
    {"type": "CoarseDropout", "num_holes_range": [1, 3], "hole_height_range": [0.1, 0.4],
     "hole_width_range": [0.1, 0.4], "fill": [9.0], "fill_mask": [7.0], "p": 0.8},
]

BBOX_PARAMS = {"format": "pascal_voc"}
KEYPOINT_PARAMS = {"format": "xy", "remove_invisible": False}


def spec_json(transforms, p=1.0, bbox_params=None, keypoint_params=None):
    doc = {"transforms": list(transforms), "p": p}
    if bbox_params is not None:
        doc["bbox_params"] = bbox_params
    if keypoint_params is not None:
        doc["keypoint_params"] = keypoint_params
    return json.dumps(doc)


def make_pipeline(transforms=(), seed=0, **kw):
    return K._Pipeline(spec_json(transforms, **kw), seed)


@pytest.fixture
def random_pipeline():
    """A pipeline with random draws, boxes and keypoints (xy, kept when outside)."""
    return make_pipeline(RANDOM_TRANSFORMS, seed=11, bbox_params=BBOX_PARAMS, keypoint_params=KEYPOINT_PARAMS)


def sample(h=9, w=10, c=3, dtype=np.uint8, seed=0):
    """A small image with one int32 mask, one float32 extra image, boxes and keypoints."""
    rng = np.random.default_rng(seed)
    image = rng.integers(0, 255, (h, w, c)).astype(dtype)
    mask = rng.integers(0, 5, (h, w, 1)).astype(np.int32)
    extra = rng.random((h, w, 2), dtype=np.float32)
    boxes = np.array([[1.0, 1.0, 5.0, 6.0], [2.0, 0.0, 9.0, 8.0]])
    keypoints = np.array([[1.5, 2.5], [8.0, 7.0], [4.0, 4.0]])
    return image, mask, extra, boxes, keypoints


def assert_same_result(a, b):
    """Two 9-tuples of apply are equal element by element, arrays with their dtypes."""
    assert len(a) == len(b) == 9
    for i in (0, 2, 4):
        assert a[i].dtype == b[i].dtype and a[i].shape == b[i].shape, i
        np.testing.assert_array_equal(a[i], b[i])
    for i in (1, 8):
        assert len(a[i]) == len(b[i])
        for x, y in zip(a[i], b[i]):
            assert x.dtype == y.dtype
            np.testing.assert_array_equal(x, y)
    assert a[3] == b[3] and a[5] == b[5] and a[6] == b[6] and a[7] == b[7]


def run_python(code, timeout=300):
    """Runs `code` in a new interpreter; returns its standard output, failing on a non-zero exit."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=timeout)
    assert out.returncode == 0, out.stdout + out.stderr
    return out.stdout


def run_script(script, force_scalar):
    """stdout of `script` in a fresh interpreter, with KELVO_FORCE_SCALAR=1 or unset."""
    env = dict(os.environ)
    env.pop("KELVO_FORCE_SCALAR", None)
    if force_scalar:
        env["KELVO_FORCE_SCALAR"] = "1"
    return subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True, text=True).stdout


GEOMETRY_SCRIPT = r"""
import json, sys, numpy as np
from kelvo import _kelvo as K
h, w, dtypes, transforms, seeds = json.loads(ARGS)
rng = np.random.default_rng(5)
out = []
for c in (1, 3, 4):
    for dtype in dtypes:
        img = rng.integers(0, 256, size=(h, w, c), dtype=np.uint8).astype(dtype)
        for interp in ["nearest", "linear"]:
            for border in ["constant", "reflect101", "wrap"]:
                for t in transforms:
                    spec = json.dumps({"transforms": [dict(t, interpolation=interp, border_mode=border, p=1.0)]})
                    p = K._Pipeline(spec, 0)
                    out.extend(p.apply(img, seed=s)[0].tobytes().hex() for s in range(seeds))
sys.stdout.write("\n".join(out))
"""


def geometry_outputs(transforms, h, w, dtypes=("uint8",), seeds=3, force_scalar=False):
    """The output bytes, as text, of `transforms` applied one at a time to h x w
    images of 1, 3 and 4 channels of each dtype, under nearest and linear
    interpolation and three border modes, in a fresh interpreter with
    KELVO_FORCE_SCALAR=1 or unset."""
    args = json.dumps([h, w, list(dtypes), transforms, seeds])
    return run_script(GEOMETRY_SCRIPT.replace("ARGS", repr(args)), force_scalar)


def outputs_with_vector_code_on_and_off(script):
    """The standard output of `python -c script` with the hand-written vector
    code allowed and with KELVO_FORCE_SCALAR=1, as a pair."""
    return run_script(script, False), run_script(script, True)

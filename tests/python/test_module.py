"""The module, the class `_Pipeline`, argument binding and conversion, seeds,
`to_json` and `_validate_transform`."""

import json
import subprocess
import sys
import weakref

import numpy as np
import pytest

from kelvo import _kelvo as K
from conftest import make_pipeline, spec_json


def raised(fn, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        fn(*args, **kwargs)
    return info.value


# ---- module and class -------------------------------------------------------------------


def test_module_contents():
    assert K.__all__ == ["_Pipeline", "_validate_transform", "__version__"]
    assert K.__version__ == "0.1.0"
    assert K.__doc__ == ""
    assert K._validate_transform.__module__ == "kelvo._kelvo"


def test_class_properties():
    assert K._Pipeline.__module__ == "kelvo._kelvo"
    assert K._Pipeline.__text_signature__ == "(spec_json, seed=None)"
    assert K._Pipeline.__doc__ == "Low-level pipeline. Use `kelvo.Compose` instead."
    methods = [name for name, v in vars(K._Pipeline).items() if callable(v) and not name.startswith("__")]
    assert methods == ["set_seed", "next_seed", "to_json", "apply", "apply_batch"]
    assert K._Pipeline.set_seed.__text_signature__ == "($self, seed=None)"
    assert K._Pipeline.apply.__text_signature__.startswith("($self, image, masks=..., bboxes=None")
    assert K._Pipeline.apply_batch.__text_signature__ == (
        "($self, images, masks=None, bboxes=None, keypoints=None, seed=None, num_threads=None, "
        "record=False, extra_images=None)")
    assert K._validate_transform.__text_signature__ == "(spec_json)"
    assert K._validate_transform.__doc__.startswith("Validate one transform's spec (JSON")

    with pytest.raises(TypeError):
        class Sub(K._Pipeline):
            pass
    p = make_pipeline()
    assert not hasattr(p, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(p)
    with pytest.raises(AttributeError):
        p.anything = 1


@pytest.mark.parametrize("first", ["kelvo._kelvo", "numpy"])
def test_import_order_does_not_matter(first):
    # The module must not capture the C++ runtime's allocation calls when it is
    # the first to load the runtime (other extensions then free that memory).
    code = (
        f"import {first}\n"
        "import numpy as np, cv2\n"
        "from kelvo import _kelvo as K\n"
        "p = K._Pipeline('{\"transforms\": [{\"type\": \"HorizontalFlip\", \"p\": 1.0}]}', 0)\n"
        "img = np.arange(48, dtype=np.uint8).reshape(4, 4, 3)\n"
        "assert (p.apply(img, seed=1)[0] == cv2.flip(img, 1)).all()\n"
        "print('ok')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0 and out.stdout.strip() == "ok", out.stderr


def test_sub_interpreter_import_is_refused():
    code = (
        "import _xxsubinterpreters as s\n"
        "i = s.create()\n"
        "try:\n"
        "    s.run_string(i, 'import kelvo._kelvo')\n"
        "except Exception as e:\n"
        "    print('refused:', e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert "refused:" in out.stdout
    assert "does not support sub-interpreters" in out.stdout


# ---- argument binding ----------------------------------------------------------------------

P = make_pipeline()
SPEC = spec_json([])

BINDING_ERRORS = [
    (K._Pipeline, (), {}, "_Pipeline.__new__() missing 1 required positional argument: 'spec_json'"),
    (K._Pipeline, (SPEC, 1, 2), {}, "_Pipeline.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (K._Pipeline, (SPEC,), {"sed": 1}, "_Pipeline.__new__() got an unexpected keyword argument 'sed'"),
    (K._Pipeline, (SPEC,), {"spec_json": SPEC}, "_Pipeline.__new__() got multiple values for argument 'spec_json'"),
    (K._validate_transform, ("{}", 1), {}, "_validate_transform() takes 1 positional arguments but 2 were given"),
    (K._validate_transform, (), {}, "_validate_transform() missing 1 required positional argument: 'spec_json'"),
    (P.set_seed, (1, 2), {}, "_Pipeline.set_seed() takes from 0 to 1 positional arguments but 2 were given"),
    (P.apply, (), {"seed": 1}, "_Pipeline.apply() missing 1 required positional argument: 'image'"),
    (P.apply, (None,) * 8, {}, "_Pipeline.apply() takes from 1 to 7 positional arguments but 8 were given"),
    (P.apply, (np.zeros((2, 2, 1), np.uint8),), {"image": 1},
     "_Pipeline.apply() got multiple values for argument 'image'"),
    (P.apply_batch, ([],), {"threads": 2}, "_Pipeline.apply_batch() got an unexpected keyword argument 'threads'"),
    (P.apply_batch, (None,) * 9, {}, "_Pipeline.apply_batch() takes from 1 to 8 positional arguments but 9 were given"),
]


@pytest.mark.parametrize("fn,args,kwargs,text", BINDING_ERRORS)
def test_binding_errors(fn, args, kwargs, text):
    e = raised(fn, *args, **kwargs)
    assert type(e) is TypeError
    assert str(e) == text
    assert not getattr(e, "__notes__", None)


def test_keywords_for_every_parameter():
    p = K._Pipeline(spec_json=SPEC, seed=3)
    q = K._Pipeline(SPEC, 3)
    assert p.next_seed() == q.next_seed()
    K._validate_transform(spec_json='{"type": "HorizontalFlip"}')
    p.set_seed(seed=5)


# ---- conversions ----------------------------------------------------------------------------------

SEED_ERRORS = [
    (-1, OverflowError),
    (2**64, OverflowError),
    (1.5, TypeError),
    ("1", TypeError),
    (np.float64(2.0), TypeError),
]


@pytest.mark.parametrize("seed,exc", SEED_ERRORS)
def test_bad_seed_raises_with_note(seed, exc):
    for fn in (lambda: K._Pipeline(SPEC, seed), lambda: P.set_seed(seed),
               lambda: P.apply(np.zeros((2, 2, 1), np.uint8), seed=seed), lambda: P.apply_batch([], seed=seed)):
        e = raised(fn)
        assert type(e) is exc
        assert e.__notes__ == ["while processing 'seed'"]


@pytest.mark.parametrize("seed,same_as", [(0, 0), (2**64 - 1, 2**64 - 1), (True, 1), (False, 0),
                                          (np.uint64(7), 7), (np.int16(3), 3)])
def test_accepted_seeds(seed, same_as):
    assert K._Pipeline(SPEC, seed).next_seed() == K._Pipeline(SPEC, same_as).next_seed()


def test_text_argument():
    e = raised(K._Pipeline, b"{}")
    assert type(e) is TypeError and str(e) == "'bytes' object is not an instance of 'str'"
    assert e.__notes__ == ["while processing 'spec_json'"]
    e = raised(K._Pipeline, None)
    assert str(e) == "'None' is not an instance of 'str'"
    e = raised(K._validate_transform, b'{"type": "HorizontalFlip"}')
    assert type(e) is TypeError and "'str'" in str(e)
    e = raised(K._Pipeline, "\ud800")
    assert type(e) is UnicodeEncodeError and e.__notes__ == ["while processing 'spec_json'"]

    class S(str):
        pass

    K._Pipeline(S(SPEC))


# ---- construction, seeds, to_json ------------------------------------------------------------------


def test_construction_errors():
    e = raised(K._Pipeline, '{"transforms": [{"type": "Nope"}]}')
    assert type(e) is ValueError and str(e).startswith("invalid parameter: bad pipeline spec: unknown variant `Nope`")
    e = raised(K._Pipeline, "[")
    assert str(e).startswith("invalid parameter: bad pipeline spec: ") and " at line 1 column " in str(e)
    e = raised(K._Pipeline, spec_json([{"type": "HorizontalFlip", "p": 2.0}]))
    assert type(e) is ValueError and str(e) == "invalid parameter: HorizontalFlip.p must be in [0, 1], got 2"


def test_seed_stream():
    a, b = make_pipeline(seed=42), make_pipeline(seed=42)
    seq = [a.next_seed() for _ in range(5)]
    assert seq == [b.next_seed() for _ in range(5)]
    assert all(isinstance(s, int) and 0 <= s < 2**64 for s in seq)
    # After set_seed(v) the stream is that of a new pipeline built with v.
    c = make_pipeline(seed=9)
    a.set_seed(9)
    assert [a.next_seed() for _ in range(4)] == [c.next_seed() for _ in range(4)]
    # A failed conversion does not reseed.
    e, f = make_pipeline(seed=5), make_pipeline(seed=5)
    with pytest.raises(OverflowError):
        e.set_seed(-1)
    assert e.next_seed() == f.next_seed()
    # Without a value: from entropy (two reseeds agree with probability 2**-64).
    e.set_seed()
    x = e.next_seed()
    e.set_seed(None)
    assert e.next_seed() != x


@pytest.mark.parametrize("kp,columns", [(None, 2), ({"format": "xy"}, 2), ({"format": "yx"}, 2),
                                        ({"format": "xya"}, 3), ({"format": "xys"}, 3),
                                        ({"format": "xyas"}, 4), ({"format": "xysa"}, 4)])
def test_keypoint_columns(kp, columns):
    p = make_pipeline(keypoint_params=kp)
    out = p.apply(np.zeros((3, 3, 1), np.uint8))
    assert out[4].shape == (0, columns) and out[4].dtype == np.float64


def test_to_json_round_trip():
    p = make_pipeline([{"type": "HorizontalFlip", "p": 0.5}], p=0.25, bbox_params={"format": "coco"})
    text = p.to_json()
    doc = json.loads(text)
    assert list(doc) == ["transforms", "p", "bbox_params", "keypoint_params"]
    assert doc["p"] == 0.25 and doc["keypoint_params"] is None
    assert " " not in text
    assert K._Pipeline(text).to_json() == text


# ---- _validate_transform -----------------------------------------------------------------------------


@pytest.mark.parametrize("text", ['{"type": "HorizontalFlip"}', '["VerticalFlip", 0.5]',
                                  '{"type": "Resize", "height": 4, "width": 5} \t\r\n'])
def test_validate_transform_accepts(text):
    assert K._validate_transform(text) is None


@pytest.mark.parametrize("text,start", [
    ('{"type": "HorizontalFlip"} x', "invalid transform parameters: trailing characters at line 1 column 28"),
    ('{"type": "HorizontalFlip"}{}', "invalid transform parameters: trailing characters at line 1 column 27"),
    ('{"type": "Nope"}', "invalid transform parameters: unknown variant `Nope`"),
    ("", "invalid transform parameters: "),
    ('{"type": "HorizontalFlip", "p": 1.5}', "invalid parameter: HorizontalFlip.p must be in [0, 1], got 1.5"),
])
def test_validate_transform_refuses(text, start):
    e = raised(K._validate_transform, text)
    assert type(e) is ValueError
    assert str(e).startswith(start)


def test_import_again_gives_the_same_contents():
    import importlib

    saved = sys.modules.pop("kelvo._kelvo")
    try:
        again = importlib.import_module("kelvo._kelvo")
        assert again is not saved
        assert again.__all__ == ["_Pipeline", "_validate_transform", "__version__"]
        assert again._Pipeline is saved._Pipeline  # the class object is made once
        assert again._Pipeline(SPEC, 1).next_seed() == saved._Pipeline(SPEC, 1).next_seed()
    finally:
        sys.modules["kelvo._kelvo"] = saved

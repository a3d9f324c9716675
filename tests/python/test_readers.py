"""The readers of all 30 transforms as Python reaches them: through
`_Pipeline(...).to_json()` and `_validate_transform`."""

import json

import pytest

from kelvo import _kelvo as K

# One valid transform of every type with its keys away from their defaults,
# and the same values in array form.
EVERY_TRANSFORM = [
    ({"type": "Compose", "transforms": [{"type": "HorizontalFlip", "p": 0.25}], "p": 0.3},
     ["Compose", [[4, 0.25]], 0.3]),
    ({"type": "OneOf", "transforms": [{"type": "Transpose", "p": 1.0}], "p": 0.9},
     ["OneOf", [{"type": 6, "p": 1}], 0.9]),
    ({"type": "SomeOf", "transforms": [{"type": "VerticalFlip", "p": 0.1}], "n": 2, "replace": True, "p": 0.6},
     ["SomeOf", [["VerticalFlip", 0.1]], 2, True, 0.6]),
    ({"type": "Sequential", "transforms": [], "p": 1.0}, ["Sequential", [], 1]),
    ({"type": "HorizontalFlip", "p": 1.0}, ["HorizontalFlip", 1]),
    ({"type": "VerticalFlip", "p": 0.125}, ["VerticalFlip", 0.125]),
    ({"type": "Transpose", "p": 0.0}, ["Transpose", 0]),
    ({"type": "RandomRotate90", "p": 0.5}, ["RandomRotate90", 0.5]),
    ({"type": "RandomCrop", "height": 65, "width": 33, "pad_if_needed": True, "pad_position": "top_left",
      "border_mode": "reflect", "fill": [1.0, 2.0, 3.0], "fill_mask": [7.0], "p": 0.5},
     ["RandomCrop", 65, 33, True, "top_left", "reflect", [1, 2, 3], 7, 0.5]),
    ({"type": "CenterCrop", "height": 5, "width": 7, "pad_if_needed": True, "pad_position": "random",
      "border_mode": "wrap", "fill": [255.0], "fill_mask": [1.0, 2.0], "p": 0.75},
     ["CenterCrop", 5, 7, True, "random", "wrap", 255, [1, 2], 0.75]),
    ({"type": "RandomResizedCrop", "height": 224, "width": 192, "scale": [0.5, 0.9], "ratio": [0.5, 2.0],
      "interpolation": "lanczos", "mask_interpolation": "linear", "p": 0.25},
     ["RandomResizedCrop", 224, 192, [0.5, 0.9], [0.5, 2], "lanczos", "linear", 0.25]),
    ({"type": "Resize", "height": 11, "width": 20, "interpolation": "area", "mask_interpolation": "cubic",
      "p": 0.5},
     ["Resize", 11, 20, {"area": None}, "cubic", 0.5]),
    ({"type": "LongestMaxSize", "max_size": [256, 512], "interpolation": "nearest",
      "mask_interpolation": "linear", "p": 0.5},
     ["LongestMaxSize", [256, 512], "nearest", "linear", 0.5]),
    ({"type": "SmallestMaxSize", "max_size": [300], "interpolation": "cubic", "mask_interpolation": "lanczos",
      "p": 0.0},
     ["SmallestMaxSize", 300, "cubic", "lanczos", 0]),
    ({"type": "PadIfNeeded", "min_height": 100, "min_width": 120, "pad_height_divisor": 8,
      "pad_width_divisor": 32, "position": "bottom_right", "border_mode": "reflect101", "fill": [9.0],
      "fill_mask": [3.0], "p": 0.5},
     ["PadIfNeeded", 100, 120, 8, 32, "bottom_right", "reflect_101", 9, 3.0, 0.5]),
    ({"type": "Rotate", "limit": [-30.0, 30.0], "interpolation": "cubic", "mask_interpolation": "linear",
      "border_mode": "replicate", "fill": [1.0, 2.0], "fill_mask": [4.0], "rotate_method": "ellipse",
      "fit_output": False, "crop_border": True, "p": 1.0},
     ["Rotate", [-30, 30], "cubic", "linear", "replicate", [1, 2], 4, "ellipse", False, True, 1]),
    ({"type": "Affine", "scale_x": [0.9, 1.1], "scale_y": [0.8, 1.2], "keep_ratio": True,
      "balanced_scale": True, "translate_x": [-0.1, 0.1], "translate_y": [-0.2, 0.2], "translate_px": False,
      "rotate": [-10.0, 10.0], "shear_x": [-5.0, 5.0], "shear_y": [-3.0, 3.0], "interpolation": "nearest",
      "mask_interpolation": "cubic", "border_mode": "wrap", "fill": [128.0], "fill_mask": [2.0],
      "rotate_method": "ellipse", "fit_output": True, "p": 0.25},
     ["Affine", [0.9, 1.1], [0.8, 1.2], True, True, [-0.1, 0.1], [-0.2, 0.2], False, [-10, 10], [-5, 5],
      [-3, 3], "nearest", "cubic", "wrap", 128, [2], "ellipse", True, 0.25]),
    ({"type": "ShiftScaleRotate", "shift_limit_x": [-0.1, 0.1], "shift_limit_y": [0.0, 0.2],
      "scale_limit": [0.5, 1.5], "rotate_limit": [-30.0, 30.0], "interpolation": "area",
      "mask_interpolation": "linear", "border_mode": "reflect", "fill": [5.0], "fill_mask": [6.0],
      "rotate_method": "ellipse", "p": 0.75},
     ["ShiftScaleRotate", [-0.1, 0.1], [0, 0.2], [0.5, 1.5], [-30, 30], "area", "linear", "reflect", 5, 6,
      "ellipse", 0.75]),
    ({"type": "Perspective", "scale": [0.1, 0.2], "keep_size": False, "fit_output": True,
      "interpolation": "cubic", "mask_interpolation": "linear", "border_mode": "replicate", "fill": [1.0],
      "fill_mask": [2.0], "p": 1.0},
     ["Perspective", [0.1, 0.2], False, True, "cubic", "linear", "replicate", 1, 2, 1]),
    ({"type": "ElasticTransform", "alpha": 2.0, "sigma": 30.0, "interpolation": "nearest",
      "mask_interpolation": "linear", "approximate": True, "same_dxdy": True, "noise_distribution": "uniform",
      "border_mode": "reflect101", "fill": [10.0, 20.0], "fill_mask": [1.0], "p": 0.25},
     ["ElasticTransform", 2, 30, "nearest", "linear", True, True, "uniform", "reflect101", [10, 20], 1, 0.25]),
    ({"type": "ColorJitter", "brightness": [0.5, 1.5], "contrast": [0.6, 1.4], "saturation": [0.7, 1.3],
      "hue": [-0.1, 0.1], "p": 1.0},
     ["ColorJitter", [0.5, 1.5], [0.6, 1.4], [0.7, 1.3], [-0.1, 0.1], 1]),
    ({"type": "RandomBrightnessContrast", "brightness_limit": [-0.1, 0.1], "contrast_limit": [-0.3, 0.3],
      "brightness_by_max": False, "ensure_safe_range": True, "p": 0.75},
     ["RandomBrightnessContrast", [-0.1, 0.1], [-0.3, 0.3], False, True, 0.75]),
    ({"type": "HueSaturationValue", "hue_shift_limit": [-10.0, 10.0], "sat_shift_limit": [-15.0, 15.0],
      "val_shift_limit": [-5.0, 5.0], "p": 1.0},
     ["HueSaturationValue", [-10, 10], [-15, 15], [-5, 5], 1]),
    ({"type": "RandomGamma", "gamma_limit": [85.0, 95.0], "p": 1.0}, ["RandomGamma", [85, 95], 1]),
    ({"type": "CLAHE", "clip_limit": [2.0, 3.0], "tile_grid_size": [4, 16], "p": 1.0},
     ["CLAHE", [2, 3], [4, 16], 1]),
    ({"type": "GaussNoise", "std_range": [0.1, 0.3], "mean_range": [-0.1, 0.1], "per_channel": False,
      "noise_scale_factor": 0.5, "p": 1.0},
     ["GaussNoise", [0.1, 0.3], [-0.1, 0.1], False, 0.5, 1]),
    ({"type": "ToGray", "num_output_channels": 1, "method": "max", "p": 1.0}, ["ToGray", 1, {"max": None}, 1]),
    ({"type": "CoarseDropout", "num_holes_range": [3, 8], "hole_height_range": [0.2, 0.3],
      "hole_width_range": [8.0, 16.0], "fill": "random", "fill_mask": [255.0], "bbox_handling": "visibility",
      "keypoint_handling": "remove", "p": 1.0},
     ["CoarseDropout", [3, 8], [0.2, 0.3], [8, 16], "random", 255, "visibility", "remove", 1]),
    ({"type": "Normalize", "mean": [0.5], "std": [0.25], "max_pixel_value": 1.0,
      "normalization": "min_max_per_channel", "p": 0.5},
     ["Normalize", [0.5], [0.25], 1, "min_max_per_channel", 0.5]),
    ({"type": "GaussianBlur", "blur_limit": [3, 7], "sigma_limit": [0.1, 2.0], "p": 1.0},
     ["GaussianBlur", [3, 7], [0.1, 2], 1]),
]


def written(transforms):
    return K._Pipeline(json.dumps({"transforms": transforms})).to_json()


def test_every_transform_reads_and_writes_back():
    assert len({o["type"] for o, _ in EVERY_TRANSFORM}) == 30
    objects = [o for o, _ in EVERY_TRANSFORM]
    arrays = [a for _, a in EVERY_TRANSFORM]
    text = written(objects)
    # The written transforms are the objects given, key for key and in order.
    assert json.loads(text)["transforms"] == objects
    assert [list(t) for t in json.loads(text)["transforms"]] == [list(o) for o in objects]
    # The array forms read to the same description, and the written text reads back to itself.
    assert written(arrays) == text
    assert K._Pipeline(text).to_json() == text
    for o, a in EVERY_TRANSFORM:
        assert K._validate_transform(json.dumps(o)) is None
        assert K._validate_transform(json.dumps(a)) is None


@pytest.mark.parametrize("spec, message", [
    ({"type": "Rotate", "fit_output": 1}, "invalid type: integer `1`, expected a boolean"),
    (["CLAHE", [1, 4], [8, 8], 0.5, 0], "invalid length 4, expected 3 elements in sequence"),
    (["RandomCrop", 256], "invalid length 1, expected struct variant Transform::RandomCrop with 8 elements"),
    ({"type": "CoarseDropout", "fill": None}, "data did not match any variant of untagged enum DropoutFill"),
    ({"type": "LongestMaxSize", "max_size": 12.5}, "data did not match any variant of untagged enum NV"),
    ({"type": "Normalize", "mean": 0.5}, "invalid type: floating point `0.5`, expected a sequence"),
    ({"type": "PadIfNeeded", "pad_height_divisor": 8.0}, "invalid type: floating point `8.0`, expected usize"),
])
def test_reader_errors_of_a_lone_transform(spec, message):
    with pytest.raises(ValueError) as e:
        K._validate_transform(json.dumps(spec))
    assert str(e.value) == "invalid transform parameters: " + message


# Values the readers take in form that validation then refuses, with the
# transform's name at the start of the message.
@pytest.mark.parametrize("spec, start", [
    ({"type": "PadIfNeeded", "pad_height_divisor": 0}, "PadIfNeeded: divisors must be > 0"),
    ({"type": "Rotate", "fit_output": True, "crop_border": True},
     "Rotate: fit_output and crop_border are mutually exclusive"),
    ({"type": "CoarseDropout", "fill": "noise"}, "CoarseDropout"),
    ({"type": "Normalize", "mean": []}, "Normalize"),
    ({"type": "LongestMaxSize", "max_size": []}, "LongestMaxSize"),
    ({"type": "ToGray", "num_output_channels": 0}, "ToGray"),
    ({"type": "GaussianBlur", "blur_limit": [7, 3]}, "GaussianBlur"),
])
def test_read_then_refused_by_validation(spec, start):
    with pytest.raises(ValueError) as e:
        K._validate_transform(json.dumps(spec))
    assert str(e.value).startswith("invalid parameter: " + start)

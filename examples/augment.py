"""Augment a synthetic sample with kelvo's native engine.

Builds a pipeline document from the transforms the engine can apply, makes a
small RGB image with a mask, boxes and keypoints, applies the pipeline once
(with records of what was applied) and once as a parallel batch, prints the
records and seeds, and writes the input and the outputs as PNG files into
examples/out/ (boxes and keypoints drawn on top). A gallery then applies every
transform alone, once, and writes one picture per transform.

Run with `make demo`, or `python examples/augment.py`.
"""

import json
import pathlib

import numpy as np
from PIL import Image, ImageDraw

from kelvo import _kelvo as K

OUT = pathlib.Path(__file__).resolve().parent / "out"

# Candidate transforms in pipeline order; the ones the engine cannot apply yet
# are left out (see `usable`).
CANDIDATES = [
    {"type": "RandomResizedCrop", "height": 160, "width": 160, "scale": [0.5, 1.0], "p": 1.0},
    {"type": "HorizontalFlip", "p": 0.5},
    {"type": "RandomRotate90", "p": 0.5},
    {"type": "Rotate", "limit": [-20, 20], "p": 0.5},
    {"type": "Affine", "scale_x": [0.9, 1.1], "keep_ratio": True, "shear_x": [-8, 8], "p": 0.4},
    {"type": "Perspective", "scale": [0.03, 0.08], "p": 0.3},
    {"type": "ElasticTransform", "alpha": 30, "sigma": 6, "p": 0.2},
    {"type": "ColorJitter", "p": 0.8},
    {"type": "RandomBrightnessContrast", "p": 0.5},
    {"type": "HueSaturationValue", "p": 0.5},
    {"type": "RandomGamma", "p": 0.3},
    {"type": "CLAHE", "p": 0.2},
    {"type": "GaussNoise", "std_range": [0.02, 0.08], "p": 0.3},
    {"type": "GaussianBlur", "sigma_limit": [0.3, 1.2], "p": 0.3},
    {"type": "CoarseDropout", "num_holes_range": [1, 4], "hole_height_range": [0.05, 0.15],
     "hole_width_range": [0.05, 0.15], "fill": [40, 40, 40], "p": 0.7},
    {"type": "PadIfNeeded", "min_height": 176, "min_width": 176, "border_mode": "reflect101", "p": 1.0},
]

# Every transform that is not a composition, alone and always applied, for the
# gallery.
GALLERY = [
    {"type": "HorizontalFlip"},
    {"type": "VerticalFlip"},
    {"type": "Transpose"},
    {"type": "RandomRotate90"},
    {"type": "RandomCrop", "height": 128, "width": 160},
    {"type": "CenterCrop", "height": 128, "width": 160},
    {"type": "RandomResizedCrop", "height": 160, "width": 160},
    {"type": "Resize", "height": 96, "width": 128, "interpolation": "area"},
    {"type": "LongestMaxSize", "max_size": 320, "interpolation": "cubic"},
    {"type": "SmallestMaxSize", "max_size": 128},
    {"type": "PadIfNeeded", "min_height": 240, "min_width": 300, "border_mode": "reflect101"},
    {"type": "Rotate", "limit": [25, 25], "border_mode": "reflect101"},
    {"type": "Affine", "scale_x": [0.8, 0.8], "keep_ratio": True, "rotate": [-15, -15], "shear_x": [12, 12],
     "translate_x": [0.05, 0.05], "fill": [30, 30, 30]},
    {"type": "ShiftScaleRotate", "border_mode": "replicate"},
    {"type": "Perspective", "scale": [0.08, 0.1], "fit_output": True},
    {"type": "ElasticTransform", "alpha": 60, "sigma": 8},
    {"type": "ColorJitter", "hue": [-0.2, 0.2]},
    {"type": "RandomBrightnessContrast", "brightness_limit": [0.2, 0.3]},
    {"type": "HueSaturationValue", "hue_shift_limit": [40, 40]},
    {"type": "RandomGamma", "gamma_limit": [50, 60]},
    {"type": "CLAHE", "clip_limit": [4, 4]},
    {"type": "GaussNoise", "std_range": [0.1, 0.1]},
    {"type": "ToGray"},
    {"type": "CoarseDropout", "num_holes_range": [4, 6], "fill": "random"},
    {"type": "Normalize"},
    {"type": "GaussianBlur", "sigma_limit": [2, 2]},
]

BBOX_PARAMS = {"format": "pascal_voc", "min_visibility": 0.2}
KEYPOINT_PARAMS = {"format": "xy", "remove_invisible": True}


def document(transforms):
    return json.dumps({"transforms": transforms, "p": 1.0, "bbox_params": BBOX_PARAMS,
                       "keypoint_params": KEYPOINT_PARAMS})


def usable(transform):
    """Whether the engine accepts and can apply this transform."""
    probe = dict(transform, p=1.0)
    try:
        K._validate_transform(json.dumps(probe))
        K._Pipeline(document([probe]), 0).apply(np.zeros((32, 32, 3), np.uint8), seed=0)
    except ValueError as e:
        print(f"  skipping {transform['type']}: {e}")
        return False
    return True


def synthetic_sample(h=192, w=256):
    """A gradient background with a disc and a square, their mask, boxes and corner keypoints."""
    y, x = np.mgrid[0:h, 0:w]
    image = np.stack([x * 255 // (w - 1), y * 255 // (h - 1), np.full_like(x, 96)], axis=-1).astype(np.uint8)
    mask = np.zeros((h, w, 1), np.uint8)
    disc = (x - 80) ** 2 + (y - 90) ** 2 <= 40**2
    image[disc] = (230, 60, 50)
    mask[disc] = 1
    square = (x >= 150) & (x < 220) & (y >= 40) & (y < 110)
    image[square] = (40, 200, 90)
    mask[square] = 2
    boxes = np.array([[40.0, 50.0, 120.0, 130.0], [150.0, 40.0, 220.0, 110.0]])
    keypoints = np.array([[150.0, 40.0], [219.0, 40.0], [219.0, 109.0], [150.0, 109.0], [80.0, 90.0]])
    return image, mask, boxes, keypoints


def save(name, image, boxes=(), keypoints=(), mask=None):
    OUT.mkdir(parents=True, exist_ok=True)
    if image.dtype != np.uint8:
        image = np.clip(image, 0, 255).astype(np.uint8)
    pic = Image.fromarray(np.ascontiguousarray(image[:, :, :3]))
    draw = ImageDraw.Draw(pic)
    for x0, y0, x1, y1 in boxes:
        draw.rectangle([x0, y0, x1 - 1, y1 - 1], outline=(255, 255, 0))
    for kx, ky in keypoints:
        draw.ellipse([kx - 2, ky - 2, kx + 2, ky + 2], fill=(0, 255, 255))
    pic.save(OUT / f"{name}.png")
    if mask is not None:
        Image.fromarray((mask[:, :, 0] * 100).astype(np.uint8)).save(OUT / f"{name}_mask.png")


def main():
    print("kelvo", K.__version__)
    transforms = [t for t in CANDIDATES if usable(t)]
    print("pipeline:", ", ".join(t["type"] for t in transforms))
    pipeline = K._Pipeline(document(transforms), seed=2024)

    image, mask, boxes, keypoints = synthetic_sample()
    save("input", image, boxes, keypoints, mask)

    out, masks, out_boxes, box_ids, out_kps, kp_ids, applied, seed, _ = pipeline.apply(
        image, [mask], boxes, keypoints, record=True)
    print(f"\napply: seed {seed}, image {image.shape} -> {out.shape}")
    print(f"  boxes kept {box_ids}, keypoints kept {kp_ids}")
    for record in json.loads(applied):
        print(f"  {record['name']}: {json.dumps(record['params'])}")
    save("single", out, out_boxes, out_kps, masks[0])

    n = 8
    images = [image] * n
    results = pipeline.apply_batch(images, masks=[[mask]] * n, bboxes=[boxes] * n, keypoints=[keypoints] * n,
                                   seed=7, record=True)
    print(f"\napply_batch: {n} samples, base seed 7")
    for i, (out, masks, out_boxes, _, out_kps, _, applied, seed, _) in enumerate(results):
        names = [r["name"] for r in json.loads(applied)]
        print(f"  sample {i}: seed {seed:#018x} shape {out.shape} applied {names}")
        save(f"batch_{i}", out, out_boxes, out_kps, masks[0])
    print("\ngallery: every transform alone")
    for t in GALLERY:
        t = dict(t, p=1.0)
        try:
            out, masks, out_boxes, _, out_kps, _, applied, _, _ = K._Pipeline(document([t]), seed=11).apply(
                image, [mask], boxes, keypoints, record=True)
        except ValueError as e:
            print(f"  skipping {t['type']}: {e}")
            continue
        if out.dtype != np.uint8:  # Normalize: back to a viewable range
            lo, hi = float(out.min()), float(out.max())
            out = (out - lo) * (255.0 / max(hi - lo, 1e-6))
        print(f"  {t['type']}: {out.shape} {json.loads(applied)[0]['params']}")
        save(f"gallery_{t['type']}", out, out_boxes, out_kps)
    print(f"\nwrote {len(list(OUT.glob('*.png')))} PNG files to {OUT}")


if __name__ == "__main__":
    main()

"""Remapping benchmark: Perspective and ElasticTransform (default parameters)
on uint8 RGB 512x512, against OpenCV with the equivalent maps.

Times, in one run and on the same input, one thread on both sides
(cv2.setNumThreads(1); kelvo applies one sample on the calling thread):
- kernel alone: kelvo's dispatch of one perspective warp and of one field
  remap (bench/remap_kernels, built by bench/build_kernels.sh) against
  cv2.warpPerspective with the same matrix and cv2.remap with the same
  displacements (INTER_LINEAR, constant border 0);
- the elastic field alone: kelvo's field of the default ElasticTransform
  against the same recipe in NumPy/OpenCV (41x41 gaussian noise per plane,
  normalised, cv2.GaussianBlur with 33 taps of sigma 4, scaled, cv2.resize
  linear to 512x512) and against the naive full-resolution recipe (512x512
  noise, cv2.GaussianBlur of sigma 50);
- the whole `apply` of a Perspective / ElasticTransform pipeline against the
  OpenCV route (matrix or field, then the warp), and Perspective on the same
  image as float32.
Each pair is timed interleaved (one call of each side per round) and the
minimum over the rounds is kept; ratio = kelvo / peer (below 1 is faster).
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import benchutil

REPEATS = int(os.environ.get("REPEATS", "40"))
H = W = 512


def interleaved_min(fns, repeats=REPEATS):
    """Minimum wall time in ms of each callable, calling them in turn every round."""
    for fn in fns:
        fn()
    best = [float("inf")] * len(fns)
    for _ in range(repeats):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            best[i] = min(best[i], (time.perf_counter() - t0) * 1e3)
    return best


def kernel_times(img, matrix):
    exe = benchutil.kernel_program("remap_kernels")
    with tempfile.TemporaryDirectory() as d:
        raw, field = os.path.join(d, "img.raw"), os.path.join(d, "field.raw")
        with open(raw, "wb") as f:
            f.write(np.ascontiguousarray(img).tobytes())
        out = subprocess.run([exe, raw, str(H), str(W), str(REPEATS), field] + [repr(v) for v in matrix],
                             check=True, capture_output=True, text=True).stdout
        planes = np.fromfile(field, dtype=np.float32).reshape(2, H, W)
    return {line.split()[0]: float(line.split()[1]) for line in out.splitlines()}, planes


def index_matrix(m):
    """The continuous-coordinate homography as OpenCV's pixel-index form."""
    shift = np.array([[1, 0, 0.5], [0, 1, 0.5], [0, 0, 1]])
    back = np.array([[1, 0, -0.5], [0, 1, -0.5], [0, 0, 1]])
    return back @ np.array(m, dtype=np.float64).reshape(3, 3) @ shift


def main():
    import cv2
    from kelvo import _kelvo as K

    cv2.setNumThreads(1)
    rng = np.random.default_rng(0)
    img = rng.integers(0, 256, size=(H, W, 3), dtype=np.uint8)
    persp = K._Pipeline(json.dumps({"transforms": [{"type": "Perspective", "p": 1.0}]}), 0)
    elastic = K._Pipeline(json.dumps({"transforms": [{"type": "ElasticTransform", "p": 1.0}]}), 0)
    matrix = json.loads(persp.apply(img, seed=1, record=True)[6])[0]["params"]["matrix"]
    m_idx = index_matrix(matrix)

    kern, planes = kernel_times(img, matrix)
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float32)
    map_x, map_y = xs + planes[0], ys + planes[1]

    def cv_persp():
        return cv2.warpPerspective(img, m_idx, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)

    def cv_remap(mx=map_x, my=map_y):
        return cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)

    nrng = np.random.default_rng(1)

    def cv_field_grid():
        noise = nrng.standard_normal((2, 41, 41)).astype(np.float32)
        noise /= np.abs(noise).max()
        out = []
        for p in noise:
            b = cv2.GaussianBlur(p, (33, 33), 4, borderType=cv2.BORDER_REPLICATE) * np.float32(0.08)
            out.append(cv2.resize(b, (W, H), interpolation=cv2.INTER_LINEAR))
        return out

    def cv_field_full():
        noise = nrng.standard_normal((2, H, W)).astype(np.float32)
        noise /= np.abs(noise).max()
        return [cv2.GaussianBlur(p, (0, 0), 50, borderType=cv2.BORDER_REPLICATE) for p in noise]

    def cv_elastic():
        dx, dy = cv_field_grid()
        return cv_remap(xs + dx, ys + dy)

    print(f"uint8 RGB {H}x{W}, one thread, {REPEATS} interleaved rounds, minima in ms; ratio = kelvo / peer")
    print(f"apply: {sys.modules['kelvo._kelvo'].__file__} (rebuild the module to time the current tree)")
    print(f"kernel alone (minimum of {REPEATS} in the kernel program, peer minimum):")
    c_p, c_r, c_fg, c_ff = interleaved_min([cv_persp, cv_remap, cv_field_grid, cv_field_full])
    for name, k, c, peer in [("perspective warp", kern["perspective"], c_p, "cv2.warpPerspective"),
                             ("field remap", kern["field_remap"], c_r, "cv2.remap"),
                             ("elastic field (grid)", kern["elastic_field"], c_fg, "NumPy+cv2 on the grid"),
                             ("elastic field (full)", kern["elastic_field"], c_ff, "NumPy+cv2 full size")]:
        print(f"  {name:<22}{k:9.3f}{c:9.3f}{k / c:8.2f}  vs {peer}")
    print("through apply (interleaved, minima):")
    a_p, c_p = interleaved_min([lambda: persp.apply(img, seed=1), cv_persp])
    a_e, c_e = interleaved_min([lambda: elastic.apply(img, seed=1), cv_elastic])
    print(f"  {'Perspective':<22}{a_p:9.3f}{c_p:9.3f}{a_p / c_p:8.2f}  vs cv2.warpPerspective")
    print(f"  {'ElasticTransform':<22}{a_e:9.3f}{c_e:9.3f}{a_e / c_e:8.2f}  vs grid field + cv2.remap")
    img_f = img.astype(np.float32) / np.float32(255)
    a_f, c_f = interleaved_min([lambda: persp.apply(img_f, seed=1),
                                lambda: cv2.warpPerspective(img_f, m_idx, (W, H), flags=cv2.INTER_LINEAR,
                                                            borderMode=cv2.BORDER_CONSTANT)])
    print(f"  {'Perspective float32':<22}{a_f:9.3f}{c_f:9.3f}{a_f / c_f:8.2f}  vs cv2.warpPerspective")
    sys.stdout.flush()


if __name__ == "__main__":
    main()

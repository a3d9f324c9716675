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
  image as float32 (its kernel alone too).
Each pair is timed interleaved (one call of each side per round) and the
minimum over the rounds is kept; ratio = kelvo / peer (below 1 is faster).

With KELVO_BASELINE (a directory holding an earlier build's `kelvo` package)
and KELVO_BASELINE_KERNELS (a directory holding that tree's remap_kernels),
the earlier build's kernels and the Perspective `apply` calls are timed beside
the current ones (kernel programs in alternating runs, `apply` in the same
interleaved rounds) and printed as "before" ratios against the same peer.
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


def kernel_times(img, matrix, exes, runs=3):
    """Per program, the minimum time of each case over `runs` alternating runs of
    the programs; and the field the first program wrote."""
    best = [{} for _ in exes]
    with tempfile.TemporaryDirectory() as d:
        raw, field = os.path.join(d, "img.raw"), os.path.join(d, "field.raw")
        with open(raw, "wb") as f:
            f.write(np.ascontiguousarray(img).tobytes())
        for _ in range(runs):
            for i, exe in enumerate(exes):
                out = subprocess.run([exe, raw, str(H), str(W), str(REPEATS), field if i == 0 else field + ".b"]
                                     + [repr(v) for v in matrix], check=True, capture_output=True, text=True).stdout
                for line in out.splitlines():
                    name, ms = line.split()[0], float(line.split()[1])
                    best[i][name] = min(best[i].get(name, float("inf")), ms)
        planes = np.fromfile(field, dtype=np.float32).reshape(2, H, W)
    return best, planes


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

    exes = [benchutil.kernel_program("remap_kernels")]
    base_exe = benchutil.baseline_program("remap_kernels")
    base_mod = benchutil.baseline_module()
    if base_exe:
        exes.append(base_exe)
    kerns, planes = kernel_times(img, matrix, exes)
    kern = kerns[0]
    bkern = kerns[1] if base_exe else None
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
    img_f = img.astype(np.float32) / np.float32(255)

    def cv_persp_f():
        return cv2.warpPerspective(img_f, m_idx, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)

    def before(k, c):
        return f"{k:9.3f}{k / c:8.2f}" if k is not None else ""

    print(f"kernel alone (minimum of {REPEATS} in the kernel program, peer minimum):"
          + ("  [ms ratio] then [before: ms ratio]" if base_exe else ""))
    c_p, c_pf, c_r, c_fg, c_ff = interleaved_min([cv_persp, cv_persp_f, cv_remap, cv_field_grid, cv_field_full])
    for name, case, c, peer in [("perspective warp", "perspective", c_p, "cv2.warpPerspective"),
                                ("perspective float32", "perspective_f32", c_pf, "cv2.warpPerspective"),
                                ("field remap", "field_remap", c_r, "cv2.remap"),
                                ("elastic field (grid)", "elastic_field", c_fg, "NumPy+cv2 on the grid"),
                                ("elastic field (full)", "elastic_field", c_ff, "NumPy+cv2 full size")]:
        k = kern[case]
        b = before(bkern.get(case), c) if bkern else ""
        print(f"  {name:<22}{k:9.3f}{c:9.3f}{k / c:8.2f}{b}  vs {peer}")
    print("through apply (interleaved, minima):" + ("  [ms ratio] then [before: ms ratio]" if base_mod else ""))
    bpersp = base_mod._Pipeline(json.dumps({"transforms": [{"type": "Perspective", "p": 1.0}]}), 0) if base_mod else None
    fns = [lambda: persp.apply(img, seed=1), cv_persp] + ([lambda: bpersp.apply(img, seed=1)] if bpersp else [])
    a_p, c_p, *b_p = interleaved_min(fns)
    a_e, c_e = interleaved_min([lambda: elastic.apply(img, seed=1), cv_elastic])
    fns = [lambda: persp.apply(img_f, seed=1), cv_persp_f] + ([lambda: bpersp.apply(img_f, seed=1)] if bpersp else [])
    a_f, c_f, *b_f = interleaved_min(fns)
    print(f"  {'Perspective':<22}{a_p:9.3f}{c_p:9.3f}{a_p / c_p:8.2f}{before(b_p[0], c_p) if b_p else ''}"
          "  vs cv2.warpPerspective")
    print(f"  {'ElasticTransform':<22}{a_e:9.3f}{c_e:9.3f}{a_e / c_e:8.2f}  vs grid field + cv2.remap")
    print(f"  {'Perspective float32':<22}{a_f:9.3f}{c_f:9.3f}{a_f / c_f:8.2f}{before(b_f[0], c_f) if b_f else ''}"
          "  vs cv2.warpPerspective")
    sys.stdout.flush()


if __name__ == "__main__":
    main()

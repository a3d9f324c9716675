// The geometry of the warping transforms (Rotate, Affine, ShiftScaleRotate,
// Perspective): enlarging an output to show the whole warped image, the
// largest upright rectangle inside a rotated one, and the scale draw of Affine.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "base/geometry.h"
#include "base/rng.h"

namespace kelvo::transforms {

// A forward matrix moved so that the whole warped h x w input lands in an
// output of h x w pixels (each at least 1) starting at the origin.
struct Fitted {
    Affine2 matrix;
    uint64_t h = 1;
    uint64_t w = 1;
};

// The four corners (0, 0), (w, 0), (0, h), (w, h) through `m` (NaN coordinates
// ignored); the output starts at floor(min + 1e-6) and ends at
// ceil(max - 1e-6), so that rounding noise of a turn adds no pixel row.
Fitted fit_affine(const Affine2& m, uint64_t h, uint64_t w);

// A forward homography of an h x w input onto an out_h x out_w output, moved
// so that the output starts at the corner of the box holding the whole output
// and the mapped input corners in front of the horizon (each coordinate
// clamped to [-2, 3] output sizes); the size is the box's, rounded half away
// from zero, at least 1.
struct FittedPerspective {
    std::array<double, 9> matrix;
    uint64_t h = 1;
    uint64_t w = 1;
};
FittedPerspective fit_perspective(const std::array<double, 9>& m, uint64_t h, uint64_t w, uint64_t out_h,
                                  uint64_t out_w);

// Width and height of the largest centred upright rectangle inside a w x h
// rectangle turned by `angle` radians, at most w and h (NaN gives the side).
std::pair<double, double> rotated_rect_with_max_area(double w, double h, double angle);

// A scale factor in [lo, hi]: with `balanced` and lo < 1 < hi, one draw picks
// the side of 1 (each with probability one half) and a second the value on
// it; otherwise one uniform draw.
double sample_scale(bool balanced, Rng& rng, double lo, double hi);

}  // namespace kelvo::transforms

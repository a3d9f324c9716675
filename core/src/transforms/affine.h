// The geometry of the affine warping transforms (Rotate, Affine,
// ShiftScaleRotate): enlarging an output to show the whole warped image, the
// largest upright rectangle inside a rotated one, and the scale draw of Affine.
#pragma once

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

// Width and height of the largest centred upright rectangle inside a w x h
// rectangle turned by `angle` radians, at most w and h (NaN gives the side).
std::pair<double, double> rotated_rect_with_max_area(double w, double h, double angle);

// A scale factor in [lo, hi]: with `balanced` and lo < 1 < hi, one draw picks
// the side of 1 (each with probability one half) and a second the value on
// it; otherwise one uniform draw.
double sample_scale(bool balanced, Rng& rng, double lo, double hi);

}  // namespace kelvo::transforms

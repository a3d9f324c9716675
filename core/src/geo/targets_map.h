// Moving boxes and keypoints through the forward point map of a geometric
// operation, in place.
//
// The generic drivers run a mapping body over every row, drop the rows it
// rejects and keep the order of the rest, compacting the list in the same
// pass. Every box mapping ends with the same clipping step and every keypoint
// mapping with the same drop-outside test. The affine mappers are these
// drivers with the affine bodies. Row indices never change; nothing fails and
// nothing is drawn.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/enums.h"
#include "base/geometry.h"
#include "base/numeric.h"
#include "sample/targets.h"

namespace kelvo::targets {

// New bounds of one box: x_min, y_min, x_max, y_max (any may be NaN or infinite).
using Bounds = std::array<double, 4>;

// Bounds that hold no point yet (+inf minima, -inf maxima); `widen` lowers the
// minima and raises the maxima to take in (x, y), a NaN coordinate leaving its
// axis alone. Bounds that took in nothing are not finite, so the box driver
// drops them.
inline Bounds empty_bounds() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, -inf, -inf};
}
inline void widen(Bounds& r, double x, double y) {
    r[0] = min_num(r[0], x);
    r[1] = min_num(r[1], y);
    r[2] = max_num(r[2], x);
    r[3] = max_num(r[3], y);
}

// Generic box driver. `body(const BBox&) -> Bounds`. For each box: non-finite
// bounds drop it; so does an unclipped area A0 <= 0; the bounds are clamped
// to [0, W] x [0, H]; a clipped area A1 <= 0 drops it; otherwise the box takes
// the clamped bounds and its visibility is multiplied by A1 / A0.
template <class Body>
void transform_boxes_with(std::vector<BBox>& boxes, uint64_t out_h, uint64_t out_w, Body&& body) {
    const double H = static_cast<double>(out_h), W = static_cast<double>(out_w);
    size_t keep = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        BBox b = boxes[i];
        const Bounds r = body(static_cast<const BBox&>(b));
        double x0 = r[0], y0 = r[1], x1 = r[2], y1 = r[3];
        if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) continue;
        const double a0 = std::max(x1 - x0, 0.0) * std::max(y1 - y0, 0.0);
        if (a0 <= 0.0) continue;
        x0 = std::min(std::max(x0, 0.0), W);
        x1 = std::min(std::max(x1, 0.0), W);
        y0 = std::min(std::max(y0, 0.0), H);
        y1 = std::min(std::max(y1, 0.0), H);
        const double a1 = std::max(x1 - x0, 0.0) * std::max(y1 - y0, 0.0);
        if (a1 <= 0.0) continue;
        b.x_min = x0;
        b.y_min = y0;
        b.x_max = x1;
        b.y_max = y1;
        b.visibility = (a1 / a0) * b.visibility;
        boxes[keep++] = b;
    }
    boxes.resize(keep);
}

// Generic keypoint driver. `body(Keypoint&) -> bool` maps the keypoint in place
// and answers keep (true) or reject; a rejected keypoint is removed whatever
// `drop_outside` says. With `drop_outside` a keypoint is kept only when
// 0 <= x < W and 0 <= y < H (a NaN position fails).
template <class Body>
void transform_keypoints_with(std::vector<Keypoint>& keypoints, uint64_t out_h, uint64_t out_w, bool drop_outside,
                              Body&& body) {
    const double H = static_cast<double>(out_h), W = static_cast<double>(out_w);
    size_t keep = 0;
    for (size_t i = 0; i < keypoints.size(); ++i) {
        Keypoint k = keypoints[i];
        if (!body(k)) continue;
        if (drop_outside && !(k.x >= 0.0 && k.y >= 0.0 && k.x < W && k.y < H)) continue;
        keypoints[keep++] = k;
    }
    keypoints.resize(keep);
}

// The affine box body. Axis-aligned maps (|m1| and |m3| below 1e-12) map two
// corners whatever the method; other maps take the bounding box of the four
// mapped corners (largest_box) or of the mapped inscribed ellipse (ellipse).
struct AffineBoxBody {
    Affine2 map;
    BboxMethod method = BboxMethod::LargestBox;
    bool axis_aligned = false;

    AffineBoxBody(const Affine2& m, BboxMethod meth)
        : map(m), method(meth), axis_aligned(std::fabs(m.m[1]) < 1e-12 && std::fabs(m.m[3]) < 1e-12) {}
    Bounds operator()(const BBox& b) const;
};

// The affine keypoint body: position through the map, the angle's direction
// through the linear part (result reduced into [0, 2π]), the scale times the
// longer of the linear part's two columns. Never rejects.
struct AffineKeypointBody {
    Affine2 map;
    double scale_factor = 1.0;

    explicit AffineKeypointBody(const Affine2& m);
    bool operator()(Keypoint& k) const;
};

// The keypoint rules every mapping shares, for a local linear map [m0 m1; m3 m4]:
// the direction (cos a, sin a) mapped and its atan2 reduced with the remainder
// modulo 2π (plus 2π when negative); and the scale factor, the larger of the
// two column lengths (a NaN second length gives the first).
double map_angle(double angle, double m0, double m1, double m3, double m4);
double scale_factor(double m0, double m1, double m3, double m4);

// The angle and scale of a keypoint through a local linear map (the Jacobian
// of a non-affine map at the keypoint): the angle by `map_angle`, the scale
// times the larger column length, a NaN length ignored.
void map_keypoint_linear(Keypoint& k, double m0, double m1, double m3, double m4);

// Boxes through an affine forward map onto an out_h x out_w image.
void transform_boxes(std::vector<BBox>& boxes, const Affine2& map, BboxMethod method, uint64_t out_h,
                     uint64_t out_w);
// Keypoints through an affine forward map onto an out_h x out_w image.
void transform_keypoints(std::vector<Keypoint>& keypoints, const Affine2& map, uint64_t out_h, uint64_t out_w,
                         bool drop_outside);

}  // namespace kelvo::targets

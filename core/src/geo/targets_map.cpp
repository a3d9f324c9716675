/*
 * Implements the affine bodies that the generic box and keypoint drivers in targets_map.h run,
 * plus the angle and scale rules that non-affine mappings share. transform_boxes and
 * transform_keypoints build a body from the Affine2 and hand it to a driver; the driver does the
 * clipping, dropping and compacting, while the body only computes new bounds or moves one
 * keypoint. map_angle and the column lengths are also used by map_keypoint_linear on a per-point
 * Jacobian.
 */
#include "geo/targets_map.h"

#include <cmath>
#include <limits>

#include "math/crmath.h"

namespace kelvo::targets {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// cr::sincos writes the sine into v first, so (u, v) is (cos a, sin a) pushed through the linear
// part. Example: angle 0 through the rotation [0 -1; 1 0] gives (0, 1), and atan2 gives π/2; a
// negative atan2 such as -π/2 is lifted to 3π/2.
double map_angle(double angle, double m0, double m1, double m3, double m4) {
    double v, u;
    cr::sincos(angle, &v, &u);
    double a = cr::atan2(m3 * u + m4 * v, m0 * u + m1 * v);
    a = std::fmod(a, kTwoPi);
    if (a < 0.0) a += kTwoPi;
    return a;
}

// Example: [2 0; 0 3] has column lengths 2 and 3, giving 3. A NaN first length fails the
// comparison and is returned as is.
double scale_factor(double m0, double m1, double m3, double m4) {
    const double first = cr::hypot(m0, m3), second = cr::hypot(m1, m4);
    if (second != second) return first;
    return first < second ? second : first;
}

// Takes its four entries per keypoint because a non-affine map has a different Jacobian at each
// point.
void map_keypoint_linear(Keypoint& k, double m0, double m1, double m3, double m4) {
    k.angle = map_angle(k.angle, m0, m1, m3, m4);
    k.scale = k.scale * max_num(cr::hypot(m0, m3), cr::hypot(m1, m4));
}

// The axis-aligned path maps only the two opposite corners; min/max re-sorts them when a diagonal
// entry is negative, as in a flip. Ellipse example: a 90° rotation of a box with hx = 2, hy = 1
// gives rx = hypot(0, 1) = 1 and ry = hypot(2, 0) = 2.
Bounds AffineBoxBody::operator()(const BBox& b) const {
    const double* m = map.m;
    if (axis_aligned) {
        const auto [ax, ay] = map.apply(b.x_min, b.y_min);
        const auto [bx, by] = map.apply(b.x_max, b.y_max);
        return {min_num(ax, bx), min_num(ay, by), max_num(ax, bx), max_num(ay, by)};
    }
    if (method == BboxMethod::Ellipse) {
        const double cx = (b.x_min + b.x_max) * 0.5, cy = (b.y_min + b.y_max) * 0.5;
        const double hx = (b.x_max - b.x_min) * 0.5, hy = (b.y_max - b.y_min) * 0.5;
        const double ccx = m[0] * cx + m[1] * cy + m[2];
        const double ccy = m[3] * cx + m[4] * cy + m[5];
        const double rx = cr::hypot(m[0] * hx, m[1] * hy);
        const double ry = cr::hypot(m[3] * hx, m[4] * hy);
        return {ccx - rx, ccy - ry, ccx + rx, ccy + ry};
    }
    const double xs[4] = {b.x_min, b.x_max, b.x_min, b.x_max};
    const double ys[4] = {b.y_min, b.y_min, b.y_max, b.y_max};
    // Corner order does not matter here, since only minima and maxima are kept.
    Bounds r{kInf, kInf, -kInf, -kInf};
    for (int i = 0; i < 4; ++i) {
        const auto [px, py] = map.apply(xs[i], ys[i]);
        r[0] = min_num(r[0], px);
        r[1] = min_num(r[1], py);
        r[2] = max_num(r[2], px);
        r[3] = max_num(r[3], py);
    }
    return r;
}

// The scale factor depends only on the linear part, so it is computed once and shared by every
// keypoint.
AffineKeypointBody::AffineKeypointBody(const Affine2& m)
    : map(m), scale_factor(targets::scale_factor(m.m[0], m.m[1], m.m[3], m.m[4])) {}

// Always returns true, so only the driver's drop_outside test can remove a keypoint.
bool AffineKeypointBody::operator()(Keypoint& k) const {
    const double* m = map.m;
    const auto [x, y] = map.apply(k.x, k.y);
    k.x = x;
    k.y = y;
    k.angle = map_angle(k.angle, m[0], m[1], m[3], m[4]);
    k.scale = k.scale * scale_factor;
    return true;
}

void transform_boxes(std::vector<BBox>& boxes, const Affine2& map, BboxMethod method, uint64_t out_h,
                     uint64_t out_w) {
    const AffineBoxBody body(map, method);
    transform_boxes_with(boxes, out_h, out_w, body);
}

void transform_keypoints(std::vector<Keypoint>& keypoints, const Affine2& map, uint64_t out_h, uint64_t out_w,
                         bool drop_outside) {
    const AffineKeypointBody body(map);
    transform_keypoints_with(keypoints, out_h, out_w, drop_outside, body);
}

}  // namespace kelvo::targets

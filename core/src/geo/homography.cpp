// Perspective maps of boxes and keypoints through the forward homography (the
// remap kernel's coordinate producer through the inverse one is
// ops::remap::homography_coords).
//
// A homography sends (x, y) to (U/w, V/w) with w = (m6 x + m7 y) + m8,
// U = (m0 x + m1 y) + m2 and V = (m3 x + m4 y) + m5. Points with w at or below
// ops::remap::kHorizon lie on or behind the horizon: they have no image.
#include <algorithm>
#include <cmath>

#include "geo/geo.h"
#include "base/numeric.h"
#include "geo/targets_map.h"
#include "ops/remap.h"

namespace kelvo::geo {

namespace {

using ops::remap::kHorizon;

using targets::Bounds;

double weight(const std::array<double, 9>& m, double x, double y) { return (m[6] * x + m[7] * y) + m[8]; }

}  // namespace

Bounds homography_box(const BBox& b, const std::array<double, 9>& m) {
    // The outline A B C D, clipped to the half-plane w >= thr: a corner in
    // front is projected, and an edge crossing thr adds its crossing point.
    const double px[4] = {b.x_min, b.x_max, b.x_max, b.x_min};
    const double py[4] = {b.y_min, b.y_min, b.y_max, b.y_max};
    double w[4];
    double wmax = 0.0;
    for (int k = 0; k < 4; ++k) {
        w[k] = weight(m, px[k], py[k]);
        wmax = max_num(wmax, std::fabs(w[k]));
    }
    const double thr = std::max(1e-6 * wmax, 1e-9);
    Bounds r = targets::empty_bounds();
    auto project = [&](double x, double y, double wr) {
        targets::widen(r, ((m[0] * x + m[1] * y) + m[2]) / wr, ((m[3] * x + m[4] * y) + m[5]) / wr);
    };
    for (int k = 0; k < 4; ++k) {
        const int q = (k + 1) & 3;
        const bool front_p = w[k] >= thr, front_q = w[q] >= thr;
        if (front_p && w[k] > kHorizon) project(px[k], py[k], w[k]);
        if (front_p != front_q) {
            const double t = (thr - w[k]) / (w[q] - w[k]);
            const double rx = px[k] + t * (px[q] - px[k]);
            const double ry = py[k] + t * (py[q] - py[k]);
            const double wr = weight(m, rx, ry);
            if (wr > kHorizon) project(rx, ry, wr);
        }
    }
    return r;
}

bool homography_keypoint(Keypoint& k, const std::array<double, 9>& m) {
    const double w = weight(m, k.x, k.y);
    if (w <= kHorizon) return false;
    const double U = (m[0] * k.x + m[1] * k.y) + m[2];
    const double V = (m[3] * k.x + m[4] * k.y) + m[5];
    const double w2 = w * w;
    const double j00 = (m[0] * w - U * m[6]) / w2, j01 = (m[1] * w - U * m[7]) / w2;
    const double j10 = (m[3] * w - V * m[6]) / w2, j11 = (m[4] * w - V * m[7]) / w2;
    k.x = U / w;
    k.y = V / w;
    targets::map_keypoint_linear(k, j00, j01, j10, j11);
    return true;
}

}  // namespace kelvo::geo

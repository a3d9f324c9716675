// Backward displacement fields: sampling at continuous points and the
// numerical inverse that moves boxes and keypoints (the remap kernel's
// coordinate producer is ops::remap::field_coords).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "math/crmath.h"
#include "geo/geo.h"
#include "base/numeric.h"
#include "geo/targets_map.h"

namespace kelvo::geo {

namespace {

// Refuses an empty field and planes too short for h*w values; comparing size()/w with h gives the
// same answer as size() < h*w without forming that product, which could overflow.
void check_planes(const DispField& f) {
    if (f.h == 0 || f.w == 0 || f.dx.size() / f.w < f.h || f.dy.size() / f.w < f.h)
        stop("kelvo: displacement field " + std::to_string(f.h) + "x" + std::to_string(f.w) + " with planes of " +
             std::to_string(f.dx.size()) + " and " + std::to_string(f.dy.size()) + " values");
}

}  // namespace

}  // namespace kelvo::geo

namespace kelvo {

std::pair<double, double> DispField::at(double x, double y) const {
    geo::check_planes(*this);
    // NaN positions stay NaN through the clamp and give NaN weights.
    const double px = clamp_keep_nan(x - 0.5, 0.0, static_cast<double>(w - 1));
    const double py = clamp_keep_nan(y - 0.5, 0.0, static_cast<double>(h - 1));
    // After the clamp px lies in [0, w - 1]. On the last column or row, the min makes x1 or y1
    // equal x0 or y0, so no read passes the plane.
    const uint64_t x0 = sat_cast<uint64_t>(std::floor(px)), y0 = sat_cast<uint64_t>(std::floor(py));
    const uint64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = px - static_cast<double>(x0), fy = py - static_cast<double>(y0);
    // Blends along x in the top and bottom rows first, then between those two along y, each in the
    // form (b - a) * t + a.
    auto sample = [&](const std::vector<float>& p) {
        const double p00 = p[y0 * w + x0], p01 = p[y0 * w + x1], p10 = p[y1 * w + x0], p11 = p[y1 * w + x1];
        const double top = (p01 - p00) * fx + p00;
        const double bottom = (p11 - p10) * fx + p10;
        return (bottom - top) * fy + top;
    };
    return {sample(dx), sample(dy)};
}

// At a fixed point p = t - d(p), so p + d(p) = t, which is what the backward field demands. The
// residual is measured by one more `at` call at the point finally kept.
DispField::Step DispField::iterate(double tx, double ty, double x, double y) const {
    for (int i = 0; i < 32; ++i) {
        const auto [ddx, ddy] = at(x, y);
        const double nx = tx - ddx, ny = ty - ddy;
        // Convergence is judged on the step just taken, and the new point is kept before the
        // break. A NaN step fails the comparison, so the loop then runs all 32 steps.
        const bool converged = std::fabs(nx - x) + std::fabs(ny - y) < 1e-5;
        x = nx;
        y = ny;
        if (converged) break;
    }
    const auto [ddx, ddy] = at(x, y);
    return {x, y, cr::hypot((ddx + x) - tx, (ddy + y) - ty)};
}

std::pair<double, double> DispField::forward(double tx, double ty, double max_disp) const {
    const Step first = iterate(tx, ty, tx, ty);
    // When the search from the target itself lands within 0.05, the grid scan is skipped entirely.
    if (first.residual < 0.05) return {first.x, first.y};

    // A coarse grid over the cells within max_disp (at most the field's
    // extent) of the target, 127 positions per axis at most.
    const double extent = static_cast<double>(std::max(h, w));
    // max_disp != max_disp holds only for NaN, so a NaN bound falls back to the field's larger
    // side.
    const double lim = max_disp != max_disp ? extent : std::min(max_disp, extent);
    const int64_t m = std::max<int64_t>(sat_cast<int64_t>(std::ceil(lim)), 0);
    // The window spans 2m + 3 cells per axis, and the step thins it to at most 127 positions. For
    // example, m = 10 gives 23 cells at step 1, while m = 200 gives 403 cells at step 6, 68
    // positions.
    const int64_t step = std::max<int64_t>((2 * m + 3) / 64, 1);
    // Covers cells floor(t) - (m + 1) through floor(t) + m + 1, clipped to [0, n); e.g. t = 5.3, m
    // = 2 gives [2, 9). Clamping t to [-1, n] first keeps the floor near the field.
    auto range = [&](double t, uint64_t n) {
        const int64_t f = sat_cast<int64_t>(std::floor(clamp_keep_nan(t, -1.0, static_cast<double>(n))));
        return std::pair<int64_t, int64_t>{std::max<int64_t>(0, f - (m + 1)),
                                           std::min<int64_t>(static_cast<int64_t>(n), f + m + 2)};
    };
    const auto [r0, r1] = range(ty, h);
    const auto [c0, c1] = range(tx, w);
    double sx = tx, sy = ty;
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    for (int64_t Y = r0; Y < r1; Y += step) {
        for (int64_t X = c0; X < c1; X += step) {
            const size_t i = static_cast<size_t>(Y) * w + static_cast<size_t>(X);
            const double cx = static_cast<double>(X) + 0.5, cy = static_cast<double>(Y) + 0.5;
            const double d = cr::hypot((static_cast<double>(dx[i]) + cx) - tx, (static_cast<double>(dy[i]) + cy) - ty);
            // A distance below the best so far wins. `!found && d == d` also lets an infinite
            // first distance seed the start, while NaN distances never win. With no winner the
            // start stays at the target.
            if (d < best || (!found && d == d)) {
                best = d;
                found = true;
                sx = cx;
                sy = cy;
            }
        }
    }
    // The second search starts at the winning cell's centre. It replaces the first result only
    // with a strictly smaller residual.
    const Step second = iterate(tx, ty, sx, sy);
    if (first.residual > second.residual) return {second.x, second.y};
    return {first.x, first.y};
}

}  // namespace kelvo

namespace kelvo::geo {

// Collects two kinds of bounds into r: output cells in a window around the box whose displaced
// centre lands inside the box, and the forward images of outline points. The margin m =
// ceil(max_disp) + 1 widens the window enough for any cell displaced by at most max_disp.
std::array<double, 4> field_box(const BBox& b, const DispField& f, double max_disp) {
    check_planes(f);
    targets::Bounds r = targets::empty_bounds();
    const double m = std::ceil(max_disp) + 1.0;

    // Interior: output cells whose displaced centre falls in the closed box.
    const uint64_t xa = size_from_f64(std::max(std::floor(b.x_min - m), 0.0));
    // Upper edges are capped at the field's size; lower edges are raised to 0 before conversion.
    const uint64_t xb = std::min<uint64_t>(f.w, size_from_f64(std::ceil(b.x_max + m)));
    const uint64_t ya = size_from_f64(std::max(std::floor(b.y_min - m), 0.0));
    const uint64_t yb = std::min<uint64_t>(f.h, size_from_f64(std::ceil(b.y_max + m)));
    for (uint64_t Y = ya; Y < yb; ++Y) {
        for (uint64_t X = xa; X < xb; ++X) {
            const size_t i = Y * f.w + X;
            const double sx = (static_cast<double>(X) + 0.5) + static_cast<double>(f.dx[i]);
            const double sy = (static_cast<double>(Y) + 0.5) + static_cast<double>(f.dy[i]);
            // A hit widens the bounds by the whole cell, from corner (X, Y) to (X + 1, Y + 1).
            if (b.x_min <= sx && sx <= b.x_max && b.y_min <= sy && sy <= b.y_max) {
                targets::widen(r, static_cast<double>(X), static_cast<double>(Y));
                targets::widen(r, static_cast<double>(X + 1), static_cast<double>(Y + 1));
            }
        }
    }

    // The outline: top and bottom at N + 1 points, the sides at M - 1 inner points.
    auto add_forward = [&](double x, double y) {
        const auto [px, py] = f.forward(x, y, max_disp);
        targets::widen(r, px, py);
    };
    const double span_x = b.x_max - b.x_min;
    // Gives at least one step per unit of width. A box 2.5 wide gives n = 3, with points at
    // offsets 0, 0.833, 1.667 and 2.5 on both the top and bottom edges. A zero-width box still
    // maps both ends (n = 1).
    uint64_t n = size_from_f64(std::ceil(span_x));
    if (n == 0) n = 1;
    for (uint64_t k = 0; k <= n; ++k) {
        const double x = (static_cast<double>(k) * span_x) / static_cast<double>(n) + b.x_min;
        add_forward(x, b.y_min);
        add_forward(x, b.y_max);
    }
    const double span_y = b.y_max - b.y_min;
    const uint64_t mm = size_from_f64(std::ceil(span_y));
    // The sides skip their end points, which the top and bottom already cover. A box at most 1
    // tall (mm of 0 or 1) adds no side points.
    for (uint64_t j = 1; mm >= 2 && j < mm; ++j) {
        const double y = (static_cast<double>(j) * span_y) / static_cast<double>(mm) + b.y_min;
        add_forward(b.x_min, y);
        add_forward(b.x_max, y);
    }
    return r;
}

// The Jacobian comes from forward differences: the images of (x + 0.25, y) and (x, y + 0.25) minus
// the image of the point, times 4 to make them per unit. j00 and j10 are the x and y change per
// unit x; j01 and j11 are per unit y.
bool field_keypoint(Keypoint& k, const DispField& f, double max_disp) {
    const auto [x0, y0] = f.forward(k.x, k.y, max_disp);
    const auto [x1, y1] = f.forward(k.x + 0.25, k.y, max_disp);
    const auto [x2, y2] = f.forward(k.x, k.y + 0.25, max_disp);
    const double j00 = (x1 - x0) * 4, j10 = (y1 - y0) * 4, j01 = (x2 - x0) * 4, j11 = (y2 - y0) * 4;
    // The position is set to the forward image before the linear part is applied.
    k.x = x0;
    k.y = y0;
    targets::map_keypoint_linear(k, j00, j01, j10, j11);
    return true;
}

// Accumulates in float over both planes, starting from 0, so an empty field gives 0. The result
// bounds the search windows of field_box and forward.
double max_displacement(const DispField& f) {
    float m = 0.0f;
    for (const std::vector<float>* p : {&f.dx, &f.dy})
        for (float v : *p) m = max_num(m, std::fabs(v));
    return static_cast<double>(m);
}

}  // namespace kelvo::geo

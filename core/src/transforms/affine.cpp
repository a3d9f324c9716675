// Rotate, Affine and ShiftScaleRotate: each draws its parameters in a fixed
// order, composes one forward 2x3 matrix about the image centre, settles the
// output size, records, and hands one affine warp to the geometric dispatch.
// Perspective's output fit sits beside the affine one.
//
// All geometry is f64, operation by operation in the order written (the build
// never fuses multiply-adds), so one seed gives one matrix everywhere. Note
// that a turn by 90 degrees is not exact: its cosine is about 6.1e-17, which
// the output sizes below absorb with their 1e-6 margins (fit_output) or not
// (crop_border on 100 x 200 gives 100 x 99).
#include "transforms/affine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "transforms/apply.h"
#include "math/crmath.h"
#include "geo/geo.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "ops/remap.h"

namespace kelvo::transforms {

namespace {

constexpr double kDeg = 0.017453292519943295;  // pi / 180
constexpr double kInf = std::numeric_limits<double>::infinity();

std::pair<double, double> sin_cos(double radians) {
    double sn = 0, cs = 0;
    cr::sincos(radians, &sn, &cs);
    return {sn, cs};
}

// The rotation by `deg` degrees about (cx, cy) (positive turns the picture
// counter-clockwise as displayed).
Affine2 rotation(double deg, double cx, double cy) {
    const auto [sn, cs] = sin_cos(deg * kDeg);
    Affine2 m;
    m.m[0] = cs;
    m.m[1] = sn;
    m.m[2] = cx - (cx * cs + cy * sn);
    m.m[3] = -sn;
    m.m[4] = cs;
    m.m[5] = cy + (cx * sn - cy * cs);
    return m;
}

// The image's size and centre when a transform starts.
struct Frame {
    uint64_t H, W;
    double Hf, Wf, cx, cy;
    explicit Frame(const Sample& s)
        : H(s.image.h()), W(s.image.w()), Hf(static_cast<double>(H)), Wf(static_cast<double>(W)), cx(Wf * 0.5),
          cy(Hf * 0.5) {}
};

// The matrix and output size: fitted with `fit`, else unchanged at H x W.
Fitted fit_if(bool fit, const Affine2& m, uint64_t H, uint64_t W) {
    if (fit) return fit_affine(m, H, W);
    return Fitted{m, H, W};
}

json::Value pair_value(double a, double b) { return json::Value(json::Array{json::Value(a), json::Value(b)}); }

// One affine warp of the whole sample with the transform's options.
template <class T>
Status warp(const T& t, Sample& s, const Fitted& out) {
    Geo::Affine g;
    g.sampling = t.sampling;
    std::copy(std::begin(out.matrix.m), std::end(out.matrix.m), g.matrix.begin());
    g.out_h = out.h;
    g.out_w = out.w;
    g.rotate_method = t.rotate_method;
    return geo::apply_geo(s, Geo{std::move(g)});
}

}  // namespace

Fitted fit_affine(const Affine2& m, uint64_t h, uint64_t w) {
    const double H = static_cast<double>(h), W = static_cast<double>(w);
    const double xs[4] = {0, W, 0, W};
    const double ys[4] = {0, 0, H, H};
    double xmin = kInf, ymin = kInf, xmax = -kInf, ymax = -kInf;
    for (int i = 0; i < 4; ++i) {
        const auto [x, y] = m.apply(xs[i], ys[i]);
        xmin = min_num(xmin, x);
        xmax = max_num(xmax, x);
        ymin = min_num(ymin, y);
        ymax = max_num(ymax, y);
    }
    const double ox = std::floor(xmin + 1e-6), oy = std::floor(ymin + 1e-6);
    Fitted f;
    f.matrix = m;
    f.matrix.m[2] = m.m[2] - ox;
    f.matrix.m[5] = m.m[5] - oy;
    f.w = std::max<uint64_t>(1, size_from_f64(std::ceil(xmax - 1e-6) - ox));
    f.h = std::max<uint64_t>(1, size_from_f64(std::ceil(ymax - 1e-6) - oy));
    return f;
}

FittedPerspective fit_perspective(const std::array<double, 9>& m, uint64_t h, uint64_t w, uint64_t out_h,
                                  uint64_t out_w) {
    const double Hf = static_cast<double>(h), Wf = static_cast<double>(w);
    const double wf = static_cast<double>(out_w), hf = static_cast<double>(out_h);
    double x0 = 0, y0 = 0, x1 = wf, y1 = hf;
    const double cx[4] = {0, Wf, Wf, 0}, cy[4] = {0, 0, Hf, Hf};
    for (int k = 0; k < 4; ++k) {
        const double d = (m[6] * cx[k] + m[7] * cy[k]) + m[8];
        if (d <= ops::remap::kHorizon) continue;  // behind the horizon: no image
        const double px = clamp_keep_nan(((m[0] * cx[k] + m[1] * cy[k]) + m[2]) / d, -2 * wf, 3 * wf);
        const double py = clamp_keep_nan(((m[3] * cx[k] + m[4] * cy[k]) + m[5]) / d, -2 * hf, 3 * hf);
        x0 = min_num(x0, px);
        x1 = max_num(x1, px);
        y0 = min_num(y0, py);
        y1 = max_num(y1, py);
    }
    FittedPerspective f;
    f.matrix = m;
    for (int c = 0; c < 3; ++c) {
        f.matrix[c] = m[c] - x0 * m[6 + c];
        f.matrix[3 + c] = m[3 + c] - y0 * m[6 + c];
    }
    f.w = std::max<uint64_t>(1, size_from_f64(round_half_away(x1 - x0)));
    f.h = std::max<uint64_t>(1, size_from_f64(round_half_away(y1 - y0)));
    return f;
}

std::pair<double, double> rotated_rect_with_max_area(double w, double h, double angle) {
    if (w <= 0 || h <= 0) return {0, 0};
    const bool wide = w >= h;
    const double longer = wide ? w : h, shorter = h <= w ? h : w;
    auto [s, c] = sin_cos(angle);
    s = std::fabs(s);
    c = std::fabs(c);
    double wr = 0, hr = 0;
    if (2 * s * c * longer >= shorter || std::fabs(s - c) < 1e-10) {
        // Half constrained: two corners of the rectangle touch the longer sides.
        const double x = 0.5 * shorter;
        const double by_s = x / std::max(s, 1e-12), by_c = x / std::max(c, 1e-12);
        wr = wide ? by_s : by_c;
        hr = wide ? by_c : by_s;
    } else {
        // Fully constrained: all four corners touch the rotated sides.
        const double cos2a = c * c - s * s;
        wr = (w * c - h * s) / cos2a;
        hr = (h * c - w * s) / cos2a;
    }
    return {wr != wr ? w : std::min(wr, w), hr != hr ? h : std::min(hr, h)};
}

double sample_scale(bool balanced, Rng& rng, double lo, double hi) {
    const double u1 = rng.unit();
    if (balanced && lo < 1 && 1 < hi) {
        const double u2 = rng.unit();
        if (u1 >= 0.5) {
            const double d = hi - 1;
            return std::isfinite(d) ? 1 + d * u2 : (1 - u2) + hi * u2;
        }
        const double d = 1 - lo;
        return std::isfinite(d) ? lo + d * u2 : lo * (1 - u2) + u2;
    }
    if (lo == hi) return lo;
    const double d = hi - lo;
    return std::isfinite(d) ? lo + d * u1 : lo * (1 - u1) + hi * u1;
}

Status apply(const Rotate& t, Sample& s, Rng& rng) {
    const Frame f(s);
    const double angle = rng.uniform(t.limit.lo, t.limit.hi);
    Fitted out = fit_if(t.fit_output, rotation(angle, f.cx, f.cy), f.H, f.W);
    if (!t.fit_output && t.crop_border) {
        const auto [wr, hr] = rotated_rect_with_max_area(f.Wf, f.Hf, angle * kDeg);
        out.w = std::clamp<uint64_t>(size_from_f64(std::floor(wr)), 1, std::max<uint64_t>(f.W, 1));
        out.h = std::clamp<uint64_t>(size_from_f64(std::floor(hr)), 1, std::max<uint64_t>(f.H, 1));
        // Centre of the turned image onto the centre of the crop.
        Affine2 shift;
        shift.m[2] = (f.Wf - static_cast<double>(out.w)) * (-0.5);
        shift.m[5] = (f.Hf - static_cast<double>(out.h)) * (-0.5);
        out.matrix = out.matrix.then(shift);
    }
    s.record("Rotate", [&] {
        return json::Object{
            {"angle", json::Value(angle)}, {"height", json::Value(out.h)}, {"width", json::Value(out.w)}};
    });
    return warp(t, s, out);
}

Status apply(const Affine& t, Sample& s, Rng& rng) {
    const Frame f(s);
    const double cx = f.cx, cy = f.cy;
    const double sx = sample_scale(t.balanced_scale, rng, t.scale_x.lo, t.scale_x.hi);
    const double sy = t.keep_ratio ? sx : sample_scale(t.balanced_scale, rng, t.scale_y.lo, t.scale_y.hi);
    double tx = 0, ty = 0;
    if (t.translate_px) {
        // Whole pixels between the bounds truncated toward zero.
        tx = static_cast<double>(
            rng.int_inclusive(sat_cast<int64_t>(t.translate_x.lo), sat_cast<int64_t>(t.translate_x.hi)));
        ty = static_cast<double>(
            rng.int_inclusive(sat_cast<int64_t>(t.translate_y.lo), sat_cast<int64_t>(t.translate_y.hi)));
    } else {
        // Fractions of the image size, truncated to whole pixels.
        tx = std::trunc(rng.uniform(t.translate_x.lo, t.translate_x.hi) * f.Wf);
        ty = std::trunc(rng.uniform(t.translate_y.lo, t.translate_y.hi) * f.Hf);
    }
    const double rot = rng.uniform(t.rotate.lo, t.rotate.hi);
    const double shx = rng.uniform(t.shear_x.lo, t.shear_x.hi);
    const double shy = rng.uniform(t.shear_y.lo, t.shear_y.hi);
    const auto [sn, cs] = sin_cos(rot * kDeg);
    const double kx = cr::tan(shx * (-kDeg)), ky = cr::tan(shy * (-kDeg));

    // M = T(cx + tx, cy + ty) . Sh . R . S . T(-cx, -cy), Sh = [1 kx; ky 1],
    // R the rotation of Rotate, S = diag(sx, sy).
    const double r00 = sx * cs, r01 = sy * sn, r10 = -(sx * sn), r11 = sy * cs;
    const double px = -(cx * sx), py = -(cy * sy);
    const double u = px * cs + py * sn, v = py * cs - px * sn;
    Affine2 m;
    m.m[0] = r00 + kx * r10;
    m.m[1] = r01 + kx * r11;
    m.m[2] = (cx + tx) + (u + kx * v);
    m.m[3] = ky * r00 + r10;
    m.m[4] = ky * r01 + r11;
    m.m[5] = (cy + ty) + (ky * u + v);
    const Fitted out = fit_if(t.fit_output, m, f.H, f.W);
    s.record("Affine", [&] {
        return json::Object{{"scale", pair_value(sx, sy)},
                            {"translate_px", pair_value(tx, ty)},
                            {"rotate", json::Value(rot)},
                            {"shear", pair_value(shx, shy)},
                            {"height", json::Value(out.h)},
                            {"width", json::Value(out.w)}};
    });
    return warp(t, s, out);
}

Status apply(const ShiftScaleRotate& t, Sample& s, Rng& rng) {
    const Frame f(s);
    const double cx = f.cx, cy = f.cy;
    const double angle = rng.uniform(t.rotate_limit.lo, t.rotate_limit.hi);
    const double scale = rng.uniform(t.scale_limit.lo, t.scale_limit.hi);
    const double dx = std::trunc(rng.uniform(t.shift_limit_x.lo, t.shift_limit_x.hi) * f.Wf);
    const double dy = std::trunc(rng.uniform(t.shift_limit_y.lo, t.shift_limit_y.hi) * f.Hf);
    const auto [sn, cs] = sin_cos(angle * kDeg);

    // M = T(cx + dx, cy + dy) . R . S(scale) . T(-cx, -cy).
    const double u = cs * (-(cx * scale)) + sn * (-(cy * scale));
    const double v = cs * (-(cy * scale)) - sn * (-(cx * scale));
    Affine2 m;
    m.m[0] = cs * scale;
    m.m[1] = sn * scale;
    m.m[2] = (cx + dx) + u;
    m.m[3] = -(sn * scale);
    m.m[4] = cs * scale;
    m.m[5] = (cy + dy) + v;
    s.record("ShiftScaleRotate", [&] {
        return json::Object{{"angle", json::Value(angle)},
                            {"scale", json::Value(scale)},
                            {"dx_px", json::Value(dx)},
                            {"dy_px", json::Value(dy)}};
    });
    return warp(t, s, Fitted{m, f.H, f.W});
}

}  // namespace kelvo::transforms

// Filter resize of 8-bit images with 1 to 4 interleaved channels: separable
// convolution with a Catmull-Rom (cubic), box (area) or Lanczos-3 (lanczos)
// filter over a source rectangle.
//
// The choices of this resampler, fixed so that results are identical on every CPU:
// - Output column j (row i likewise) is centred on source coordinate
//   x0 + (j + 0.5) * scale, scale = (x1 - x0) / out_w, in pixel-area units
//   (source pixel i covers [i, i + 1) and is centred on i + 0.5).
// - When shrinking (scale > 1) the filter is stretched by the scale and its
//   support widened by the same factor; when enlarging it keeps its own size.
// - Taps may reach outside the rectangle into the rest of the image, as a crop
//   of a larger picture does; taps outside the image are dropped and the
//   remaining weights renormalised to sum to one.
// - Weights are computed in double precision (the Lanczos sine by a fixed
//   series, not the math library), then quantised to 14 fractional
//   bits with each output's weights summing to exactly 1 << 14 (the rounding
//   remainder goes to the largest weight).
// - The horizontal pass runs first and keeps 6 fractional bits in 16-bit
//   intermediate rows; the vertical pass follows. Each pass rounds by adding
//   half a unit before its shift, and the final value is clamped to 0..255.
// - When a table cannot be built within these bounds (no weight left, or
//   weights too large for the 16-bit intermediate arithmetic), nothing is
//   returned and the caller uses its linear interpolation.
// The AVX2 build (resize_fir_avx2.cpp) computes the same integers. Like any
// resampler's own vector code it is chosen by the CPU's features alone;
// KELVO_FORCE_SCALAR only turns off the shared hand-written routine it uses
// for halving three-channel images (which gives the same bytes either way).
#include <algorithm>
#include <cstring>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "base/array.h"
#include "base/error.h"
#include "base/numeric.h"
#include "ops/resize.h"
#include "ops/resize_fir_tables.h"
#include "ops/simd.h"

namespace kelvo::ops::resize {

namespace fir {

namespace plain {
#include "ops/resize_fir_body.inc"

void run(const uint8_t* src, size_t W, size_t C, const Axis& ax, const Axis& ay, size_t out_h, size_t out_w,
         uint8_t* out) {
    auto hp = [&](const uint8_t* row, size_t j0, size_t j1, int16_t* dst) { hpass_any(row, C, ax, j0, j1, dst); };
    auto vp = [&](const int16_t* mid, size_t stride, size_t ybase, size_t i, size_t n, int32_t* acc, uint8_t* dst) {
        vpass_range(mid, stride, ybase, ay, i, 0, n, acc, dst);
    };
    run_passes(W, C, ax, ay, out_h, out_w, src, out, hp, vp);
}
}  // namespace plain

namespace avx2 {
// In resize_fir_avx2.cpp; `src_len` bounds the vector loads.
void run(const uint8_t* src, size_t W, size_t C, const Axis& ax, const Axis& ay, size_t out_h, size_t out_w,
         uint8_t* out, size_t src_len);
}  // namespace avx2

namespace {

double catmull_rom(double x) {
    const double t = std::fabs(x);
    if (t < 1.0) return 1.5 * t * t * t - 2.5 * t * t + 1.0;
    if (t < 2.0) return -0.5 * t * t * t + 2.5 * t * t - 4.0 * t + 2.0;
    return 0.0;
}

double box(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

// sin(pi*x) from the four basic operations only, so that the weights do
// not depend on which variant of the math library's sine a CPU gets:
// x = n + u with |u| <= 1/2, sin(pi*x) = (-1)^n sin(pi*u), and the Taylor
// series of sin(pi*u) to degree 25 is accurate far beyond the 14 bits kept.
double sin_pi(double x) {
    const double n = std::round(x);
    const double u = x - n;
    const double t = std::numbers::pi * u;
    const double t2 = t * t;
    double term = t, sum = t;
    for (int k = 1; k <= 12; ++k) {
        term = -term * t2 / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return std::fmod(n, 2.0) == 0.0 ? sum : -sum;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    return sin_pi(x) / (std::numbers::pi * x);
}

double lanczos3(double x) { return (x >= -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

struct Filter {
    double (*f)(double);
    double support;
};

std::optional<Filter> filter_of(Interp interp) {
    switch (interp) {
        case Interp::Cubic: return Filter{catmull_rom, 2.0};
        case Interp::Area: return Filter{box, 0.5};
        case Interp::Lanczos: return Filter{lanczos3, 3.0};
        default: return std::nullopt;
    }
}

// Taps of one axis: the rectangle [first, first + len) of an axis of `size`
// pixels resampled to `out` positions.
std::optional<Axis> build_axis(size_t first, size_t len, size_t size, size_t out, const Filter& flt) {
    const double scale = static_cast<double>(len) / static_cast<double>(out);
    const double fscale = std::max(scale, 1.0);
    const double sup = flt.support * fscale;
    const double inv = 1.0 / fscale;
    Axis ax;
    ax.ksize = static_cast<size_t>(std::ceil(sup)) * 2 + 2;
    ax.start.resize(out);
    ax.count.resize(out);
    ax.w.assign(out * ax.ksize, 0);
    std::vector<double> raw(ax.ksize);
    const double sized = static_cast<double>(size);
    for (size_t j = 0; j < out; ++j) {
        const double center = static_cast<double>(first) + (static_cast<double>(j) + 0.5) * scale;
        const double lo_d = std::max(std::floor(center - sup), 0.0);
        const double hi_d = std::min(std::ceil(center + sup), sized);
        size_t lo = static_cast<size_t>(lo_d);
        size_t hi = static_cast<size_t>(hi_d);
        if (hi <= lo || hi - lo > ax.ksize) return std::nullopt;
        for (size_t i = lo; i < hi; ++i)
            raw[i - lo] = flt.f((static_cast<double>(i) + 0.5 - center) * inv);
        // Trim taps of zero weight at both ends.
        size_t a = 0, b = hi - lo;
        while (a < b && raw[a] == 0.0) ++a;
        while (b > a && raw[b - 1] == 0.0) --b;
        double total = 0.0;
        for (size_t k = a; k < b; ++k) total += raw[k];
        if (!(total > 0.0) || !std::isfinite(total)) return std::nullopt;
        int32_t* w = ax.w.data() + j * ax.ksize;
        int64_t sum = 0, abs_sum = 0;
        size_t largest = 0;
        for (size_t k = a; k < b; ++k) {
            const double q = round_half_away(raw[k] / total * double(1 << kWeightBits));
            if (!(std::fabs(q) <= 32767.0)) return std::nullopt;
            w[k - a] = static_cast<int32_t>(q);
            sum += w[k - a];
            if (w[k - a] > w[largest]) largest = k - a;
        }
        // The rounding remainder goes to the largest weight: the row sums to one.
        w[largest] += static_cast<int32_t>((int64_t(1) << kWeightBits) - sum);
        for (size_t k = 0; k < b - a; ++k) abs_sum += w[k] < 0 ? -int64_t(w[k]) : int64_t(w[k]);
        // Bounds of the 32-bit accumulators (see resize_fir_body.inc).
        if (w[largest] > 32767 || w[largest] < -32768 || abs_sum > 3 * (int64_t(1) << kWeightBits))
            return std::nullopt;
        ax.start[j] = lo + a;
        ax.count[j] = b - a;
    }
    return ax;
}

}  // namespace
}  // namespace fir

std::optional<Array<uint8_t>> resize_fir(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1,
                                         size_t out_h, size_t out_w, Interp interp) {
    const size_t C = src.c;
    if (C < 1 || C > 4) return std::nullopt;
    const auto s = buffer::as_std_slice(src);
    const auto flt = fir::filter_of(interp);
    if (!flt) return std::nullopt;
    if (!(x0 < x1 && x1 <= src.w && y0 < y1 && y1 <= src.h) || out_h == 0 || out_w == 0) return std::nullopt;
    auto ax = fir::build_axis(x0, x1 - x0, src.w, out_w, *flt);
    if (!ax) return std::nullopt;
    auto ay = fir::build_axis(y0, y1 - y0, src.h, out_h, *flt);
    if (!ay) return std::nullopt;
    auto out = buffer::uninit<uint8_t>(out_h, out_w, C);
    simd::family() == simd::Build::Avx2
        ? fir::avx2::run(s.data(), src.w, C, *ax, *ay, out_h, out_w, out.data.data(), s.size())
        : fir::plain::run(s.data(), src.w, C, *ax, *ay, out_h, out_w, out.data.data());
    return out;
}

}  // namespace kelvo::ops::resize

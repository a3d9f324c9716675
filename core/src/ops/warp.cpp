// Affine warp kernels: the f32/i32/u16 warp and the plain build of the 8-bit
// warp (its AVX2 build is in warp_avx2.cpp).
#include "ops/warp.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "base/border.h"
#include "base/array.h"
#include "base/numeric.h"
#include "ops/simd.h"

namespace kelvo::ops::warp {

std::vector<float> fill_f32(std::span<const double> fill, size_t C) {
    std::vector<float> f(C, 0.0f);
    if (fill.empty()) return f;
    for (size_t c = 0; c < C; ++c) f[c] = static_cast<float>(fill[c < fill.size() ? c : fill.size() - 1]);
    return f;
}

// ---- nearest sampling and the 8-bit kernel: plain build (AVX2 in warp_avx2.cpp) ---
namespace plain {
#include "ops/warp_body.inc"
}  // namespace plain

namespace avx2 {
// Only on a processor with AVX2.
Array<uint8_t> warp_affine_u8_impl(const Array<uint8_t>& src, const Inverse& inv, size_t out_h, size_t out_w,
                                   Interp interp, BorderMode mode, std::span<const double> fill);
}  // namespace avx2

namespace {

using namespace fixed;

// Bilinear coordinate of one axis: the index position s clamped to
// [-2e6, 2e6] (NaN stays NaN), i0 = trunc(s + 2^21) - 2^21 (NaN gives -2^21)
// and the fraction s - i0 in f32. The shifted truncation is the floor of s
// except just below an integer, where s + 2^21 rounds up to it: then i0 is
// that integer and the fraction a tiny negative number.
struct Axis {
    int64_t i0;
    float f;
};
KEL_INLINE Axis axis(double s) {
    s = clamp_keep_nan(s, -2000000.0, 2000000.0);
    const int64_t i0 = sat_cast<int64_t>(s + kBiasF) - kBias;
    return {i0, static_cast<float>(s - static_cast<double>(i0))};
}

// One bilinear pixel in f32 (top = (p01 - p00) fx + p00, bottom likewise,
// value = (bottom - top) fy + top), converted to the element type:
//   a. the 2x2 tap square inside the source: the taps directly;
//   b. constant border and the square wholly outside: the fill pixel;
//   c. otherwise each tap resolved by the border rule, a tap whose column or
//      row does not resolve taking the single-precision fill, unconverted.
template <class T, size_t CC>
KEL_INLINE void bilinear_px(const T* s, int64_t H, int64_t W, size_t C, BorderMode mode, const float* fillf,
                            const T* fillpix, Axis ax, Axis ay, T* dst) {
    const size_t n = CC ? CC : C;
    const int64_t i0 = ax.i0, j0 = ay.i0;
    const float fx = ax.f, fy = ay.f;
    auto value = [&](float p00, float p01, float p10, float p11) {
        const float top = (p01 - p00) * fx + p00;
        const float bottom = (p11 - p10) * fx + p10;
        return convert_to<T>((bottom - top) * fy + top);
    };
    if (i0 >= 0 && j0 >= 0 && i0 + 1 < W && j0 + 1 < H) {
        const T* p0 = s + (static_cast<size_t>(j0) * static_cast<size_t>(W) + static_cast<size_t>(i0)) * n;
        const T* p1 = p0 + static_cast<size_t>(W) * n;
        for (size_t c = 0; c < n; ++c)
            dst[c] = value(static_cast<float>(p0[c]), static_cast<float>(p0[n + c]), static_cast<float>(p1[c]),
                           static_cast<float>(p1[n + c]));
        return;
    }
    if (mode == BorderMode::Constant && (i0 + 1 < 0 || j0 + 1 < 0 || i0 >= W || j0 >= H)) {
        for (size_t c = 0; c < n; ++c) dst[c] = fillpix[c];
        return;
    }
    const size_t w = static_cast<size_t>(W);
    const std::optional<uint64_t> c0 = border::border_index(i0, w, mode);
    const std::optional<uint64_t> c1 = border::border_index(i0 + 1, w, mode);
    const std::optional<uint64_t> r0 = border::border_index(j0, static_cast<uint64_t>(H), mode);
    const std::optional<uint64_t> r1 = border::border_index(j0 + 1, static_cast<uint64_t>(H), mode);
    const T* q00 = (c0 && r0) ? s + (*r0 * w + *c0) * n : nullptr;
    const T* q01 = (c1 && r0) ? s + (*r0 * w + *c1) * n : nullptr;
    const T* q10 = (c0 && r1) ? s + (*r1 * w + *c0) * n : nullptr;
    const T* q11 = (c1 && r1) ? s + (*r1 * w + *c1) * n : nullptr;
    for (size_t c = 0; c < n; ++c) {
        const float f = fillf[c];
        dst[c] = value(q00 ? static_cast<float>(q00[c]) : f, q01 ? static_cast<float>(q01[c]) : f,
                       q10 ? static_cast<float>(q10[c]) : f, q11 ? static_cast<float>(q11[c]) : f);
    }
}

// Bilinear rows: the source position of every pixel afresh from its row term,
// sx = m0 x + (m1 y + c0), sy = m3 x + (m4 y + c1), in double precision; in
// tiles, like the fixed-point kernels, for the cache.
template <class T, size_t CC>
void bilinear_rows(const T* s, size_t H, size_t W, size_t C, const Inverse& m, size_t out_h, size_t out_w,
                   BorderMode mode, const float* fillf, const T* fillpix, T* o) {
    const Centre k(m);
    const int64_t h = static_cast<int64_t>(H), w = static_cast<int64_t>(W);
    plain::for_each_tile(out_h, out_w, [&](size_t y0, size_t y1, size_t x0, size_t x1) {
        for (size_t y = y0; y < y1; ++y) {
            const double yd = static_cast<double>(y);
            const double rx = m[1] * yd + k.c0, ry = m[4] * yd + k.c1;
            T* dst = o + y * out_w * C;
            for (size_t x = x0; x < x1; ++x) {
                const double xd = static_cast<double>(x);
                bilinear_px<T, CC>(s, h, w, C, mode, fillf, fillpix, axis(m[0] * xd + rx), axis(m[3] * xd + ry),
                                   dst + x * C);
            }
        }
    });
}

}  // namespace

template <class T>
Array<T> warp_affine(const Array<T>& src, const Inverse& inv, size_t out_h, size_t out_w, Interp interp,
                     BorderMode mode, std::span<const double> fill) {
    const auto sv = buffer::as_std_slice(src);  // stops on a non-standard layout
    const size_t H = src.h, W = src.w, C = src.c;
    auto out = buffer::uninit<T>(out_h, out_w, C);
    if (C == 0 || out_h == 0 || out_w == 0) return out;
    const std::vector<float> ff = fill_f32(fill, C);
    std::vector<T> fillpix(C);
    for (size_t c = 0; c < C; ++c) fillpix[c] = convert_to<T>(ff[c]);
    const T* s = sv.data();
    T* o = out.data.data();
    if (interp == Interp::Nearest) {
        plain::nearest<T>(s, H, W, C, inv, out_h, out_w, mode, fillpix.data(), simd::avx2_available(), o);
        return out;
    }
    switch (C) {
        case 1: bilinear_rows<T, 1>(s, H, W, C, inv, out_h, out_w, mode, ff.data(), fillpix.data(), o); break;
        case 3: bilinear_rows<T, 3>(s, H, W, C, inv, out_h, out_w, mode, ff.data(), fillpix.data(), o); break;
        default: bilinear_rows<T, 0>(s, H, W, C, inv, out_h, out_w, mode, ff.data(), fillpix.data(), o); break;
    }
    return out;
}

template Array<float> warp_affine<float>(const Array<float>&, const Inverse&, size_t, size_t, Interp, BorderMode,
                                         std::span<const double>);
template Array<int32_t> warp_affine<int32_t>(const Array<int32_t>&, const Inverse&, size_t, size_t, Interp,
                                             BorderMode, std::span<const double>);
template Array<uint16_t> warp_affine<uint16_t>(const Array<uint16_t>&, const Inverse&, size_t, size_t, Interp,
                                               BorderMode, std::span<const double>);

Array<uint8_t> warp_affine_u8(const Array<uint8_t>& src, const Inverse& inv, size_t out_h, size_t out_w,
                              Interp interp, BorderMode mode, std::span<const double> fill) {
    return simd::family() == simd::Build::Avx2 ? avx2::warp_affine_u8_impl(src, inv, out_h, out_w, interp, mode, fill)
                                               : plain::warp_affine_u8_impl(src, inv, out_h, out_w, interp, mode, fill);
}

}  // namespace kelvo::ops::warp

// Resize kernels: the axis taps, the f32/i32/u16 resize and the plain build of
// the 8-bit resize (its AVX2 build is in resize_avx2.cpp).
#include "ops/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/array.h"
#include "base/error.h"
#include "base/numeric.h"
#include "ops/simd.h"

namespace kelvo::ops::resize {

std::vector<Tap> lin_axis(size_t n, size_t m) {
    std::vector<Tap> taps(m);
    const double inv = 1.0 / (static_cast<double>(m) / static_cast<double>(n));
    const float lim = static_cast<float>(n - 1);
    for (size_t i = 0; i < m; ++i) {
        // Pixel centres aligned: output centre i + 0.5 maps to source (i + 0.5)*inv.
        const float c = static_cast<float>((static_cast<double>(i) + 0.5) * inv - 0.5);
        const float e = std::floor(c);
        const float g = e >= 0.0f ? e : 0.0f;
        Tap& tp = taps[i];
        if (g >= lim) {
            tp.i0 = n - 1;
            tp.t = 0.0f;
        } else {
            tp.i0 = static_cast<size_t>(g);
            tp.t = c - e;
        }
        if (e < 0.0f) tp.t = 0.0f;
        tp.i1 = std::min(tp.i0 + 1, n - 1);
    }
    return taps;
}

namespace {

template <class T>
void check_rect_any(const Array<T>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h, size_t out_w) {
    if (!(x0 < x1 && x1 <= src.w && y0 < y1 && y1 <= src.h) || out_h == 0 || out_w == 0)
        stop("kelvo: resize rectangle outside the source or empty output");
}

template <class T>
Array<T> resize_nearest_generic(const Array<T>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                                size_t out_w) {
    const auto s = buffer::as_std_slice(src);
    const size_t C = src.c, rw = x1 - x0, rh = y1 - y0;
    // The scale is source/output length, not the reciprocal form of the taps.
    const double sx = static_cast<double>(rw) / static_cast<double>(out_w);
    const double sy = static_cast<double>(rh) / static_cast<double>(out_h);
    std::vector<size_t> xs(out_w);
    for (size_t j = 0; j < out_w; ++j)
        xs[j] = (x0 + std::min(size_from_f64(std::floor((static_cast<double>(j) + 0.5) * sx)), rw - 1)) * C;
    auto out = buffer::uninit<T>(out_h, out_w, C);
    T* o = out.data.data();
    for (size_t i = 0; i < out_h; ++i) {
        const size_t iy = y0 + std::min(size_from_f64(std::floor((static_cast<double>(i) + 0.5) * sy)), rh - 1);
        const T* row = s.data() + iy * src.w * C;
        T* dst = o + i * out_w * C;
        for (size_t j = 0; j < out_w; ++j)
            for (size_t k = 0; k < C; ++k) dst[j * C + k] = row[xs[j] + k];
    }
    return out;
}

}  // namespace

template <class T>
Array<T> resize_linear_generic(const Array<T>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                               size_t out_w) {
    const auto s = buffer::as_std_slice(src);
    check_rect_any(src, x0, y0, x1, y1, out_h, out_w);
    const size_t C = src.c;
    if (C == 0) return buffer::uninit<T>(out_h, out_w, 0);
    const auto cols = lin_axis(x1 - x0, out_w);
    const auto rows = lin_axis(y1 - y0, out_h);
    const size_t n = out_w * C;
    std::vector<float> a(n), b(n);
    // Horizontal pass of source row r, in f32 (an i32 element rounds to the nearest f32).
    auto hpass = [&](size_t r, float* dst) {
        const T* row = s.data() + r * src.w * C;
        for (size_t j = 0; j < out_w; ++j) {
            const T* p0 = row + (x0 + cols[j].i0) * C;
            const T* p1 = row + (x0 + cols[j].i1) * C;
            const float tx = cols[j].t;
            for (size_t k = 0; k < C; ++k) {
                const float v0 = static_cast<float>(p0[k]);
                const float v1 = static_cast<float>(p1[k]);
                dst[j * C + k] = (v1 - v0) * tx + v0;
            }
        }
    };
    auto out = buffer::uninit<T>(out_h, out_w, C);
    T* o = out.data.data();
    // The horizontal pass of a row depends on that row alone, so the rows of
    // the previous output row are kept and reused (an upscale by k meets each
    // source row about k times); the values are those of a fresh pass.
    size_t ra = SIZE_MAX, rb = SIZE_MAX;  // source rows now in a and b
    for (size_t i = 0; i < out_h; ++i) {
        const size_t r0 = y0 + rows[i].i0, r1 = y0 + rows[i].i1;
        if (r0 == rb && r0 != ra) {
            std::swap(a, b);
            std::swap(ra, rb);
        }
        if (r0 != ra) hpass(r0, a.data());
        ra = r0;
        if (r1 != rb) hpass(r1, b.data());
        rb = r1;
        const float ty = rows[i].t;
        T* dst = o + i * n;
        size_t k = 0;
        if constexpr (std::is_same_v<T, float>) {
            // Four elements at a time, each lane the same three operations.
            typedef float f32x4 __attribute__((vector_size(16)));
            for (; k + 4 <= n; k += 4) {
                f32x4 va, vb;
                std::memcpy(&va, a.data() + k, sizeof va);
                std::memcpy(&vb, b.data() + k, sizeof vb);
                const f32x4 v = (vb - va) * ty + va;
                std::memcpy(dst + k, &v, sizeof v);
            }
        }
        for (; k < n; ++k) dst[k] = convert_to<T>((b[k] - a[k]) * ty + a[k]);
    }
    return out;
}

template <class T>
Array<T> resize(const Array<T>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h, size_t out_w,
                Interp interp) {
    (void)buffer::as_std_slice(src);
    check_rect_any(src, x0, y0, x1, y1, out_h, out_w);
    if (src.c == 0) return buffer::uninit<T>(out_h, out_w, 0);  // no channels: nothing to compute
    if (interp == Interp::Nearest) return resize_nearest_generic(src, x0, y0, x1, y1, out_h, out_w);
    return resize_linear_generic(src, x0, y0, x1, y1, out_h, out_w);
}

template Array<float> resize<float>(const Array<float>&, size_t, size_t, size_t, size_t, size_t, size_t, Interp);
template Array<int32_t> resize<int32_t>(const Array<int32_t>&, size_t, size_t, size_t, size_t, size_t, size_t,
                                        Interp);
template Array<uint16_t> resize<uint16_t>(const Array<uint16_t>&, size_t, size_t, size_t, size_t, size_t, size_t,
                                          Interp);
template Array<float> resize_linear_generic<float>(const Array<float>&, size_t, size_t, size_t, size_t, size_t,
                                                   size_t);
template Array<int32_t> resize_linear_generic<int32_t>(const Array<int32_t>&, size_t, size_t, size_t, size_t, size_t,
                                                       size_t);
template Array<uint16_t> resize_linear_generic<uint16_t>(const Array<uint16_t>&, size_t, size_t, size_t, size_t,
                                                         size_t, size_t);

// ---- 8-bit kernel: the plain build here, the AVX2 build in resize_avx2.cpp ---------
namespace plain {
#include "ops/resize_u8_body.inc"
}  // namespace plain

namespace avx2 {
// Only on a processor with AVX2.
Array<uint8_t> resize_u8_impl(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                              size_t out_w, Interp interp);
}  // namespace avx2

Array<uint8_t> resize_u8(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                         size_t out_w, Interp interp) {
    return simd::family() == simd::Build::Avx2 ? avx2::resize_u8_impl(src, x0, y0, x1, y1, out_h, out_w, interp)
                                               : plain::resize_u8_impl(src, x0, y0, x1, y1, out_h, out_w, interp);
}

}  // namespace kelvo::ops::resize

// Resizing of a source rectangle to a new size, for every element type.
//
// `resize_u8` is the 8-bit kernel: nearest, 11-bit fixed-point linear (with a
// planar route for three channels through hand-written AVX2 routines), and the
// filter resize `resize_fir` for cubic, area and lanczos. `resize` serves f32,
// i32 and u16 with nearest or f32 bilinear interpolation (every code but
// nearest is linear there). All builds and routes give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/array.h"
#include "base/enums.h"

namespace kelvo::ops::resize {

// One entry of an axis table: the value on the axis is (s[i1] - s[i0])*t + s[i0].
struct Tap {
    size_t i0 = 0;
    size_t i1 = 0;
    float t = 0.0f;
};

// The m taps of an axis of source length n (n >= 1, m >= 1), pixel centres aligned.
std::vector<Tap> lin_axis(size_t n, size_t m);

// Resamples columns [x0, x1) of rows [y0, y1) of `src` (standard layout) to
// out_h x out_w. Preconditions: x0 < x1 <= W, y0 < y1 <= H, out_h, out_w >= 1.
template <class T>
Array<T> resize(const Array<T>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h, size_t out_w,
                Interp interp);

extern template Array<float> resize<float>(const Array<float>&, size_t, size_t, size_t, size_t, size_t, size_t,
                                           Interp);
extern template Array<int32_t> resize<int32_t>(const Array<int32_t>&, size_t, size_t, size_t, size_t, size_t, size_t,
                                               Interp);
extern template Array<uint16_t> resize<uint16_t>(const Array<uint16_t>&, size_t, size_t, size_t, size_t, size_t,
                                                 size_t, Interp);

// The linear branch of `resize` (f32 arithmetic, two rows computed afresh per output row).
template <class T>
Array<T> resize_linear_generic(const Array<T>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                               size_t out_w);

// The 8-bit kernel; same preconditions as `resize`. Chooses its AVX2 build by CPU.
Array<uint8_t> resize_u8(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                         size_t out_w, Interp interp);

// The plain x86-64 build of `resize_u8`, callable directly (tests compare builds).
Array<uint8_t> resize_u8_scalar(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                                size_t out_w, Interp interp, bool allow_simd);

// Filter resize of 1 to 4 channel images (cubic: Catmull-Rom, area: box,
// lanczos: Lanczos-3). Yields nothing for other channel counts or interpolations.
std::optional<Array<uint8_t>> resize_fir(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1,
                                         size_t out_h, size_t out_w, Interp interp);

// `resize_fir` with its build chosen by the caller (use_avx2 needs an AVX2 CPU).
std::optional<Array<uint8_t>> resize_fir_build(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1,
                                               size_t y1, size_t out_h, size_t out_w, Interp interp, bool use_avx2);

namespace avx2 {
// The AVX2 build of `resize_u8`; call only when simd::cpu_has_avx2() holds.
Array<uint8_t> resize_u8(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                         size_t out_w, Interp interp, bool allow_simd);
}  // namespace avx2

}  // namespace kelvo::ops::resize

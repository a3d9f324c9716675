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

// The 8-bit kernel; same preconditions as `resize`. Runs its AVX2 build on a
// processor with AVX2, and the hand-written routines below when
// simd::avx2_available() allows them.
Array<uint8_t> resize_u8(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                         size_t out_w, Interp interp);

// Filter resize of 1 to 4 channel images (cubic: Catmull-Rom, area: box,
// lanczos: Lanczos-3). Yields nothing for other channel counts or interpolations.
std::optional<Array<uint8_t>> resize_fir(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1,
                                         size_t out_h, size_t out_w, Interp interp);

// ---- hand-written AVX2 routines of the three-channel linear resize ----------------
//
// Defined in resize_avx2.cpp; call them only when simd::avx2_available() holds.
// Each computes exactly the integers of the scalar formulas in
// resize_u8_body.inc, so a row made with them equals a row made entirely by
// the scalar code.

// Horizontal taps of 8 consecutive output columns of an interleaved RGB row:
// for lane l and channel c, plane_c[l] = wA[l]*src[offA[l]+c] + wB[l]*src[offB[l]+c].
// Offsets are absolute positions in `src` (length `len`) and never decrease
// across the block. Reads 4 bytes at every offset, so it declines (returns false,
// writes nothing) unless the largest offset is at most len - 4.
bool hres_rgb8(const uint8_t* src, size_t len, const int32_t offA[8], const int32_t offB[8], const int32_t wA[8],
               const int32_t wB[8], int32_t* red, int32_t* green, int32_t* blue);

// hres_rgb8 on the blocks of 8 columns of a row from column 0 on, while each
// block ends at or before out_w and is accepted; returns the number of columns
// done (a multiple of 8). The tables hold out_w entries; plane c gets column j
// at index j.
size_t hres_rgb8_row(const uint8_t* src, size_t len, const int32_t* off0, const int32_t* off1, const int32_t* w0,
                     const int32_t* w1, size_t out_w, int32_t* red, int32_t* green, int32_t* blue);

// Vertical step of 8 pixels at a time: for every pixel p below 8*floor(L/24),
// out[3p + c] = clamp((((t_c[p]>>4)*wy0)>>16) + (((b_c[p]>>4)*wy1)>>16) + 2) >> 2, 0, 255)
// with 32-bit wrapping products and arithmetic shifts. Writes nothing when L < 24;
// the six planes must hold at least that many values.
void vres_rgb(const int32_t* top_r, const int32_t* top_g, const int32_t* top_b, const int32_t* bot_r,
              const int32_t* bot_g, const int32_t* bot_b, int32_t wy0, int32_t wy1, uint8_t* out, size_t len);

// 2:1 reduction of a three-channel image by the rounded mean of 2x2 blocks:
// out(i, j, c) = (s(y, x, c) + s(y, x+1, c) + s(y+1, x, c) + s(y+1, x+1, c) + 2) >> 2
// with y = y0 + 2i and x = x0 + 2j, for an out_h x out_w output (the caller
// guarantees x0 + 2*out_w <= W and y0 + 2*out_h <= H). Both the linear and
// the box resize give exactly these bytes when a rectangle is halved.
void halve_rgb8(const uint8_t* src, size_t len, size_t W, size_t x0, size_t y0, size_t out_h, size_t out_w,
                uint8_t* out);

}  // namespace kelvo::ops::resize

// Hand-written AVX2 routines of the three-channel linear resize.
//
// Both run only when `ops::simd::avx2_available()` holds. Each computes exactly
// the integers of the scalar formulas in resize_u8_body.inc, so a row made with
// them equals a row made entirely by the scalar code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::ops::simd::x86 {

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

}  // namespace kelvo::ops::simd::x86

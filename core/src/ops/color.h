// Colour and tone kernels of the photometric transforms: gray conversion.
//
// Fixed-point luma of u8 pixels (Q15; the weights sum to 32768, so a gray
// pixel keeps its value and the result is always 0..255):
//   Y = (9798*R + 19235*G + 3735*B + 16384) >> 15
// Single-precision luma of f32 pixels, in this order:
//   Y = (0.299f*R + 0.587f*G) + 0.114f*B
// Channels 0, 1, 2 are red, green and blue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.h"
#include "enums.h"

namespace kelvo::ops::color {

inline constexpr int32_t kLumaR = 9798, kLumaG = 19235, kLumaB = 3735;
inline constexpr int32_t kLumaHalf = 16384;  // rounding offset of the >> 15

KEL_INLINE int32_t luma_u8(int32_t r, int32_t g, int32_t b) {
    return (kLumaR * r + kLumaG * g + kLumaB * b + kLumaHalf) >> 15;
}
KEL_INLINE float luma_f32(float r, float g, float b) {
    return (0.299f * r + 0.587f * g) + 0.114f * b;
}

// A new (H, W, n) array whose n channels all hold the pixel's gray value:
//   weighted_average  the luma of channels 0-2 (C >= 3), else channel 0;
//   desaturation      (min + max) / 2 over all C channels, rounded down;
//   average           the channel sum / C, rounded down;
//   max               the largest channel.
// The input must be in standard layout with C >= 1 (else the call stops).
Array<uint8_t> to_gray_u8(const Array<uint8_t>& img, GrayMethod method, size_t n);

// As to_gray_u8 in single precision: the luma is not clamped; desaturation
// ignores NaN and clamps to [0, 1] (a NaN sum stays NaN); average sums from
// -0.0 in channel order and divides by C; max ignores NaN and starts from the
// lowest finite float.
Array<float> to_gray_f32(const Array<float>& img, GrayMethod method, size_t n);

}  // namespace kelvo::ops::color

namespace kelvo::ops::simd::x86 {

// The sum of the u8 luma of the packed RGB pixels in the first
// floor(len / 24) * 24 bytes; later bytes are ignored. Exactly the scalar sum.
// Only when `ops::simd::avx2_available()`.
uint64_t gray_sum_rgb(const uint8_t* bytes, size_t len);

}  // namespace kelvo::ops::simd::x86

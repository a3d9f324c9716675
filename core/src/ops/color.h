// Colour and tone kernels of the photometric transforms: gray conversion,
// contrast, saturation, hue, brightness, gamma, look-up tables and the mean
// of a buffer. Every kernel but gray conversion (which returns a new array)
// and mean_all (which only reads) changes the array it is given in place.
//
// Fixed-point luma of u8 pixels (Q15; the weights sum to 32768, so a gray
// pixel keeps its value and the result is always 0..255):
//   Y = (9798*R + 19235*G + 3735*B + 16384) >> 15
// Single-precision luma of f32 pixels, in this order:
//   Y = (0.299f*R + 0.587f*G) + 0.114f*B
// Channels 0, 1, 2 are red, green and blue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/array.h"
#include "base/enums.h"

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

// Contrast around the mean luma: T[i] = trunc(clamp((i*f + (1 - f)*mean) + 0.5,
// 0, 255)) in double precision (NaN gives 0), applied to every channel. The
// mean is the integer luma sum (C >= 3) or channel-0 sum (C <= 2) over H*W,
// 0 for an empty image. A factor of exactly 1 changes nothing.
void contrast_u8(Array<uint8_t>& img, double factor);

// x -> clamp(x*f + (1 - f)*mean, 0, 1) in single precision on every channel
// (NaN stays NaN), f the factor as a float; the mean is a sequential double
// sum of the f32 luma (C >= 3) or channel 0, over H*W, rounded to float. A
// factor of 1 still clamps.
void contrast_f32(Array<float>& img, double factor);

// Blend of R, G, B with their luma in Q12: s = round(factor * 4096) (halves
// away from zero, NaN 0), c' = clamp((s*c + (4096 - s)*Y + 2048) >> 12, 0, 255)
// with a flooring shift, exact for every s. A factor of exactly 1, or C < 3,
// changes nothing; channels from 3 on keep their values. The AVX2 build runs
// on a processor with AVX2 (KELVO_FORCE_SCALAR does not change the choice).
void saturation_u8(Array<uint8_t>& img, double factor);

// The Q12 factor of saturation_u8. Clamped to +-2^20, which leaves every
// result as it is (any |s| >= 2^20 already sends each channel other than the
// luma to 0 or 255) and keeps s*c + (4096 - s)*Y within 32 bits.
int32_t saturation_q12(double factor);
inline constexpr int32_t kSatQ12Limit = 1 << 20;

// R, G, B -> clamp(c*f + Y*(1 - f), 0, 1) in single precision, Y the f32 luma
// (NaN stays NaN). C < 3 changes nothing; a factor of 1 still clamps.
void saturation_f32(Array<float>& img, double factor);

// Rotates the hue of R, G, B by `shift` turns keeping the pixel's largest
// value and its chroma. A shift of exactly 0, or C < 3, changes nothing.
void hue_f32(Array<float>& img, double shift);

// Element maps of f32 arrays, any layout (standard arrays in one pass in
// memory order, others element by element in row-major order):
//   brightness_f32    x -> clamp(x*f, 0, 1), f the factor as a float, NaN stays;
//   multiply_add_f32  x -> clamp(x*alpha + beta, 0, 1) in double precision,
//                     NaN stays, rounded to float;
//   gamma_f32         x -> powf(max(x, 0), g), g as a float; NaN gives powf(0, g);
//                     no upper clamp.
void brightness_f32(Array<float>& img, double factor);
void multiply_add_f32(Array<float>& img, double alpha, double beta);
void gamma_f32(Array<float>& img, double gamma);

using Lut = std::array<uint8_t, 256>;

// Every element x of every channel becomes table[x]; any layout.
void lut_apply(Array<uint8_t>& img, const Lut& table);

// The mean of all elements of all channels, in row-major order, any layout:
// u8 as an exact integer sum; u16, i32 (each first rounded to float) and f32
// as sequential double sums from -0.0; divided by max(count, 1).
template <class T>
double mean_all(const Array<T>& a);

// The sum of the u8 luma of the packed RGB pixels in the first
// floor(len / 24) * 24 bytes; later bytes are ignored. Exactly the scalar sum.
// Only when `ops::simd::avx2_available()`.
uint64_t gray_sum_rgb(const uint8_t* bytes, size_t len);

// The u8 luma of the packed RGB pixels in the first floor(len / 24) * 24
// bytes of `src`, written to `dst` once per pixel (n = 1) or three times
// (n = 3, any other n is a broken invariant); `dst` holds n bytes per pixel.
// Later pixels are left to the caller. Only when `ops::simd::avx2_available()`.
void gray_rgb(const uint8_t* src, size_t len, uint8_t* dst, size_t n);

// gray_rgb for f32 pixels: the f32 luma of the first floor(len / 24) * 24
// floats, exactly the scalar value.
void gray_rgb_f32(const float* src, size_t len, float* dst, size_t n);

// Every byte x of the first floor(len / 32) * 32 bytes becomes table[x], in
// place; later bytes are left to the caller. Only when
// `ops::simd::avx2_available()`.
void lut_bytes(uint8_t* bytes, size_t len, const uint8_t table[256]);

// The saturation_u8 blend with the Q12 factor `s` (|s| <= 2^20) of the packed
// RGB pixels in the first floor(len / 24) * 24 bytes, in place; later bytes
// are left to the caller. Only when `ops::simd::avx2_available()`.
void saturation_rgb(uint8_t* bytes, size_t len, int32_t s);

}  // namespace kelvo::ops::color

// Normalisation kernels: an array of any element type becomes a new f32
// array, out = (x - mean[c] * max_pixel_value) * 1 / (std[c] * max_pixel_value)
// in the standard mode, or computed from the array's own statistics in the
// per-image modes.
//
// Element types and their arithmetic in the standard mode:
//   f32, u16    double precision, rounded once to single precision;
//   i32         the element is rounded to single precision first, then as above;
//   u8, C != 3  a C x 256 table of the double-precision values, built per call;
//   u8, C == 3  a single-precision affine form x * scale[c] + bias[c] (product
//               rounded, then sum rounded; never fused), with an AVX2 build and
//               a hand-written AVX2 routine giving exactly the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/array.h"
#include "base/enums.h"
#include "base/error.h"

namespace kelvo::ops::normalize {

// One value gives `channels` copies of it; exactly `channels` values give a
// copy of the list; any other length is the parameter error
// "Normalize: {name} has {len} values but the image has {channels} channels".
Result<std::vector<double>> per_channel(const std::vector<double>& values, size_t channels, std::string_view name);

// The new (H, W, C) f32 array, or the error of `per_channel` (mean first).
template <class T>
Result<Array<float>> normalize(const Array<T>& a, const std::vector<double>& mean, const std::vector<double>& std,
                               double max_pixel_value);

// Modes image, image_per_channel, min_max and min_max_per_channel: a new f32
// array of the array's shape computed from the array's own statistics.
// `mode` must not be Standard (that mode is `normalize`).
template <class T>
Array<float> normalize_per_image(const Array<T>& a, NormMode mode);

#define KELVO_NORMALIZE_EXTERN(T)                                                                             \
    extern template Result<Array<float>> normalize<T>(const Array<T>&, const std::vector<double>&,           \
                                                      const std::vector<double>&, double);                    \
    extern template Array<float> normalize_per_image<T>(const Array<T>&, NormMode);
KELVO_NORMALIZE_EXTERN(uint8_t)
KELVO_NORMALIZE_EXTERN(uint16_t)
KELVO_NORMALIZE_EXTERN(int32_t)
KELVO_NORMALIZE_EXTERN(float)
#undef KELVO_NORMALIZE_EXTERN

// The constants of the u8 three-channel path, each run the three channel
// values repeated four times, so byte k of a run of whole pixels uses entry
// k % 12.
struct AffineRuns {
    float scale[12];
    float bias[12];
};
// scale[c] = inv[c] rounded to single precision; bias[c] = inv[c] * -m[c] in
// double precision, then rounded.
AffineRuns affine_runs(const double m[3], const double inv[3]);

// The u8 three-channel path over n bytes: the build for this processor
// (AVX2 when it has it; KELVO_FORCE_SCALAR does not change this choice).
PixelVec<float> affine_u8x12(const uint8_t* src, size_t n, const AffineRuns& k);

// Converts floor(min(src_len, dst_len) / 24) groups of 24 bytes (8 RGB pixels)
// into 24 floats each: (float)byte * scale[k % 12] + bias[k % 12], a vector
// product then a vector sum. Bytes after the last whole group are left to the
// caller. Only when `ops::simd::avx2_available()`.
void affine_u8_rgb(const uint8_t* src, size_t src_len, float* dst, size_t dst_len, const float scale[12],
                   const float bias[12]);

}  // namespace kelvo::ops::normalize

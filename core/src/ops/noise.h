// Gaussian noise: a process-wide table of 65536 standard normal quantiles, a
// filler that turns each 64-bit generator output into four table look-ups,
// the noise field of an image and the addition of noise to bytes.
//
// No logarithm, root or division per value: one generator step per four
// values, then one look-up, one product and one sum each. The price is a
// resolution of 16 bits: the values come from 65536 quantiles, so the
// distribution stops at about +-4.3249 standard deviations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/array.h"
#include "base/numeric.h"
#include "base/rng.h"

namespace kelvo::ops::noise {

inline constexpr size_t kTableSize = 65536;

// The standard normal quantile of p, 0 < p < 1: the rational approximation
// with split points 0.02425 and 0.97575, without a refinement step. The upper
// tail is the negated lower tail of 1 - p.
double inv_norm_cdf(double p);

// The table, built on first use by any thread and then only read: entry i is
// inv_norm_cdf((i + 0.5) * 2^-16) rounded to single precision. Increasing, and
// exactly antisymmetric (entry 65535 - i == -entry i).
std::span<const float> table();

// Overwrites every value with table[index] * std + mean (single-precision
// product, then single-precision sum; never fused). Each generator output
// gives the indices of four consecutive values, bits 0-15 first; a tail of 1
// to 3 values takes one more output and ignores its unused fields. The
// generator advances by ceil(n / 4) outputs.
void fill_normal(Rng& rng, std::span<float> values, float mean, float std);

// H * W * m values, index (y * W + x) * m + k, each mean + std * z with z
// standard normal, drawn by fill_normal from `rng`. With scale < 1 only a grid
// of max(1, trunc(H * scale)) x max(1, trunc(W * scale)) points is drawn (m
// values each, row-major) and enlarged to H x W by the linear f32 resize.
PixelVec<float> noise_map(Rng& rng, size_t H, size_t W, size_t m, float mean, float std, double scale);

// The new byte of x with noise n: (x + n) + 0.5 in single precision,
// truncated into 0..255 (NaN gives 0). Written without branches: the sign of
// the noise is random, and a branch on it would be mispredicted half the time.
KEL_INLINE uint8_t noisy_u8(uint8_t x, float n) {
    float v = (static_cast<float>(x) + n) + 0.5f;
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return static_cast<uint8_t>(v);
}

// noisy_u8 of the n bytes at `px` in place, byte i with noise[i].
void add_noise_u8(uint8_t* px, const float* noise, size_t n);

}  // namespace kelvo::ops::noise

// Gaussian noise: a process-wide table of 65536 standard normal quantiles and
// a filler that turns each 64-bit generator output into four table look-ups.
//
// No logarithm, root or division per value: one generator step per four
// values, then one look-up, one product and one sum each. The price is a
// resolution of 16 bits: the values come from 65536 quantiles, so the
// distribution stops at about +-4.3249 standard deviations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace kelvo::ops::noise

// Internal to the filter resize: per-axis tap tables shared by the plain and
// AVX2 builds of its integer passes (resize_fir.cpp, resize_fir_avx2.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::ops::resize::fir {

// Weights carry 14 fractional bits; the taps of one output sum to exactly 1 << 14.
inline constexpr int kWeightBits = 14;
// The horizontal pass keeps 6 fractional bits in its 16-bit intermediate rows.
inline constexpr int kMidBits = 6;

// Output j reads `count[j]` source pixels from `start[j]` on, with the weights
// w[j*ksize + k]; every weight fits in 16 bits.
struct Axis {
    size_t ksize = 0;
    std::vector<size_t> start;
    std::vector<size_t> count;
    std::vector<int32_t> w;
};

}  // namespace kelvo::ops::resize::fir

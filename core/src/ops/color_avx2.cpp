// Hand-written AVX2 routines of the colour kernels. Headers first; everything
// after the push_options is compiled for AVX2 and runs only when
// `ops::simd::avx2_available()` allows it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "ops/color.h"
#include "ops/simd.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::simd::x86 {

namespace {
#include "ops/simd_x86_rgb.inc"
}  // namespace

// Each lane sums the luma of every eighth pixel. A block of 32768 pixels gives
// a lane 4096 values of at most 255, below 2^21, so the 32-bit lane sums
// cannot overflow before they are widened into the 64-bit total.
uint64_t gray_sum_rgb(const uint8_t* bytes, size_t len) {
    constexpr size_t kBlockGroups = 4096;  // 32768 pixels
    const size_t groups = len / 24;
    uint64_t total = 0;
    for (size_t g0 = 0; g0 < groups; g0 += kBlockGroups) {
        const size_t g1 = groups - g0 < kBlockGroups ? groups : g0 + kBlockGroups;
        __m256i acc = _mm256_setzero_si256();
        for (size_t g = g0; g < g1; ++g) acc = _mm256_add_epi32(acc, luma8(load_rgb8(bytes + g * 24)));
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
        for (uint32_t v : lanes) total += v;
    }
    return total;
}

}  // namespace kelvo::ops::simd::x86

#pragma GCC pop_options

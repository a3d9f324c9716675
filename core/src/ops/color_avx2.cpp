// The AVX2 build of the saturation blend and the hand-written AVX2 routines of
// the colour kernels. Headers first; everything after the push_options is
// compiled for AVX2 and runs only on a processor that has it (the routines
// only when `ops::simd::avx2_available()` allows them).
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "buffer.h"
#include "ops/color.h"
#include "ops/simd.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::color::avx2 {
#include "ops/color_sat_body.inc"
}  // namespace kelvo::ops::color::avx2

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

// Eight pixels per step, in 32-bit lanes:
//   Y    = luma8(R, G, B)
//   base = Y * (4096 - s) + 2048
//   c'   = clamp((s * c + base) >> 12, 0, 255), arithmetic shift
// |s| <= 2^20 keeps every product and sum within 32 bits, so the lanes hold
// the exact integers of the general loop.
void saturation_rgb(uint8_t* bytes, size_t len, int32_t s) {
    const size_t groups = len / 24;
    const __m256i vs = _mm256_set1_epi32(s);
    const __m256i ws = _mm256_set1_epi32(4096 - s);
    const __m256i half = _mm256_set1_epi32(2048);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(255);
    const auto blend = [&](__m256i c, __m256i base) {
        const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(vs, c), base), 12);
        return _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
    };
    for (size_t g = 0; g < groups; ++g) {
        uint8_t* p = bytes + g * 24;
        const Rgb8 px = load_rgb8(p);
        const __m256i base = _mm256_add_epi32(_mm256_mullo_epi32(luma8(px), ws), half);
        store_rgb8(p, blend(px.r, base), blend(px.g, base), blend(px.b, base));
    }
}

}  // namespace kelvo::ops::simd::x86

#pragma GCC pop_options

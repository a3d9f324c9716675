// The AVX2 build of CLAHE's per-pixel work: clahe_body.inc compiled a second
// time for AVX2. Headers first, so that no shared inline function is emitted
// with AVX2 instructions.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ops/clahe.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace kelvo::ops::clahe::avx2 {

typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

// Eight pairs (lo_k, hi_k), each one 64-bit load, sorted into two vectors:
//   x = lo0 hi0 lo1 hi1 | lo4 hi4 lo5 hi5     y = lo2 hi2 lo3 hi3 | lo6 hi6 lo7 hi7
//   shuffle 0x88 (elements 0, 2 of x, then 0, 2 of y, per half): lo0..lo3 | lo4..lo7
//   shuffle 0xdd (elements 1, 3 of x, then 1, 3 of y, per half): hi0..hi3 | hi4..hi7
KEL_INLINE void gather_pairs8(const float* pairs, const i32x8& idx, f32x8& lo, f32x8& hi) {
    __m128i p[8];
    for (int k = 0; k < 8; ++k) p[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs + 2 * idx[k]));
    const __m256 x = _mm256_castsi256_ps(_mm256_set_m128i(_mm_unpacklo_epi64(p[4], p[5]), _mm_unpacklo_epi64(p[0], p[1])));
    const __m256 y = _mm256_castsi256_ps(_mm256_set_m128i(_mm_unpacklo_epi64(p[6], p[7]), _mm_unpacklo_epi64(p[2], p[3])));
    const __m256 l = _mm256_shuffle_ps(x, y, 0x88), h = _mm256_shuffle_ps(x, y, 0xdd);
    std::memcpy(&lo, &l, sizeof lo);
    std::memcpy(&hi, &h, sizeof hi);
}

// Lane k = r | g << 8 | b << 16 holds pixel k's bytes r g b 0; a byte shuffle
// within each 128-bit half drops the zeros (12 bytes of four pixels, then
// zeros), and each half goes out as an 8-byte and a 4-byte store.
KEL_INLINE void store_rgb8(const i32x8& r, const i32x8& g, const i32x8& b, uint8_t* px) {
    const i32x8 v = r | (g << 8) | (b << 16);
    __m256i w;
    std::memcpy(&w, &v, sizeof w);
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i c = _mm256_shuffle_epi8(w, pick);
    const __m128i halves[2] = {_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1)};
    for (int h = 0; h < 2; ++h) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(px + 12 * h), halves[h]);
        const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(halves[h], 8));
        std::memcpy(px + 12 * h + 8, &tail, 4);
    }
}

#include "ops/clahe_body.inc"

}  // namespace kelvo::ops::clahe::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// AVX2 build of the u8 three-channel normalisation path and its hand-written
// routine. Headers first; everything after the push_options is compiled for
// AVX2 and must be called only on a processor that has it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/array.h"
#include "ops/normalize.h"
#include "ops/simd.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace kelvo::ops::normalize::avx2 {
#include "ops/normalize_body.inc"
}  // namespace kelvo::ops::normalize::avx2

namespace kelvo::ops::normalize {

// 8 RGB pixels = 24 bytes = three vectors of 8 floats. Byte k of the group
// uses run entry k % 12, so the three vectors take these entries:
//
//   bytes  0..7   R G B R G B R G   entries 0..7
//   bytes  8..15  B R G B R G B R   entries 8..11, 0..3
//   bytes 16..23  G B R G B R G B   entries 4..11
//
// Each byte is widened to a 32-bit integer (exact), converted to a float
// (exact for 0..255), multiplied by its scale (rounded) and then added to its
// bias (rounded): a separate product and sum, never a fused multiply-add, so
// the bytes equal the scalar code's.
void affine_u8_rgb(const uint8_t* src, size_t src_len, float* dst, size_t dst_len, const float scale[12],
                   const float bias[12]) {
    const size_t n = src_len < dst_len ? src_len : dst_len;
    const size_t groups = n / 24;
    float s24[24], b24[24];
    for (size_t j = 0; j < 24; ++j) {
        s24[j] = scale[j % 12];
        b24[j] = bias[j % 12];
    }
    const __m256 s0 = _mm256_loadu_ps(s24), s1 = _mm256_loadu_ps(s24 + 8), s2 = _mm256_loadu_ps(s24 + 16);
    const __m256 b0 = _mm256_loadu_ps(b24), b1 = _mm256_loadu_ps(b24 + 8), b2 = _mm256_loadu_ps(b24 + 16);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* s = src + g * 24;
        float* d = dst + g * 24;
        // 8-byte loads: no read beyond the group.
        const __m128i x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        const __m128i x1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8));
        const __m128i x2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
        const __m256 f0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x0));
        const __m256 f1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x1));
        const __m256 f2 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x2));
        _mm256_storeu_ps(d, _mm256_add_ps(_mm256_mul_ps(f0, s0), b0));
        _mm256_storeu_ps(d + 8, _mm256_add_ps(_mm256_mul_ps(f1, s1), b1));
        _mm256_storeu_ps(d + 16, _mm256_add_ps(_mm256_mul_ps(f2, s2), b2));
    }
}

}  // namespace kelvo::ops::normalize

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

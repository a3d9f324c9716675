// The AVX2 build of the saturation blend and the hand-written AVX2 routines of
// the colour kernels. Headers first; everything after the push_options is
// compiled for AVX2 and runs only on a processor that has it (the routines
// only when `ops::simd::avx2_available()` allows them).
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/array.h"
#include "ops/color.h"
#include "ops/simd.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::color::avx2 {
#include "ops/color_sat_body.inc"
}  // namespace kelvo::ops::color::avx2

namespace kelvo::ops::color {

namespace {
#include "ops/rgb_avx2.inc"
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

// Sixteen pixels per step where they fit, then eight: luma8 per group of
// eight, packed to bytes and stored once (n = 1) or as three equal channels
// through store_rgb8 (n = 3).
void gray_rgb(const uint8_t* src, size_t len, uint8_t* dst, size_t n) {
    const size_t groups = len / 24;
    size_t g = 0;
    if (n == 1) {
        for (; g + 2 <= groups; g += 2) {
            const __m256i y0 = luma8(load_rgb8(src + g * 24)), y1 = luma8(load_rgb8(src + g * 24 + 24));
            // packus works within 128-bit halves: [y0 lo, y1 lo, y0 hi, y1 hi] as
            // 16-bit values; the permute puts the halves back in pixel order.
            const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(y0, y1), 0xD8);
            const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + g * 8), b);
        }
        for (; g < groups; ++g)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + g * 8), lanes_to_bytes(luma8(load_rgb8(src + g * 24))));
        return;
    }
    for (; g < groups; ++g) {
        const __m256i y = luma8(load_rgb8(src + g * 24));
        store_rgb8(dst + g * 24, y, y, y);
    }
}

// Eight pixels (24 floats, three vectors a, b, c) per step. Two blends take
// each channel's eight values from where they lie, in a scrambled order that
// one permute puts right:
//   R  a0 b1 c2 a3 b4 c5 a6 b7 = R0 R3 R6 R1 R4 R7 R2 R5   permute 0 3 6 1 4 7 2 5
//   G  c0 a1 b2 c3 a4 b5 c6 a7 = G5 G0 G3 G6 G1 G4 G7 G2   permute 1 4 7 2 5 0 3 6
//   B  b0 c1 a2 b3 c4 a5 b6 c7 = B2 B5 B0 B3 B6 B1 B4 B7   permute 2 5 0 3 6 1 4 7
// The luma is (0.299f*R + 0.587f*G) + 0.114f*B with separate products and
// sums, as the scalar code. For n = 3 three permutes of Y spread each value
// over its pixel's three channels.
void gray_rgb_f32(const float* src, size_t len, float* dst, size_t n) {
    const size_t groups = len / 24;
    const __m256i pr = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i pg = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i pb = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i o0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i o1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i o2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    const __m256 wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f), wb = _mm256_set1_ps(0.114f);
    for (size_t g = 0; g < groups; ++g) {
        const float* s = src + g * 24;
        const __m256 a = _mm256_loadu_ps(s), b = _mm256_loadu_ps(s + 8), c = _mm256_loadu_ps(s + 16);
        const __m256 r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), pr);
        const __m256 gr = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), pg);
        const __m256 bl = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), pb);
        const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, r), _mm256_mul_ps(wg, gr)), _mm256_mul_ps(wb, bl));
        if (n == 1) {
            _mm256_storeu_ps(dst + g * 8, y);
        } else {
            float* d = dst + g * 24;
            _mm256_storeu_ps(d, _mm256_permutevar8x32_ps(y, o0));
            _mm256_storeu_ps(d + 8, _mm256_permutevar8x32_ps(y, o1));
            _mm256_storeu_ps(d + 16, _mm256_permutevar8x32_ps(y, o2));
        }
    }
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

// 32 bytes per step. shuffle_epi8 looks up 16-entry runs and gives 0 in
// every lane whose index byte has bit 7 set. For the low 7 bits y = x & 127
// (hi = y >> 4 in 0..7) and step k = 0..7, the index y - 16k (wrapping) has
// bit 7 clear exactly when hi >= k, with low nibble y & 15. So with runs
// stored as differences,
//   U_k = T_k ^ T_(k-1)   (T_k the 16 entries from 16k, T_(-1) = 0),
// the XOR over the steps a lane takes telescopes to T_hi[y & 15]:
//   lo = XOR_k shuffle(U_k, y - 16k)        entries   0..127
//   hi = XOR_k shuffle(U_(8+k), y - 16k)    entries 128..255 (same on the upper half)
// and bit 7 of x picks lo or hi.
void lut_bytes(uint8_t* bytes, size_t len, const uint8_t table[256]) {
    __m256i runs[16];
    for (int half = 0; half < 2; ++half) {
        const uint8_t* t = table + 128 * half;
        for (int k = 0; k < 8; ++k) {
            alignas(16) uint8_t d[16];
            for (int j = 0; j < 16; ++j) d[j] = static_cast<uint8_t>(t[16 * k + j] ^ (k ? t[16 * (k - 1) + j] : 0));
            runs[8 * half + k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(d)));
        }
    }
    const __m256i low7 = _mm256_set1_epi8(0x7F), step = _mm256_set1_epi8(16);
    // Two independent vectors per iteration keep the shuffle units busy.
    size_t i = 0;
    for (; i + 64 <= len; i += 64) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
        __m256i y0 = _mm256_and_si256(x0, low7), y1 = _mm256_and_si256(x1, low7);
        __m256i lo0 = _mm256_shuffle_epi8(runs[0], y0), hi0 = _mm256_shuffle_epi8(runs[8], y0);
        __m256i lo1 = _mm256_shuffle_epi8(runs[0], y1), hi1 = _mm256_shuffle_epi8(runs[8], y1);
        for (int k = 1; k < 8; ++k) {
            y0 = _mm256_sub_epi8(y0, step);
            y1 = _mm256_sub_epi8(y1, step);
            lo0 = _mm256_xor_si256(lo0, _mm256_shuffle_epi8(runs[k], y0));
            hi0 = _mm256_xor_si256(hi0, _mm256_shuffle_epi8(runs[8 + k], y0));
            lo1 = _mm256_xor_si256(lo1, _mm256_shuffle_epi8(runs[k], y1));
            hi1 = _mm256_xor_si256(hi1, _mm256_shuffle_epi8(runs[8 + k], y1));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), _mm256_blendv_epi8(lo0, hi0, x0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i + 32), _mm256_blendv_epi8(lo1, hi1, x1));
    }
    for (; i + 32 <= len; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        __m256i y = _mm256_and_si256(x, low7);
        __m256i lo = _mm256_shuffle_epi8(runs[0], y), hi = _mm256_shuffle_epi8(runs[8], y);
        for (int k = 1; k < 8; ++k) {
            y = _mm256_sub_epi8(y, step);
            lo = _mm256_xor_si256(lo, _mm256_shuffle_epi8(runs[k], y));
            hi = _mm256_xor_si256(hi, _mm256_shuffle_epi8(runs[8 + k], y));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), _mm256_blendv_epi8(lo, hi, x));
    }
}

}  // namespace kelvo::ops::color

#pragma GCC pop_options

// The AVX2 and FMA build of the HSV edit and its hand-written routine for RGB
// rows. Headers first; everything after the push_options is compiled for AVX2
// and FMA and runs only on a processor that has both (the routine only when
// `ops::simd::avx2_available()` allows it).
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/array.h"
#include "base/numeric.h"
#include "ops/hsv.h"
#include "ops/simd.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::hsv::avx2 {
#include "ops/hsv_body.inc"
}  // namespace kelvo::ops::hsv::avx2

namespace kelvo::ops::hsv {

namespace {
#include "ops/rgb_avx2.inc"

// round(num / x) for x >= 1 and 0 for x = 0: a single-precision division
// rounded to the nearest integer (cvtps rounds halves to even, as the scalar
// code does), the same value as hue_divisor / sat_divisor.
inline __m256i divisor8(__m256i x, __m256 num) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i q = _mm256_cvtps_epi32(_mm256_div_ps(num, _mm256_cvtepi32_ps(_mm256_max_epi32(x, one))));
    return _mm256_andnot_si256(_mm256_cmpeq_epi32(x, _mm256_setzero_si256()), q);
}

inline __m256i clamp255(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// clamp(round_half_even(x * 255), 0, 255) per lane.
inline __m256i channel_bytes(__m256 x) {
    return clamp255(_mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(255.0f))));
}

inline __m256 mask_ps(__m256i m) { return _mm256_castsi256_ps(m); }

}  // namespace

// Eight pixels per step, every lane through the steps of hsv_body.inc:
// integer forward conversion, table gather, clamped shifts, and the back
// conversion whose q and t are fused multiply-adds: fnmadd(s, f, 1) is
// -(s*f) + 1 with one rounding, exactly fma(-s, f, 1). The channel of each
// lane is picked by blends on the sector masks:
//   R = v in sectors 0, 5; q in 1; t in 4; p otherwise
//   G = v in sectors 1, 2; t in 0; q in 3; p otherwise
//   B = v in sectors 3, 4; t in 2; q in 5; p otherwise
void hsv_edit_rgb(uint8_t* bytes, size_t len, const HsvEdit& edit, const int32_t* table) {
    const size_t groups = len / 24;
    const __m256i sat = _mm256_set1_epi32(std::clamp(edit.sat_shift, -256, 256));
    const __m256i val = _mm256_set1_epi32(std::clamp(edit.val_shift, -256, 256));
    const __m256i keep_gray = _mm256_set1_epi32(edit.keep_gray ? -1 : 0);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(2048);
    const __m256 hue_num = _mm256_set1_ps(122880.0f), sat_num = _mm256_set1_ps(1044480.0f);
    const __m256 c30 = _mm256_set1_ps(ops::hsv::kC30), c255 = _mm256_set1_ps(ops::hsv::kC255);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (size_t gi = 0; gi < groups; ++gi) {
        uint8_t* ptr = bytes + gi * 24;
        const Rgb8 px = load_rgb8(ptr);
        // Forward conversion.
        const __m256i v = _mm256_max_epi32(_mm256_max_epi32(px.r, px.g), px.b);
        const __m256i d = _mm256_sub_epi32(v, _mm256_min_epi32(_mm256_min_epi32(px.r, px.g), px.b));
        const __m256i d2 = _mm256_add_epi32(d, d);
        const __m256i h_r = _mm256_sub_epi32(px.g, px.b);
        const __m256i h_g = _mm256_add_epi32(_mm256_sub_epi32(px.b, px.r), d2);
        const __m256i h_b = _mm256_add_epi32(_mm256_sub_epi32(px.r, px.g), _mm256_add_epi32(d2, d2));
        // V = R wins over V = G, which wins over B.
        __m256i h0 = _mm256_blendv_epi8(h_b, h_g, _mm256_cmpeq_epi32(v, px.g));
        h0 = _mm256_blendv_epi8(h0, h_r, _mm256_cmpeq_epi32(v, px.r));
        __m256i H = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(h0, divisor8(d, hue_num)), half), 12);
        H = _mm256_add_epi32(H, _mm256_and_si256(_mm256_cmpgt_epi32(zero, H), _mm256_set1_epi32(180)));
        const __m256i S = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, divisor8(v, sat_num)), half), 12);
        // Edit.
        if (table) H = _mm256_i32gather_epi32(table, H, 4);
        const __m256i gray = _mm256_and_si256(keep_gray, _mm256_cmpeq_epi32(S, zero));
        const __m256i S2 = _mm256_andnot_si256(gray, clamp255(_mm256_add_epi32(S, sat)));
        const __m256i V2 = clamp255(_mm256_add_epi32(v, val));
        // Back conversion.
        const __m256 hf = _mm256_mul_ps(_mm256_cvtepi32_ps(H), c30);
        const __m256i whole = _mm256_cvttps_epi32(hf);
        const __m256 f = _mm256_sub_ps(hf, _mm256_cvtepi32_ps(whole));
        const __m256i sector =
            _mm256_sub_epi32(whole, _mm256_and_si256(_mm256_cmpgt_epi32(whole, _mm256_set1_epi32(5)), _mm256_set1_epi32(6)));
        const __m256 s = _mm256_mul_ps(_mm256_cvtepi32_ps(S2), c255);
        const __m256 vf = _mm256_mul_ps(_mm256_cvtepi32_ps(V2), c255);
        const __m256 p = _mm256_mul_ps(_mm256_sub_ps(one, s), vf);
        const __m256 q = _mm256_mul_ps(_mm256_fnmadd_ps(s, f, one), vf);
        const __m256 t = _mm256_mul_ps(_mm256_fnmadd_ps(s, _mm256_sub_ps(one, f), one), vf);
        const auto is = [&](int k) { return mask_ps(_mm256_cmpeq_epi32(sector, _mm256_set1_epi32(k))); };
        const __m256 m0 = is(0), m1 = is(1), m2 = is(2), m3 = is(3), m4 = is(4), m5 = is(5);
        __m256 R = _mm256_blendv_ps(p, t, m4);
        R = _mm256_blendv_ps(R, q, m1);
        R = _mm256_blendv_ps(R, vf, _mm256_or_ps(m0, m5));
        __m256 G = _mm256_blendv_ps(p, q, m3);
        G = _mm256_blendv_ps(G, t, m0);
        G = _mm256_blendv_ps(G, vf, _mm256_or_ps(m1, m2));
        __m256 B = _mm256_blendv_ps(p, q, m5);
        B = _mm256_blendv_ps(B, t, m2);
        B = _mm256_blendv_ps(B, vf, _mm256_or_ps(m3, m4));
        store_rgb8(ptr, channel_bytes(R), channel_bytes(G), channel_bytes(B));
    }
}

}  // namespace kelvo::ops::hsv

#pragma GCC pop_options

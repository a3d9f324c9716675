// Hand-written AVX2 routines of the remap kernel and its coordinate producers
// (declared, with what each computes, in remap.cpp).
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "ops/remap.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::remap {

namespace {

// The bias of the 24.8 positions (kBias pixels), in 1/256 pixel.
constexpr int32_t kBias256 = kBias * 256;

// x0 + 0.5, x0 + 1.5, x0 + 2.5, x0 + 3.5: whole numbers plus a half, exact in
// double (and equal to double(x) + 0.5 for each x).
inline __m256d centres(size_t x0) {
    return _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x0)), _mm256_setr_pd(0.5, 1.5, 2.5, 3.5));
}

// Lane 0 from a, lane 1 from b: four floats each (R G B and the next tap's
// first channel, which no store keeps).
inline __m256 load_pair(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

// [pixel a: R G B . | pixel b: R G B .] from the top-left taps a and b (rows
// `stride` floats apart) and the fractions vx, vy broadcast per lane, with the
// scalar operations: top = (p01 - p00) fx + p00, bottom likewise,
// value = (bottom - top) fy + top.
inline __m256 rgbf_pair(const float* a, const float* b, int64_t stride, __m256 vx, __m256 vy) {
    const __m256 p00 = load_pair(a, b), p01 = load_pair(a + 3, b + 3);
    const __m256 p10 = load_pair(a + stride, b + stride), p11 = load_pair(a + stride + 3, b + stride + 3);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(p01, p00), vx), p00);
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(p11, p10), vx), p10);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(bottom, top), vy), top);
}

}  // namespace

size_t remap_fixed_positions(const double* s, size_t n, int32_t* out) {
    const __m256d lo = _mm256_set1_pd(-kFar), hi = _mm256_set1_pd(kFar), scale = _mm256_set1_pd(256.0);
    const __m128i bias = _mm_set1_epi32(kBias256);
    constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d v = _mm256_loadu_pd(s + i);
        // max_pd returns its second operand when either is NaN: NaN -> -kFar,
        // as the scalar guard's (v > -kFar ? v : -kFar); then v < kFar ? v : kFar.
        v = _mm256_min_pd(_mm256_max_pd(v, lo), hi);
        // 256 v is exact and within +-5.12e8, so its truncation t and the
        // remainder f = v - t are exact, and so is 2f, in (-2, 2): trunc(2f)
        // is 1 for f >= 0.5, -1 for f <= -0.5 and 0 otherwise, the scalar
        // rounding's correction.
        v = _mm256_mul_pd(v, scale);
        const __m256d t = _mm256_round_pd(v, kTrunc);
        const __m256d f = _mm256_sub_pd(v, t);
        const __m256d r = _mm256_add_pd(t, _mm256_round_pd(_mm256_add_pd(f, f), kTrunc));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(_mm256_cvttpd_epi32(r), bias));
    }
    return i;
}

size_t remap_nearest_offsets(const double* sx, const double* sy, size_t n, int64_t W, int64_t H, size_t C,
                             int32_t* out) {
    const __m256d lo = _mm256_set1_pd(-kFar), hi = _mm256_set1_pd(kFar), half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd(), none = _mm256_set1_pd(-1.0);
    const __m256d w = _mm256_set1_pd(static_cast<double>(W)), h = _mm256_set1_pd(static_cast<double>(H));
    const __m256d c = _mm256_set1_pd(static_cast<double>(C));
    constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // The guard as in remap_fixed_positions, then floor(g + 0.5), whole
        // numbers within +-2000001 held exactly.
        const __m256d ix = _mm256_round_pd(
            _mm256_add_pd(_mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(sx + i), lo), hi), half), kFloor);
        const __m256d iy = _mm256_round_pd(
            _mm256_add_pd(_mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(sy + i), lo), hi), half), kFloor);
        const __m256d in = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(ix, zero, _CMP_GE_OQ), _mm256_cmp_pd(ix, w, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(iy, zero, _CMP_GE_OQ), _mm256_cmp_pd(iy, h, _CMP_LT_OQ)));
        // Inside, (iy*W + ix)*C < 2^31 is exact in double.
        const __m256d o = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(iy, w), ix), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvttpd_epi32(_mm256_blendv_pd(none, o, in)));
    }
    return i;
}

size_t remap_bilinear_gray8_run(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs,
                                const int32_t* ys, size_t blocks, uint8_t* dst) {
    // Each pixel gathers 4 bytes at its top-left tap and 4 below it.
    if (static_cast<int64_t>(len) < static_cast<int64_t>(W) + 4) return 0;
    const int32_t lim = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(len) - static_cast<int64_t>(W) - 3, INT32_MAX));
    const int* top = reinterpret_cast<const int*>(src);
    const int* bottom = reinterpret_cast<const int*>(src + W);
    const __m256i bias = _mm256_set1_epi32(kBias256 >> 8), zero = _mm256_setzero_si256();
    const __m256i w_max = _mm256_set1_epi32(W - 2), h_max = _mm256_set1_epi32(H - 2);
    const __m256i off_max = _mm256_set1_epi32(lim - 1), stride = _mm256_set1_epi32(W);
    const __m256i lo8 = _mm256_set1_epi32(255), hi8 = _mm256_set1_epi32(0xFF00), k256 = _mm256_set1_epi32(256);
    const __m256i round = _mm256_set1_epi32(32768);
    size_t b = 0;
    for (; b < blocks; ++b) {
        const __m256i xa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + 8 * b));
        const __m256i ya = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + 8 * b));
        const __m256i i0 = _mm256_sub_epi32(_mm256_srai_epi32(xa, 8), bias);
        const __m256i j0 = _mm256_sub_epi32(_mm256_srai_epi32(ya, 8), bias);
        // 32-bit wrapping; a wrapped offset belongs to a pixel refused anyway.
        const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(j0, stride), i0);
        __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(zero, i0), _mm256_cmpgt_epi32(zero, j0));
        bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(i0, w_max));
        bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(j0, h_max));
        bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(off, off_max));
        if (!_mm256_testz_si256(bad, bad)) break;
        // Dword per pixel: bytes [p00 p01 . .] and [p10 p11 . .] become the
        // 16-bit pairs (p00, p01) and (p10, p11) of madd with (256 - fx, fx).
        const __m256i t4 = _mm256_i32gather_epi32(top, off, 1);
        const __m256i b4 = _mm256_i32gather_epi32(bottom, off, 1);
        const __m256i t2 = _mm256_or_si256(_mm256_and_si256(t4, lo8), _mm256_slli_epi32(_mm256_and_si256(t4, hi8), 8));
        const __m256i b2 = _mm256_or_si256(_mm256_and_si256(b4, lo8), _mm256_slli_epi32(_mm256_and_si256(b4, hi8), 8));
        const __m256i fx = _mm256_and_si256(xa, lo8), fy = _mm256_and_si256(ya, lo8);
        const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(k256, fx), _mm256_slli_epi32(fx, 16));
        const __m256i t = _mm256_madd_epi16(t2, wx), bt = _mm256_madd_epi16(b2, wx);
        // (256 - fy) T + fy B = (T << 8) + fy (B - T); + 32768, >> 16: one byte per dword.
        const __m256i v = _mm256_add_epi32(_mm256_slli_epi32(t, 8), _mm256_mullo_epi32(fy, _mm256_sub_epi32(bt, t)));
        const __m256i r = _mm256_srli_epi32(_mm256_add_epi32(v, round), 16);
        // packs: lane 0 bytes 0..3 = pixels 0..3, lane 1 bytes 0..3 = pixels 4..7.
        const __m256i p = _mm256_packus_epi16(_mm256_packus_epi32(r, r), zero);
        const __m256i q = _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 8 * b), _mm256_castsi256_si128(q));
    }
    return b;
}

size_t remap_bilinear_rgbf_run(const float* src, size_t len, int64_t W, int64_t H, const double* sx,
                               const double* sy, size_t blocks, float* dst) {
    const int64_t stride = 3 * W;
    if (static_cast<int64_t>(len) < stride + 7) return 0;
    const __m256d lo = _mm256_set1_pd(-kFar), hi = _mm256_set1_pd(kFar), zero = _mm256_setzero_pd();
    const __m256d w_max = _mm256_set1_pd(static_cast<double>(W - 2));
    const __m256d h_max = _mm256_set1_pd(static_cast<double>(H - 2));
    const __m256d w = _mm256_set1_pd(static_cast<double>(W)), three = _mm256_set1_pd(3.0);
    const __m256d off_lim = _mm256_set1_pd(static_cast<double>(static_cast<int64_t>(len) - stride - 6));
    constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    // Four pixels' guarded positions, floors, offsets and fractions; false
    // when one of them has a tap outside the source or past the loads' bound.
    struct Quad {
        __m128 fx, fy;
        __m128i off;
    };
    auto quad = [&](const double* px, const double* py, Quad& q) {
        const __m256d gx = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(px), lo), hi);
        const __m256d gy = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(py), lo), hi);
        const __m256d x0 = _mm256_round_pd(gx, kFloor), y0 = _mm256_round_pd(gy, kFloor);
        // Whole numbers below 2^31 in double: the offset is exact.
        const __m256d off = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(y0, w), x0), three);
        const __m256d ok = _mm256_and_pd(
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x0, zero, _CMP_GE_OQ), _mm256_cmp_pd(x0, w_max, _CMP_LE_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(y0, zero, _CMP_GE_OQ), _mm256_cmp_pd(y0, h_max, _CMP_LE_OQ))),
            _mm256_cmp_pd(off, off_lim, _CMP_LT_OQ));
        // The fractions as the scalar code makes them: g - floor(g) in
        // double, rounded to single precision.
        q.fx = _mm256_cvtpd_ps(_mm256_sub_pd(gx, x0));
        q.fy = _mm256_cvtpd_ps(_mm256_sub_pd(gy, y0));
        q.off = _mm256_cvttpd_epi32(off);
        return _mm256_movemask_pd(ok) == 0xF;
    };
    size_t b = 0;
    for (; b < blocks; ++b) {
        Quad q0, q1;
        if (!quad(sx + 8 * b, sy + 8 * b, q0) || !quad(sx + 8 * b + 4, sy + 8 * b + 4, q1)) break;
        alignas(32) int32_t o[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(o), q0.off);
        _mm_store_si128(reinterpret_cast<__m128i*>(o + 4), q1.off);
        // Fractions of pixels 0..3 in lane 0 and 4..7 in lane 1: an in-lane
        // broadcast of element k gives pixel k's in lane 0 and k + 4's in lane 1.
        const __m256 fx = _mm256_insertf128_ps(_mm256_castps128_ps256(q0.fx), q1.fx, 1);
        const __m256 fy = _mm256_insertf128_ps(_mm256_castps128_ps256(q0.fy), q1.fy, 1);
        __m256 v[4];
        v[0] = rgbf_pair(src + o[0], src + o[4], stride, _mm256_permute_ps(fx, 0x00), _mm256_permute_ps(fy, 0x00));
        v[1] = rgbf_pair(src + o[1], src + o[5], stride, _mm256_permute_ps(fx, 0x55), _mm256_permute_ps(fy, 0x55));
        v[2] = rgbf_pair(src + o[2], src + o[6], stride, _mm256_permute_ps(fx, 0xAA), _mm256_permute_ps(fy, 0xAA));
        v[3] = rgbf_pair(src + o[3], src + o[7], stride, _mm256_permute_ps(fx, 0xFF), _mm256_permute_ps(fy, 0xFF));
        // Per lane, twelve floats in order from the four pixels' R G B:
        //   a = [v0.R v0.G v0.B v1.R]   (v0 with v1's R in element 3)
        //   m = [v1.G v1.B v2.R v2.G]
        //   z = [v2.B v3.R v3.G v3.B]   (v3 moved up one element, v2's B below)
        const __m256 a = _mm256_blend_ps(v[0], _mm256_permute_ps(v[1], 0x00), 0x88);
        const __m256 m = _mm256_shuffle_ps(v[1], v[2], _MM_SHUFFLE(1, 0, 2, 1));
        const __m256 z = _mm256_blend_ps(_mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(v[3]), 4)),
                                         _mm256_permute_ps(v[2], 0xAA), 0x11);
        // Lane 0 holds pixels 0..3 and lane 1 pixels 4..7: [a0 m0], [z0 a1], [m1 z1].
        float* d = dst + 24 * b;
        _mm256_storeu_ps(d, _mm256_permute2f128_ps(a, m, 0x20));
        _mm256_storeu_ps(d + 8, _mm256_permute2f128_ps(z, a, 0x30));
        _mm256_storeu_ps(d + 16, _mm256_permute2f128_ps(m, z, 0x31));
    }
    return b;
}

size_t homography_row(const std::array<double, 9>& m, uint64_t y, size_t n, double* sx, double* sy) {
    const double Y = static_cast<double>(y) + 0.5;
    const __m256d ry = _mm256_set1_pd(m[7] * Y), ux = _mm256_set1_pd(m[1] * Y), vy = _mm256_set1_pd(m[4] * Y);
    const __m256d m0 = _mm256_set1_pd(m[0]), m2 = _mm256_set1_pd(m[2]), m3 = _mm256_set1_pd(m[3]);
    const __m256d m5 = _mm256_set1_pd(m[5]), m6 = _mm256_set1_pd(m[6]), m8 = _mm256_set1_pd(m[8]);
    const __m256d half = _mm256_set1_pd(0.5), horizon = _mm256_set1_pd(kHorizon);
    const __m256d nan = _mm256_set1_pd(__builtin_nan(""));
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m256d X = centres(x);
        const __m256d d = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m6, X), ry), m8);
        const __m256d px =
            _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m0, X), ux), m2), d), half);
        const __m256d py =
            _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m3, X), vy), m5), d), half);
        // d <= kHorizon (false for a NaN d, whose positions are NaN anyway).
        const __m256d behind = _mm256_cmp_pd(d, horizon, _CMP_LE_OQ);
        _mm256_storeu_pd(sx + x, _mm256_blendv_pd(px, nan, behind));
        _mm256_storeu_pd(sy + x, _mm256_blendv_pd(py, nan, behind));
    }
    return x;
}

size_t field_row(const float* dx, const float* dy, uint64_t y, size_t n, double* sx, double* sy) {
    const __m256d Y = _mm256_set1_pd(static_cast<double>(y));
    const __m256d step = _mm256_set1_pd(4.0);
    __m256d X = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        _mm256_storeu_pd(sx + x, _mm256_add_pd(X, _mm256_cvtps_pd(_mm_loadu_ps(dx + x))));
        _mm256_storeu_pd(sy + x, _mm256_add_pd(Y, _mm256_cvtps_pd(_mm_loadu_ps(dy + x))));
        X = _mm256_add_pd(X, step);  // whole numbers, exact
    }
    return x;
}

}  // namespace kelvo::ops::remap

#pragma GCC pop_options

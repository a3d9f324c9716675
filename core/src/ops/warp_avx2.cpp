// The AVX2 build of the 8-bit affine warp (the body of warp_body.inc compiled
// a second time for AVX2) and the hand-written AVX2 routines of the 8-bit warp
// (declared in warp.h). Headers come first so that no shared inline function
// is emitted with AVX2 instructions.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "base/border.h"
#include "base/array.h"
#include "base/numeric.h"
#include "ops/simd.h"
#include "ops/warp.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::warp::avx2 {

#include "ops/warp_body.inc"

}  // namespace kelvo::ops::warp::avx2

namespace kelvo::ops::warp {

namespace {

// A 32.32 position's bias and clamp bounds are warp.h's (fixed::kBias,
// fixed::kLo, fixed::kHi); this is the half step of its rounding to 1/256
// pixel (fixed::pos_24_8).
constexpr int64_t kHalf = int64_t(1) << 23;

// Two pixels' taps side by side: lane 0 holds pixel a, lane 1 pixel b, each as
// [top row: R00 G00 B00 R01 G01 B01 . . | bottom row: R10 G10 B10 R11 G11 B11 . .]
// (tap (i0, j0), (i1, j0) in the first 8 bytes, (i0, j1), (i1, j1) in the next 8).
inline __m256i taps2(const uint8_t* src, int32_t stride, int32_t off_a, int32_t off_b) {
    const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + off_a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + off_a + stride)));
    const __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + off_b)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + off_b + stride)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// The value of every channel of two pixels (lanes as in taps2), as dwords
// [R G B 0] (C = 3) or [R G B A] (C = 4) per lane:
//   T = (256 - fx)*p00 + fx*p01 and B = (256 - fx)*p10 + fx*p11 by madd of the
//   16-bit pairs (p00.c, p01.c) with (256 - fx, fx) (all fit signed 16 bits);
//   (256 - fy)*T + fy*B = (T << 8) + fy*(B - T) is the sum of the four 8-bit
//   weights times their taps, exactly; + 32768 and >> 16 round half up.
template <int C>
inline __m256i blend2(__m256i taps, __m256i wx, __m256i fy) {
    // Byte picks of one lane: top pairs (c, C + c) from bytes 0..2C-1, bottom
    // pairs from 8..8+2C-1.
    const __m256i top_idx =
        C == 3 ? _mm256_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128, 0,
                                  -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128)
               : _mm256_setr_epi8(0, -128, 4, -128, 1, -128, 5, -128, 2, -128, 6, -128, 3, -128, 7, -128, 0, -128,
                                  4, -128, 1, -128, 5, -128, 2, -128, 6, -128, 3, -128, 7, -128);
    const __m256i bot_idx = _mm256_or_si256(top_idx, _mm256_set1_epi8(8));  // -128 | 8 still clears
    const __m256i t = _mm256_madd_epi16(_mm256_shuffle_epi8(taps, top_idx), wx);
    const __m256i b = _mm256_madd_epi16(_mm256_shuffle_epi8(taps, bot_idx), wx);
    const __m256i v = _mm256_add_epi32(_mm256_slli_epi32(t, 8), _mm256_mullo_epi32(fy, _mm256_sub_epi32(b, t)));
    return _mm256_srli_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(32768)), 16);
}

// One block of 8 pixels of C = 3 or 4 channels; `lim` = min(len - CW - 7, 2^31 - 1) >= 0.
template <int C>
inline __attribute__((always_inline)) bool block(const uint8_t* src, int32_t stride, int32_t lim, int32_t W,
                                                 int32_t H, const int32_t* xs, const int32_t* ys, uint8_t* dst) {

    const __m256i xa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs));
    const __m256i ya = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys));
    const __m256i bias = _mm256_set1_epi32(static_cast<int32_t>(fixed::kBias));
    const __m256i i0 = _mm256_sub_epi32(_mm256_srai_epi32(xa, 8), bias);
    const __m256i j0 = _mm256_sub_epi32(_mm256_srai_epi32(ya, 8), bias);
    // 32-bit wrapping arithmetic; an offset that wraps belongs to a pixel the
    // index checks refuse anyway.
    const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(j0, _mm256_set1_epi32(stride)),
                                         C == 3 ? _mm256_add_epi32(i0, _mm256_add_epi32(i0, i0))
                                                : _mm256_slli_epi32(i0, 2));
    const __m256i zero = _mm256_setzero_si256();
    __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(zero, i0), _mm256_cmpgt_epi32(zero, j0));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(i0, _mm256_set1_epi32(W - 2)));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(j0, _mm256_set1_epi32(H - 2)));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(off, _mm256_set1_epi32(lim - 1)));
    if (!_mm256_testz_si256(bad, bad)) return false;

    alignas(32) int32_t o[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);

    // Per pixel: wx = (256 - fx) | fx << 16, the 16-bit weight pair of madd; fy.
    const __m256i lo8 = _mm256_set1_epi32(255);
    const __m256i fx = _mm256_and_si256(xa, lo8);
    const __m256i fy = _mm256_and_si256(ya, lo8);
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(256), fx), _mm256_slli_epi32(fx, 16));

    // Lanes hold pixels (0 | 4), (1 | 5), (2 | 6), (3 | 7): pixel k's weights
    // are dword k of lane 0 and pixel k + 4's dword k of lane 1, so an in-lane
    // dword broadcast spreads them, and the packs below bring the pixels back
    // in order.
    const __m256i v04 =
        blend2<C>(taps2(src, stride, o[0], o[4]), _mm256_shuffle_epi32(wx, 0x00), _mm256_shuffle_epi32(fy, 0x00));
    const __m256i v15 =
        blend2<C>(taps2(src, stride, o[1], o[5]), _mm256_shuffle_epi32(wx, 0x55), _mm256_shuffle_epi32(fy, 0x55));
    const __m256i v26 =
        blend2<C>(taps2(src, stride, o[2], o[6]), _mm256_shuffle_epi32(wx, 0xAA), _mm256_shuffle_epi32(fy, 0xAA));
    const __m256i v37 =
        blend2<C>(taps2(src, stride, o[3], o[7]), _mm256_shuffle_epi32(wx, 0xFF), _mm256_shuffle_epi32(fy, 0xFF));
    // packus_epi32: lane 0 = p0 p1 | p2 p3, lane 1 = p4 p5 | p6 p7 (words R G B 0 / R G B A);
    // packus_epi16: lane 0 = p0 p1 p2 p3, lane 1 = p4 p5 p6 p7 (bytes R G B 0 / R G B A).
    __m256i b = _mm256_packus_epi16(_mm256_packus_epi32(v04, v15), _mm256_packus_epi32(v26, v37));
    if constexpr (C == 4) {
        // The two lanes are pixels 0..3 and 4..7 in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), b);
        return true;
    }
    // Drop every fourth byte: 12 bytes of R G B at the start of each lane.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4,
                                             5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    b = _mm256_shuffle_epi8(b, squeeze);
    const __m128i first = _mm256_castsi256_si128(b), second = _mm256_extracti128_si256(b, 1);
    // Bytes 0..11 from lane 0 (its 4 zero bytes are overwritten next), then
    // 12..19 and 20..23 from lane 1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), second);
    const int32_t last = _mm_extract_epi32(second, 2);
    std::memcpy(dst + 20, &last, 4);
    return true;
}

// The bound of the last 8-byte loads of a C-channel source, or -1 when the
// source is too short.
inline int32_t load_limit(size_t len, int32_t W, int32_t C) {
    const int64_t stride = C * static_cast<int64_t>(W);
    if (static_cast<int64_t>(len) < stride + 7) return -1;
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(len) - stride - 7, INT32_MAX));
}

template <int C>
size_t bilinear_run(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs, const int32_t* ys,
                    size_t blocks, uint8_t* dst) {
    const int32_t lim = load_limit(len, W, C);
    if (lim < 0) return 0;
    size_t b = 0;
    for (; b < blocks; ++b)
        if (!block<C>(src, C * W, lim, W, H, xs + 8 * b, ys + 8 * b, dst + 8 * C * b)) break;
    return b;
}

}  // namespace

bool warp_bilinear_rgb8(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs, const int32_t* ys,
                        uint8_t* dst) {
    const int32_t lim = load_limit(len, W, 3);
    if (lim < 0) return false;
    return block<3>(src, 3 * W, lim, W, H, xs, ys, dst);
}

size_t warp_bilinear_rgb8_run(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs,
                              const int32_t* ys, size_t blocks, uint8_t* dst) {
    return bilinear_run<3>(src, len, W, H, xs, ys, blocks, dst);
}

size_t warp_bilinear_rgba8_run(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs,
                               const int32_t* ys, size_t blocks, uint8_t* dst) {
    return bilinear_run<4>(src, len, W, H, xs, ys, blocks, dst);
}

void warp_positions(int64_t o, int64_t k, size_t x0, size_t n, int32_t* out) {
    // Four 64-bit positions per register, stepping by 4k. Lanes past the
    // row's end may wrap; their values are never stored.
    const int64_t first = o + static_cast<int64_t>(x0) * k;
    const __m256i step = _mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(k) * 4));
    const __m256i lo = _mm256_set1_epi64x(fixed::kLo);
    const __m256i hi = _mm256_set1_epi64x(fixed::kHi);
    const __m256i half = _mm256_set1_epi64x(kHalf);
    auto at = [&](int64_t i) {
        return static_cast<int64_t>(static_cast<uint64_t>(first) + static_cast<uint64_t>(k) * static_cast<uint64_t>(i));
    };
    __m256i p = _mm256_setr_epi64x(at(0), at(1), at(2), at(3));
    auto round24_8 = [&](__m256i v) { return _mm256_srli_epi64(_mm256_add_epi64(v, half), 24); };
    auto clamp_round24_8 = [&](__m256i v) {
        v = _mm256_blendv_epi8(v, lo, _mm256_cmpgt_epi64(lo, v));
        v = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi64(v, hi));
        return round24_8(v);
    };
    size_t i = 0;
    // Eight positions per step through `to24_8`.
    auto blocks = [&](auto to24_8) {
        for (; i + 8 <= n; i += 8) {
            const __m256i a = to24_8(p);
            p = _mm256_add_epi64(p, step);
            const __m256i b = to24_8(p);
            p = _mm256_add_epi64(p, step);
            // Low dwords of a = [a0 a1 | a2 a3] and b = [b0 b1 | b2 b3]: the float
            // shuffle takes dwords 0 and 2 of each half, giving a0 a1 b0 b1 | a2 a3
            // b2 b3; permute4x64 (0, 2, 1, 3) puts them in order.
            const __m256 ab =
                _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm256_permute4x64_epi64(_mm256_castps_si256(ab), 0xD8));
        }
    };
    // Positions are monotone along the row: when the first and the last lie
    // within the clamp bounds, every one does and the clamps change nothing.
    const int64_t first_v = at(0), last_v = n ? at(static_cast<int64_t>(n) - 1) : first_v;
    if (std::min(first_v, last_v) >= fixed::kLo && std::max(first_v, last_v) <= fixed::kHi)
        blocks(round24_8);
    else
        blocks(clamp_round24_8);
    for (; i < n; ++i) out[i] = fixed::pos_24_8(fixed::clamp_pos(at(static_cast<int64_t>(i))));
}

void warp_offsets(int64_t ox, int64_t kx, int64_t oy, int64_t ky, size_t x0, size_t n, uint32_t row_elems,
                  uint32_t C, int32_t* out) {
    auto at = [](int64_t o, int64_t k, int64_t x) {
        return static_cast<int64_t>(static_cast<uint64_t>(o) + static_cast<uint64_t>(k) * static_cast<uint64_t>(x));
    };
    const int64_t x = static_cast<int64_t>(x0);
    __m256i px = _mm256_setr_epi64x(at(ox, kx, x), at(ox, kx, x + 1), at(ox, kx, x + 2), at(ox, kx, x + 3));
    __m256i py = _mm256_setr_epi64x(at(oy, ky, x), at(oy, ky, x + 1), at(oy, ky, x + 2), at(oy, ky, x + 3));
    const __m256i sx = _mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(kx) * 4));
    const __m256i sy = _mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(ky) * 4));
    const __m256i bias = _mm256_set1_epi64x(fixed::kBias);
    const __m256i rows = _mm256_set1_epi64x(row_elems), cols = _mm256_set1_epi64x(C);
    // Inside the source a position is positive, so the logical shift is the
    // floor; ix and iy are below 2^20, and mul_epu32 takes the low dwords.
    auto offsets = [&](__m256i a, __m256i b) {
        const __m256i ix = _mm256_sub_epi64(_mm256_srli_epi64(a, 32), bias);
        const __m256i iy = _mm256_sub_epi64(_mm256_srli_epi64(b, 32), bias);
        return _mm256_add_epi64(_mm256_mul_epu32(iy, rows), _mm256_mul_epu32(ix, cols));
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i a = offsets(px, py);
        px = _mm256_add_epi64(px, sx);
        py = _mm256_add_epi64(py, sy);
        const __m256i b = offsets(px, py);
        px = _mm256_add_epi64(px, sx);
        py = _mm256_add_epi64(py, sy);
        // Low dwords in order, as in warp_positions.
        const __m256 ab = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_castps_si256(ab), 0xD8));
    }
    for (; i < n; ++i) {
        const int64_t xi = x + static_cast<int64_t>(i);
        const int64_t ix = (at(ox, kx, xi) >> 32) - fixed::kBias, iy = (at(oy, ky, xi) >> 32) - fixed::kBias;
        out[i] = static_cast<int32_t>(iy * row_elems + ix * C);
    }
}

}  // namespace kelvo::ops::warp

#pragma GCC pop_options

// The AVX2 build of the 8-bit resize (the body of resize_u8_body.inc compiled
// a second time for AVX2) and the hand-written AVX2 routines of the
// three-channel linear resize (declared in resize.h). Headers come first so
// that no shared inline function is emitted with AVX2 instructions.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "base/array.h"
#include "base/error.h"
#include "base/numeric.h"
#include "ops/resize.h"
#include "ops/simd.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::resize::avx2 {

#include "ops/resize_u8_body.inc"

}  // namespace kelvo::ops::resize::avx2

namespace kelvo::ops::resize {

namespace {

// Byte c of every dword moved to byte 0 (pick_lo) or byte 2 (pick_hi) of it,
// the other bytes zero (index -128), so that pick_lo(A) | pick_hi(B) holds the
// 16-bit pair (A.c, B.c) in each 32-bit lane, ready for madd with (wA, wB).
inline __m256i pick_lo(int c) {
    const char k = static_cast<char>(c);
    return _mm256_setr_epi8(k, -128, -128, -128, k + 4, -128, -128, -128, k + 8, -128, -128, -128, k + 12, -128, -128,
                            -128, k, -128, -128, -128, k + 4, -128, -128, -128, k + 8, -128, -128, -128, k + 12, -128,
                            -128, -128);
}
inline __m256i pick_hi(int c) {
    const char k = static_cast<char>(c);
    return _mm256_setr_epi8(-128, -128, k, -128, -128, -128, k + 4, -128, -128, -128, k + 8, -128, -128, -128, k + 12,
                            -128, -128, -128, k, -128, -128, -128, k + 4, -128, -128, -128, k + 8, -128, -128, -128,
                            k + 12, -128);
}

inline int64_t load8(const uint8_t* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline int32_t load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

namespace {
inline __attribute__((always_inline)) bool hres_block(const uint8_t* src, size_t len, const int32_t offA[8],
                                                      const int32_t offB[8], const int32_t wA[8], const int32_t wB[8],
                                                      int32_t* red, int32_t* green, int32_t* blue) {
    // Offsets never decrease within a block, so the largest one is at an end.
    int32_t hi = offA[0];
    if (offA[7] > hi) hi = offA[7];
    if (offB[0] > hi) hi = offB[0];
    if (offB[7] > hi) hi = offB[7];
    if (static_cast<int64_t>(hi) > static_cast<int64_t>(len) - 4) return false;
    if (offA[0] < 0 || offB[0] < 0) return false;  // (the smallest ones; never from the resize)

    const __m256i wa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wA));
    const __m256i wb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wB));
    int32_t* planes[3] = {red, green, blue};

    // Weights of 0..32767 fit the signed 16-bit pairs of madd, whose 32-bit
    // sums wA*A.c + wB*B.c are then exact; the resize's weights are 0..2048.
    const bool small_w = _mm256_testz_si256(_mm256_or_si256(wa, wb), _mm256_set1_epi32(~0x7fff));
    // Usual case: B is the pixel after A in every lane, so one 8-byte load per
    // lane brings [A.r A.g A.b B.r B.g B.b . .].
    const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offA));
    const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offB));
    const bool adjacent =
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(ib, _mm256_add_epi32(ia, _mm256_set1_epi32(3)))) == -1;
    if (small_w && adjacent && static_cast<int64_t>(offA[7]) + 8 <= static_cast<int64_t>(len)) {
        // q holds lanes 0,1 | 4,5 and r lanes 2,3 | 6,7 (one 8-byte pixel pair
        // each). Per channel, q's pairs go to dwords 0,1 of each half and r's to
        // dwords 2,3, and a blend gives lanes 0..7 in order.
        const __m256i q = _mm256_setr_epi64x(load8(src + offA[0]), load8(src + offA[1]), load8(src + offA[4]),
                                             load8(src + offA[5]));
        const __m256i r = _mm256_setr_epi64x(load8(src + offA[2]), load8(src + offA[3]), load8(src + offA[6]),
                                             load8(src + offA[7]));
        const __m256i wp = _mm256_or_si256(wa, _mm256_slli_epi32(wb, 16));
        for (int c = 0; c < 3; ++c) {
            // Within a half: pixel 0 is bytes 0..7, pixel 1 bytes 8..15; A.c at
            // byte c, B.c at byte 3 + c of each.
            const char a0 = static_cast<char>(c), b0 = static_cast<char>(c + 3);
            const char a1 = static_cast<char>(c + 8), b1 = static_cast<char>(c + 11);
            const __m256i lo_idx = _mm256_setr_epi8(a0, -128, b0, -128, a1, -128, b1, -128, -128, -128, -128, -128,
                                                    -128, -128, -128, -128, a0, -128, b0, -128, a1, -128, b1, -128,
                                                    -128, -128, -128, -128, -128, -128, -128, -128);
            const __m256i hi_idx = _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, a0, -128, b0,
                                                    -128, a1, -128, b1, -128, -128, -128, -128, -128, -128, -128,
                                                    -128, -128, a0, -128, b0, -128, a1, -128, b1, -128);
            const __m256i pairs = _mm256_or_si256(_mm256_shuffle_epi8(q, lo_idx), _mm256_shuffle_epi8(r, hi_idx));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c]), _mm256_madd_epi16(pairs, wp));
        }
        return true;
    }

    // General case: one 32-bit load per tap; lane l holds bytes [R G B x] of
    // its source pixel (little-endian: R in bits 0-7, G in 8-15, B in 16-23).
    const __m256i pa = _mm256_setr_epi32(load4(src + offA[0]), load4(src + offA[1]), load4(src + offA[2]),
                                         load4(src + offA[3]), load4(src + offA[4]), load4(src + offA[5]),
                                         load4(src + offA[6]), load4(src + offA[7]));
    const __m256i pb = _mm256_setr_epi32(load4(src + offB[0]), load4(src + offB[1]), load4(src + offB[2]),
                                         load4(src + offB[3]), load4(src + offB[4]), load4(src + offB[5]),
                                         load4(src + offB[6]), load4(src + offB[7]));
    if (small_w) {
        const __m256i wp = _mm256_or_si256(wa, _mm256_slli_epi32(wb, 16));
        for (int c = 0; c < 3; ++c) {
            const __m256i pairs =
                _mm256_or_si256(_mm256_shuffle_epi8(pa, pick_lo(c)), _mm256_shuffle_epi8(pb, pick_hi(c)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c]), _mm256_madd_epi16(pairs, wp));
        }
        return true;
    }
    const __m256i lo8 = _mm256_set1_epi32(0xff);
    for (int c = 0; c < 3; ++c) {
        const __m256i a = _mm256_and_si256(_mm256_srli_epi32(pa, 8 * c), lo8);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(pb, 8 * c), lo8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c]),
                            _mm256_add_epi32(_mm256_mullo_epi32(a, wa), _mm256_mullo_epi32(b, wb)));
    }
    return true;
}

}  // namespace

bool hres_rgb8(const uint8_t* src, size_t len, const int32_t offA[8], const int32_t offB[8], const int32_t wA[8],
               const int32_t wB[8], int32_t* red, int32_t* green, int32_t* blue) {
    return hres_block(src, len, offA, offB, wA, wB, red, green, blue);
}

size_t hres_rgb8_row(const uint8_t* src, size_t len, const int32_t* off0, const int32_t* off1, const int32_t* w0,
                     const int32_t* w1, size_t out_w, int32_t* red, int32_t* green, int32_t* blue) {
    size_t j = 0;
    for (; j + 8 <= out_w; j += 8)
        if (!hres_block(src, len, off0 + j, off1 + j, w0 + j, w1 + j, red + j, green + j, blue + j)) break;
    return j;
}

namespace {
// ((((t >> 4) * wt) >> 16) + (((b >> 4) * wb) >> 16) + 2) >> 2 for 8 lanes,
// not yet clamped; mullo keeps the low 32 bits like the scalar wrapping product.
inline __m256i blend8(const int32_t* t, const int32_t* b, __m256i wt, __m256i wb) {
    __m256i vt = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)), 4);
    __m256i vb = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), 4);
    vt = _mm256_srai_epi32(_mm256_mullo_epi32(vt, wt), 16);
    vb = _mm256_srai_epi32(_mm256_mullo_epi32(vb, wb), 16);
    const __m256i v = _mm256_add_epi32(_mm256_add_epi32(vt, vb), _mm256_set1_epi32(2));
    return _mm256_srai_epi32(v, 2);
}
}  // namespace

void vres_rgb(const int32_t* top_r, const int32_t* top_g, const int32_t* top_b, const int32_t* bot_r,
              const int32_t* bot_g, const int32_t* bot_b, int32_t wy0, int32_t wy1, uint8_t* out, size_t len) {
    if (len < 24) return;
    const size_t groups = (len / 3) / 8;
    const __m256i wt = _mm256_set1_epi32(wy0);
    const __m256i wb = _mm256_set1_epi32(wy1);
    // The two saturating packs (32 -> 16 bits signed, 16 -> 8 bits unsigned)
    // clamp to 0..255 exactly like the scalar clamp. Per 128-bit half:
    //   packs(r, g)      -> words [R0 R1 R2 R3 G0 G1 G2 G3]
    //   packs(b, b)      -> words [B0 B1 B2 B3 B0 B1 B2 B3]
    //   packus of both   -> bytes [R0 R1 R2 R3 G0 G1 G2 G3 B0 B1 B2 B3 B0 B1 B2 B3]
    //   shuffle          -> bytes [R0 G0 B0 R1 G1 B1 R2 G2 B2 R3 G3 B3 0 0 0 0]
    // (lower half pixels 0-3, upper half pixels 4-7; index -128 writes zero).
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -128, -128, -128, -128,  //
                                                0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -128, -128, -128, -128);
    for (size_t g = 0; g < groups; ++g) {
        const size_t p = 8 * g;
        const __m256i r = blend8(top_r + p, bot_r + p, wt, wb);
        const __m256i gr = blend8(top_g + p, bot_g + p, wt, wb);
        const __m256i b = blend8(top_b + p, bot_b + p, wt, wb);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, gr), _mm256_packs_epi32(b, b));
        const __m256i packed = _mm256_shuffle_epi8(bytes, interleave);
        const __m128i lo = _mm256_castsi256_si128(packed);      // pixels 0-3: bytes 0..11
        const __m128i hi = _mm256_extracti128_si256(packed, 1);  // pixels 4-7: bytes 0..11
        // Bytes 0..15 of the group: lo[0..11] then hi[0..3]; bytes 16..23: hi[4..11].
        const __m128i first = _mm_or_si128(lo, _mm_slli_si128(hi, 12));
        const __m128i second = _mm_srli_si128(hi, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24 * g), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24 * g + 16), second);
    }
}

namespace {
// Bytes p..p+15 in the lower lane and p+12..p+27 in the upper one.
inline __m256i load_two_lanes(const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}
}  // namespace

void halve_rgb8(const uint8_t* src, size_t len, size_t W, size_t x0, size_t y0, size_t out_h, size_t out_w,
                uint8_t* out) {
    // Four output pixels per step; each 128-bit lane takes 2 of them from 12
    // bytes of each source row. Lane bytes r0 g0 b0 r1 g1 b1 r2 g2 b2 r3 g3 b3
    // are shuffled into byte pairs of one channel of neighbouring pixels,
    //   (r0 r1)(g0 g1)(b0 b1)(r2 r3)(g2 g3)(b2 b3)(0 0)(0 0),
    // which maddubs with ones adds into 16-bit sums.
    const __m256i pick = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -128, -128, -128, -128,  //
                                          0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -128, -128, -128, -128);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    const uint8_t* const src_end = src + len;
    uint8_t* const out_end = out + out_h * out_w * 3;
    for (size_t i = 0; i < out_h; ++i) {
        const uint8_t* r0 = src + ((y0 + 2 * i) * W + x0) * 3;
        const uint8_t* r1 = r0 + W * 3;
        uint8_t* o = out + i * out_w * 3;
        size_t j = 0;
        // A step reads 28 bytes of each row and writes 14 bytes (the 2 bytes
        // past a lane's 6 are written again by the next lane or step).
        for (; j + 4 <= out_w && r1 + 6 * j + 28 <= src_end && o + 3 * j + 14 <= out_end; j += 4) {
            const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load_two_lanes(r0 + 6 * j), pick), ones);
            const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load_two_lanes(r1 + 6 * j), pick), ones);
            const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2);
            const __m256i bytes = _mm256_packus_epi16(v, v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 3 * j), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 3 * j + 6), _mm256_extracti128_si256(bytes, 1));
        }
        for (; j < out_w; ++j)
            for (size_t c = 0; c < 3; ++c)
                o[3 * j + c] = static_cast<uint8_t>(
                    (r0[6 * j + c] + r0[6 * j + 3 + c] + r1[6 * j + c] + r1[6 * j + 3 + c] + 2) >> 2);
    }
}

}  // namespace kelvo::ops::resize

#pragma GCC pop_options

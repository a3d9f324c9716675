// Hand-written AVX2 routines of the layout kernels: the row mirror of `hflip`
// and the half turn, and the quarter-turn family (transpose, rot90 k = 1, 3).
// Pure byte moves: the results are exactly those of `flip::hflip_row_scalar`
// and `flip::turn_scalar`.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/numeric.h"

#include "ops/flip_rows.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::flip::rows {

namespace {

// 1-byte pixels, 32 per step. The last 32 source bytes of the remaining run are
// reversed inside each 128-bit lane, then the lanes are swapped:
//   src  [b0 .. b15 | b16 .. b31]
//   shuf [b15 .. b0 | b31 .. b16]
//   perm [b31 .. b16 | b15 .. b0]
void flip_row_1(const uint8_t* s, uint8_t* d, size_t w) {
    const __m256i rev = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                         15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    size_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + (w - x - 32)));
        const __m256i r = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, rev), 0x4E);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), r);
    }
    for (; x < w; ++x) d[x] = s[w - 1 - x];
}

// 3-byte pixels from output pixel x on, 5 per step through one 16-byte shuffle.
// Output pixels x..x+4 come from source pixels w-1-x .. w-5-x, which occupy the
// 15 bytes ending at byte 3(w-x); the load takes the 16 bytes ending there, so
// source pixel w-5-x+j starts at vector byte 1+3j:
//   in   [ _ | p0 p0 p0 | p1 p1 p1 | p2 p2 p2 | p3 p3 p3 | p4 p4 p4 ]
//   out  [ p4 p4 p4 | p3 p3 p3 | p2 p2 p2 | p1 p1 p1 | p0 p0 p0 | 0 ]
// (channel order inside a pixel kept). The 16th output byte lands on the first
// byte of output pixel x+5, which the next step or the tail rewrites; the loop
// runs while 6 pixels remain, so neither the load nor the store leaves the row.
void flip_row_3_short(const uint8_t* s, uint8_t* d, size_t w, size_t x) {
    const __m128i shuf = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -128);
    for (; w - x >= 6; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * (w - x) - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_shuffle_epi8(v, shuf));
    }
    for (; x < w; ++x) {
        const uint8_t* p = s + 3 * (w - 1 - x);
        d[3 * x] = p[0];
        d[3 * x + 1] = p[1];
        d[3 * x + 2] = p[2];
    }
}

// 3-byte pixels, 8 at a time: output pixels x..x+7 come from source pixels
// p0..p7 = w-8-x .. w-1-x, the 24 bytes at b = 3(w-8-x). Two 16-byte loads
// put bytes b+8..b+23 (p4 at lane byte 4) in the low lane and b..b+15 in the
// high lane; each lane reverses its four pixels into its low 12 bytes:
//   low lane  [.. p4 p4 | p5 p5 p5 p6 | p6 p6 p7 p7 p7] -> [p7 p6 p5 p4 | _ ]
//   high lane [p0 p0 p0 p1 | p1 p1 p2 p2 | p2 p3 p3 p3 | ..] -> [p3 p2 p1 p0 | _ ]
// The result holds the 24 output bytes as 32-bit units 0..2 (low lane) and
// 4..6 (high lane); `order` moves them anywhere in the register. Exactly the
// 24 source bytes are read.
KEL_INLINE __m256i rev_px3x8(const uint8_t* b, __m256i order) {
    const __m256i rev = _mm256_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, -128, -128, -128, -128,  //
                                         9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -128, -128, -128, -128);
    const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b), reinterpret_cast<const __m128i*>(b + 8));
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, rev), order);
}

// 3-byte pixels. The main step takes 32 output pixels (96 bytes, three whole
// 32-byte stores) as four groups g0..g3 of 8 pixels, 6 units of 4 bytes each,
// placed so that neighbouring groups fill one register between them:
//   store 0 = [g0 0..5 | g1 0..1]   (units 0..5 from g0, 6..7 from g1)
//   store 1 = [g1 2..5 | g2 0..3]
//   store 2 = [g2 4..5 | g3 0..5]
// One blend per store then joins two groups. Next come steps of 8 pixels that
// store 32 bytes (the last 8 land on output pixels x+8.., which the next step or
// the tail rewrites), while 11 pixels remain so that no store leaves the row;
// then the 5-pixel step and single pixels.
void flip_row_3(const uint8_t* s, uint8_t* d, size_t w) {
    // Source units after the in-lane reversal: 0, 1, 2, 4, 5, 6 (3 and 7 are zero).
    const __m256i o0 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);  // g0 at 0..5
    const __m256i o1 = _mm256_setr_epi32(2, 4, 5, 6, 3, 7, 0, 1);  // g1 2..5 at 0..3, 0..1 at 6..7
    const __m256i o2 = _mm256_setr_epi32(5, 6, 3, 7, 0, 1, 2, 4);  // g2 4..5 at 0..1, 0..3 at 4..7
    const __m256i o3 = _mm256_setr_epi32(3, 7, 0, 1, 2, 4, 5, 6);  // g3 at 2..7
    size_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const uint8_t* e = s + 3 * (w - x);  // end of source pixel w-1-x
        const __m256i g0 = rev_px3x8(e - 24, o0), g1 = rev_px3x8(e - 48, o1);
        const __m256i g2 = rev_px3x8(e - 72, o2), g3 = rev_px3x8(e - 96, o3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x), _mm256_blend_epi32(g0, g1, 0xC0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x + 32), _mm256_blend_epi32(g1, g2, 0xF0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x + 64), _mm256_blend_epi32(g2, g3, 0xFC));
    }
    for (; w - x >= 11; x += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x), rev_px3x8(s + 3 * (w - x - 8), o0));
    flip_row_3_short(s, d, w, x);
}

// 4-byte pixels, 8 per step: one cross-lane permutation of 32-bit units 7..0.
void flip_row_4(const uint8_t* s, uint8_t* d, size_t w) {
    const __m256i idx = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * (w - x - 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_permutevar8x32_epi32(v, idx));
    }
    for (; x < w; ++x)
        for (int b = 0; b < 4; ++b) d[4 * x + b] = s[4 * (w - 1 - x) + b];
}

// ---- quarter turns ---------------------------------------------------------
// 8 x 8 pixel blocks are transposed in registers, one 32-bit unit per pixel;
// 3-byte pixels are widened on load and narrowed on store.

// One block row of 8 pixels as eight 32-bit units.
// 3-byte pixels: the 24 bytes are read as two overlapping 16-byte loads, bytes
// 0..15 into the low lane and 8..23 into the high lane, and spread out:
//   low lane  [p0 p0 p0 p1 | p1 p1 p2 p2 | p2 p3 p3 p3 | p4 ...] -> [p0 _ | p1 _ | p2 _ | p3 _]
//   high lane [.. p4 p4 | p5 p5 p5 p6 | p6 p6 p7 p7 p7]        -> [p4 _ | p5 _ | p6 _ | p7 _]
// (p4 starts at byte 12 = high-lane byte 4). Exactly the row's 24 bytes are read.
template <size_t PB>
KEL_INLINE __m256i load_row8(const uint8_t* p) {
    if constexpr (PB == 4) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    } else {
        const __m256i expand = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,  //
                                                4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15, -128);
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        return _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), expand);
    }
}

// Eight 32-bit units back to 8 pixels. 3-byte pixels: each lane packs its four
// pixels into its low 12 bytes, then the 32-bit units are gathered as
//   [a0 a1 a2 _ | b0 b1 b2 _] -> [a0 a1 a2 b0 | b1 b2 _ _]
// and exactly 24 bytes are stored (16 from the low lane, 8 from the high one).
// Where the caller allows 8 spare bytes next to the run (Spill = +1 after it,
// -1 before it: bytes that a later store rewrites), one 32-byte store serves:
//   Spill +1: [a0 a1 a2 b0 | b1 b2 _ _] at p
//   Spill -1: [_ _ a0 a1 | a2 b0 b1 b2] at p - 8
template <size_t PB, int Spill = 0>
KEL_INLINE void store_row8(uint8_t* p, __m256i v) {
    if constexpr (PB == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    } else {
        const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,  //
                                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
        const __m256i packed = _mm256_shuffle_epi8(v, pack);
        if constexpr (Spill < 0) {
            const __m256i gather = _mm256_setr_epi32(3, 7, 0, 1, 2, 4, 5, 6);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p - 8), _mm256_permutevar8x32_epi32(packed, gather));
            return;
        }
        const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
        const __m256i t = _mm256_permutevar8x32_epi32(packed, gather);
        if constexpr (Spill > 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), t);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(t));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(t, 1));
        }
    }
}

// Transposes the 8 x 8 block whose row i starts at s + i*ss: destination row j,
// starting at d + j*ds, receives source column j, rows 0..7 in order. The
// strides carry the direction (a negative one walks rows upwards), so the
// caller passes two pointers rather than sixteen. With r_i = [p_i0 .. p_i7]:
//   unpack 32-bit:  [p00 p10 p01 p11 | p04 p14 p05 p15], ...
//   unpack 64-bit:  [p00 p10 p20 p30 | p04 p14 p24 p34], ...
//   swap 128-bit halves between the row-0..3 and row-4..7 results:
//                   [p00 p10 p20 p30 | p40 p50 p60 p70] = column 0, ...
template <size_t PB, int Spill = 0>
KEL_INLINE void block8(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i) r[i] = load_row8<PB>(s + i * ss);
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    store_row8<PB, Spill>(d + 0 * ds, _mm256_permute2x128_si256(u0, u4, 0x20));
    store_row8<PB, Spill>(d + 1 * ds, _mm256_permute2x128_si256(u1, u5, 0x20));
    store_row8<PB, Spill>(d + 2 * ds, _mm256_permute2x128_si256(u2, u6, 0x20));
    store_row8<PB, Spill>(d + 3 * ds, _mm256_permute2x128_si256(u3, u7, 0x20));
    store_row8<PB, Spill>(d + 4 * ds, _mm256_permute2x128_si256(u0, u4, 0x31));
    store_row8<PB, Spill>(d + 5 * ds, _mm256_permute2x128_si256(u1, u5, 0x31));
    store_row8<PB, Spill>(d + 6 * ds, _mm256_permute2x128_si256(u2, u6, 0x31));
    store_row8<PB, Spill>(d + 7 * ds, _mm256_permute2x128_si256(u3, u7, 0x31));
}

// Asks for the source run of the next tile in every row of the band: a tile's
// 32 rows are 32 separate streams, which the hardware's own prefetch follows
// late. Hints only (they never fault and change no byte).
KEL_INLINE void prefetch_runs(const uint8_t* first, size_t rows, size_t stride, size_t bytes) {
    for (size_t i = 0; i < rows; ++i) {
        const char* run = reinterpret_cast<const char*>(first + i * stride);
        for (size_t off = 0; off < bytes; off += 64) _mm_prefetch(run + off, _MM_HINT_T0);
        _mm_prefetch(run + bytes - 1, _MM_HINT_T0);
    }
}

// The in-lane interleaves at two widths: 128-bit registers hold one block,
// 256-bit registers two blocks side by side (one per lane), both through the
// same network below.
template <int Bits> struct Lanes;
template <> struct Lanes<128> {
    using V = __m128i;
    static V load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static __m128i lo8(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
    static __m128i hi8(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
    static __m128i lo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
    static __m128i hi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
    static __m128i lo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
    static __m128i hi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
    static __m128i lo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
    static __m128i hi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
};
template <> struct Lanes<256> {
    using V = __m256i;
    static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static __m256i lo8(__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); }
    static __m256i hi8(__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); }
    static __m256i lo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
    static __m256i hi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
    static __m256i lo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
    static __m256i hi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
    static __m256i lo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
    static __m256i hi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
};

// 16 x 16 bytes (in each lane) through four rounds of interleaving, each
// pairing registers and doubling the run that stays together (p_ij is row i,
// column j):
//   epi8:  rows 0, 1    -> [p00 p10 p01 p11 .. p07 p17]              (cols 0..7)
//   epi16: rows 0..3    -> [p00 p10 p20 p30 | p01 p11 p21 p31 | ..]  (cols 0..3)
//   epi32: rows 0..7    -> [col 0, rows 0..7 | col 1, rows 0..7]
//   epi64: rows 0..15   -> [col 0, rows 0..15]
// r[i] is row i on entry; out[j] is column j on return.
template <int Bits, class V = typename Lanes<Bits>::V>
KEL_INLINE void transpose16x16(const V* r, V* out) {
    using L = Lanes<Bits>;
    V a[16], b[16], c[16];
    for (int k = 0; k < 8; ++k) {  // a[k]: rows 2k, 2k+1, cols 0..7; a[k+8]: cols 8..15
        a[k] = L::lo8(r[2 * k], r[2 * k + 1]);
        a[k + 8] = L::hi8(r[2 * k], r[2 * k + 1]);
    }
    for (int h = 0; h < 2; ++h)
        for (int q = 0; q < 4; ++q) {  // b[4g + q]: cols 4g..4g+3 (g = 2h, 2h+1), rows 4q..4q+3
            b[8 * h + q] = L::lo16(a[8 * h + 2 * q], a[8 * h + 2 * q + 1]);
            b[8 * h + 4 + q] = L::hi16(a[8 * h + 2 * q], a[8 * h + 2 * q + 1]);
        }
    for (int g = 0; g < 4; ++g) {
        c[4 * g + 0] = L::lo32(b[4 * g + 0], b[4 * g + 1]);  // cols 4g, 4g+1; rows 0..7
        c[4 * g + 1] = L::hi32(b[4 * g + 0], b[4 * g + 1]);  // cols 4g+2, 4g+3; rows 0..7
        c[4 * g + 2] = L::lo32(b[4 * g + 2], b[4 * g + 3]);  // cols 4g, 4g+1; rows 8..15
        c[4 * g + 3] = L::hi32(b[4 * g + 2], b[4 * g + 3]);  // cols 4g+2, 4g+3; rows 8..15
    }
    for (int g = 0; g < 4; ++g) {
        out[4 * g + 0] = L::lo64(c[4 * g], c[4 * g + 2]);
        out[4 * g + 1] = L::hi64(c[4 * g], c[4 * g + 2]);
        out[4 * g + 2] = L::lo64(c[4 * g + 1], c[4 * g + 3]);
        out[4 * g + 3] = L::hi64(c[4 * g + 1], c[4 * g + 3]);
    }
}

// 8 x 8 two-byte pixels: the last three rounds of the network above with
// twice the unit.
template <int Bits, class V = typename Lanes<Bits>::V>
KEL_INLINE void transpose8x8_16(const V* r, V* out) {
    using L = Lanes<Bits>;
    V a[8], b[8];
    for (int q = 0; q < 4; ++q) {  // a[q]: rows 2q, 2q+1, cols 0..3; a[q+4]: cols 4..7
        a[q] = L::lo16(r[2 * q], r[2 * q + 1]);
        a[q + 4] = L::hi16(r[2 * q], r[2 * q + 1]);
    }
    for (int h = 0; h < 2; ++h) {  // b[4h + ..]: cols 4h..4h+3 as pairs, rows 0..3 and 4..7
        b[4 * h + 0] = L::lo32(a[4 * h + 0], a[4 * h + 1]);
        b[4 * h + 1] = L::hi32(a[4 * h + 0], a[4 * h + 1]);
        b[4 * h + 2] = L::lo32(a[4 * h + 2], a[4 * h + 3]);
        b[4 * h + 3] = L::hi32(a[4 * h + 2], a[4 * h + 3]);
    }
    for (int h = 0; h < 2; ++h) {
        out[4 * h + 0] = L::lo64(b[4 * h], b[4 * h + 2]);
        out[4 * h + 1] = L::hi64(b[4 * h], b[4 * h + 2]);
        out[4 * h + 2] = L::lo64(b[4 * h + 1], b[4 * h + 3]);
        out[4 * h + 3] = L::hi64(b[4 * h + 1], b[4 * h + 3]);
    }
}

// Blocks with the calling convention of `block8` (source rows at s + i*ss,
// destination row j at d + j*ds receives source column j): N rows of N
// pixels of PB bytes through the network of their pixel size. With 256-bit
// registers the block is twice as wide: one load per row covers two square
// blocks, the network runs once for both, and the two lanes of each result go
// to destination rows j and j + N.
template <size_t PB, int Bits>
KEL_INLINE void block_net(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds) {
    using L = Lanes<Bits>;
    constexpr int N = PB == 1 ? 16 : 8;
    typename L::V r[N], o[N];
    for (int i = 0; i < N; ++i) r[i] = L::load(s + i * ss);
    if constexpr (PB == 1) transpose16x16<Bits>(r, o);
    else transpose8x8_16<Bits>(r, o);
    for (int j = 0; j < N; ++j) {
        if constexpr (Bits == 128) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j * ds), o[j]);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j * ds), _mm256_castsi256_si128(o[j]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (j + N) * ds), _mm256_extracti128_si256(o[j], 1));
        }
    }
}

// 32 x 32 bytes: the two 16-row halves through the 256-bit network, then
// each destination row joins the half-rows that share a lane:
//   row j      = [o_j low | p_j low]    (column j: rows 0..15 | rows 16..31)
//   row j + 16 = [o_j high | p_j high]  (column j + 16)
// so that every store is a whole 32-byte run.
KEL_INLINE void square32_px1(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds) {
    using L = Lanes<256>;
    __m256i r[16], o[16], q[16];
    for (int i = 0; i < 16; ++i) r[i] = L::load(s + i * ss);
    transpose16x16<256>(r, o);
    for (int i = 0; i < 16; ++i) r[i] = L::load(s + (16 + i) * ss);
    transpose16x16<256>(r, q);
    for (int j = 0; j < 16; ++j) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j * ds), _mm256_permute2x128_si256(o[j], q[j], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + (j + 16) * ds), _mm256_permute2x128_si256(o[j], q[j], 0x31));
    }
}

// The square block of B x B pixels (B = 16 for 1 byte, else 8), and for 1 and
// 2 bytes the wide block of B x 2B.
template <size_t PB>
constexpr size_t kBlock = PB == 1 ? 16 : 8;
template <size_t PB>
constexpr bool kWide = PB <= 2;

template <size_t PB>
KEL_INLINE void block(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds) {
    if constexpr (PB <= 2) block_net<PB, 128>(s, ss, d, ds);
    else block8<PB>(s, ss, d, ds);
}

template <size_t PB>
KEL_INLINE void wide_block(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds) {
    block_net<PB, 256>(s, ss, d, ds);
}

// The tile walk of `flip::turn_scalar` (square source tiles, bands of source
// rows outside, source columns inside), each tile cut into whole blocks plus
// a fringe of single pixels. Inside a tile the blocks go down a column of
// blocks first, so that each output row's run inside the tile is written in
// one go rather than in several visits. When the turn mirrors the output
// columns (modes 2 and 3) the block's rows are handed over bottom first, so
// that each output run comes out in the order of its output columns (H-1-y
// falls as y rises); when it mirrors the output rows (modes 1 and 2) the
// block's output rows are written upwards. Tiles of 1-byte pixels are 128
// wide, so that each output run fills whole cache lines; others are 32.
template <size_t PB, int Mode>
void turn_blocks(const uint8_t* s, size_t srow, uint8_t* d, size_t H, size_t W) {
    constexpr size_t kTile = PB == 1 ? 128 : 32;
    constexpr size_t B = kBlock<PB>;
    constexpr bool back_rows = Mode == 1 || Mode == 2;  // r = W-1-x
    constexpr bool back_cols = Mode == 2 || Mode == 3;  // c = H-1-y
    const size_t drow = H * PB;
    auto dest = [&](size_t y, size_t x) {
        const size_t r = back_rows ? W - 1 - x : x;
        const size_t c = back_cols ? H - 1 - y : y;
        return d + r * drow + c * PB;
    };
    const ptrdiff_t ss = back_cols ? -static_cast<ptrdiff_t>(srow) : static_cast<ptrdiff_t>(srow);
    const ptrdiff_t ds = back_rows ? -static_cast<ptrdiff_t>(drow) : static_cast<ptrdiff_t>(drow);
    for (size_t by = 0; by < H; by += kTile) {
        const size_t ey = std::min(by + kTile, H);
        const size_t eyb = by + (ey - by) / B * B;
        for (size_t bx = 0; bx < W; bx += kTile) {
            const size_t ex = std::min(bx + kTile, W);
            const size_t exb = bx + (ex - bx) / B * B;
            if (ex < W) prefetch_runs(s + by * srow + ex * PB, ey - by, srow, (std::min(ex + kTile, W) - ex) * PB);
            size_t x = bx;
            if constexpr (kWide<PB>)
                for (; x + 2 * B <= exb; x += 2 * B) {
                    size_t y = by;
                    if constexpr (PB == 1)
                        for (; y + 2 * B <= eyb; y += 2 * B) {
                            const size_t y0 = back_cols ? y + 2 * B - 1 : y;
                            square32_px1(s + y0 * srow + x, ss, dest(y0, x), ds);
                        }
                    for (; y < eyb; y += B) {
                        const size_t y0 = back_cols ? y + B - 1 : y;
                        wide_block<PB>(s + y0 * srow + x * PB, ss, dest(y0, x), ds);
                    }
                }
            for (; x < exb; x += B)
                for (size_t y = by; y < eyb; y += B) {
                    const size_t y0 = back_cols ? y + B - 1 : y;
                    // 3-byte pixels: the 3 pixels after each output run (before
                    // it when the columns are mirrored) belong to source rows
                    // y+8 .. y+10, which later blocks, the tile's fringe or the
                    // next band write; with such rows the block may spill.
                    if constexpr (PB == 3)
                        if (y + B + 3 <= H) {
                            block8<3, back_cols ? -1 : 1>(s + y0 * srow + x * PB, ss, dest(y0, x), ds);
                            continue;
                        }
                    block<PB>(s + y0 * srow + x * PB, ss, dest(y0, x), ds);
                }
            for (size_t y = by; y < ey; ++y)
                for (size_t x1 = (y < eyb ? exb : bx); x1 < ex; ++x1) std::memcpy(dest(y, x1), s + y * srow + x1 * PB, PB);
        }
    }
}

template <size_t PB>
void turn_px(const uint8_t* s, size_t stride, uint8_t* d, size_t h, size_t w, int mode) {
    switch (mode) {
        case 0: return turn_blocks<PB, 0>(s, stride, d, h, w);
        case 1: return turn_blocks<PB, 1>(s, stride, d, h, w);
        case 2: return turn_blocks<PB, 2>(s, stride, d, h, w);
        case 3: return turn_blocks<PB, 3>(s, stride, d, h, w);
        default: break;
    }
    flip::turn_scalar(s, stride, d, h, w, PB, mode);
}

}  // namespace

void turn(const uint8_t* s, size_t stride, uint8_t* d, size_t h, size_t w, size_t pb, int mode) {
    switch (pb) {
        case 1: return turn_px<1>(s, stride, d, h, w, mode);
        case 2: return turn_px<2>(s, stride, d, h, w, mode);
        case 3: return turn_px<3>(s, stride, d, h, w, mode);
        case 4: return turn_px<4>(s, stride, d, h, w, mode);
        default: break;
    }
    flip::turn_scalar(s, stride, d, h, w, pb, mode);
}

void hflip_row(const uint8_t* s, uint8_t* d, size_t w, size_t pb) {
    switch (pb) {
        case 1: flip_row_1(s, d, w); return;
        case 3: flip_row_3(s, d, w); return;
        case 4: flip_row_4(s, d, w); return;
        default: flip::hflip_row_scalar(s, d, w, pb); return;
    }
}

}  // namespace kelvo::ops::flip::rows

#pragma GCC pop_options

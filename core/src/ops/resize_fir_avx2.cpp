// The AVX2 build of the filter resize's integer passes: the plain passes of
// resize_fir_body.inc compiled for AVX2, plus vector passes for the common
// cases (1, 3 and 4 channels horizontally, every channel count vertically)
// that compute the same integers: products of 16-bit weights and 16-bit
// values summed exactly in 32 bits (no saturation is reachable, see
// build_axis), then the same rounding shifts and clamps. Halving a
// three-channel image uses the linear resize's routine halve_rgb8
// (resize_avx2.cpp).
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <vector>

#include "base/array.h"
#include "ops/resize.h"
#include "ops/resize_fir_tables.h"
#include "ops/simd.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::resize::fir::avx2 {

#include "ops/resize_fir_body.inc"

namespace {

// Horizontal weights laid out for _mm256_madd_epi16, two outputs at a time:
// output pair q = (2q, 2q + 1), tap group g = taps 2g and 2g + 1. Entry
// (q, g) is 16 words: lane 0 for output 2q, lane 1 for output 2q + 1, each
// the pair (w_2g, w_2g+1) repeated once per channel (3 channels: 4th pair 0).
// Taps beyond an output's count, and outputs beyond the end, weigh 0.
struct PairTable {
    size_t groups = 0;  // tap pairs per output
    std::vector<int16_t> w;
};

PairTable pair_table(const Axis& ax, size_t C) {
    PairTable t;
    t.groups = (ax.ksize + 1) / 2;
    const size_t out = ax.start.size();
    const size_t pairs = (out + 1) / 2;
    t.w.assign(pairs * t.groups * 16, 0);
    for (size_t j = 0; j < out; ++j) {
        const int32_t* w = ax.w.data() + j * ax.ksize;
        for (size_t k = 0; k < ax.count[j]; ++k) {
            int16_t* e = t.w.data() + ((j / 2) * t.groups + k / 2) * 16 + (j % 2) * 8;
            for (size_t c = 0; c < C; ++c) e[2 * c + (k % 2)] = static_cast<int16_t>(w[k]);
        }
    }
    return t;
}

// Byte shuffle turning two pixels (the low 8 bytes of each 128-bit lane) into
// 16-bit pairs per channel. Three channels, bytes r0 g0 b0 r1 g1 b1 . .:
//   (r0 r1)(g0 g1)(b0 b1)(0 0)
// four channels, bytes r0 g0 b0 a0 r1 g1 b1 a1:
//   (r0 r1)(g0 g1)(b0 b1)(a0 a1)
// (index -128 writes a zero byte, making each byte the low half of a word).
inline __m256i pair_shuffle(size_t C) {
    if (C == 3)
        return _mm256_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128,  //
                                0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128);
    return _mm256_setr_epi8(0, -128, 4, -128, 1, -128, 5, -128, 2, -128, 6, -128, 3, -128, 7, -128,  //
                            0, -128, 4, -128, 1, -128, 5, -128, 2, -128, 6, -128, 3, -128, 7, -128);
}

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Horizontal pass of 3 or 4 channels for outputs [j0, j1), j0 even: lane 0
// computes output j and lane 1 output j + 1, two taps per step. The sums are
// rounded to 6 fractional bits and saturated to 16 bits (= mid_value). Each
// output stores 4 values; with 3 channels the 4th lands on the next output's
// first value, which is written afterwards (the buffer has room after the end).
template <size_t CC>
void hpass_vec(const uint8_t* row, const uint8_t* src_end, const Axis& ax, const PairTable& pt, size_t j0, size_t j1,
               int16_t* dst) {
    const __m256i shuf = pair_shuffle(CC);
    constexpr int kShift = kWeightBits - kMidBits;
    const __m256i half = _mm256_set1_epi32(1 << (kShift - 1));
    for (size_t j = j0; j < j1; j += 2) {
        const bool two = j + 1 < j1;
        const uint8_t* p = row + ax.start[j] * CC;
        const uint8_t* q = two ? row + ax.start[j + 1] * CC : p;
        const size_t np = (ax.count[j] + 1) / 2;
        const size_t nq = two ? (ax.count[j + 1] + 1) / 2 : 0;
        const size_t groups = std::max(np, nq);
        // Each step loads 8 bytes at both outputs; near the end of the image
        // use the plain formula.
        if (p + (groups - 1) * 2 * CC + 8 > src_end || q + (groups - 1) * 2 * CC + 8 > src_end) {
            hpass_one<CC>(row, CC, ax, j, dst + (j - j0) * CC);
            if (two) hpass_one<CC>(row, CC, ax, j + 1, dst + (j + 1 - j0) * CC);
            continue;
        }
        const int16_t* wt = pt.w.data() + (j / 2) * pt.groups * 16;
        __m256i acc = _mm256_setzero_si256();
        for (size_t g = 0; g < groups; ++g) {
            const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(load8(p + g * 2 * CC)),
                                                       load8(q + g * 2 * CC), 1);
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + g * 16));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, shuf), w));
        }
        acc = _mm256_srai_epi32(_mm256_add_epi32(acc, half), kShift);
        const __m256i words = _mm256_packs_epi32(acc, acc);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (j - j0) * CC), _mm256_castsi256_si128(words));
        if (two)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (j + 1 - j0) * CC), _mm256_extracti128_si256(words, 1));
    }
}

// One channel: weights for two outputs at a time, eight taps per group.
// Entry (q, g) is 16 words: lane 0 taps 8g..8g+7 of output 2q, lane 1 those
// of output 2q + 1; missing taps and outputs weigh 0.
PairTable gray_table(const Axis& ax) {
    PairTable t;
    t.groups = (ax.ksize + 7) / 8;
    const size_t out = ax.start.size();
    t.w.assign((out + 1) / 2 * t.groups * 16, 0);
    for (size_t j = 0; j < out; ++j) {
        const int32_t* w = ax.w.data() + j * ax.ksize;
        for (size_t k = 0; k < ax.count[j]; ++k)
            t.w[((j / 2) * t.groups + k / 8) * 16 + (j % 2) * 8 + k % 8] = static_cast<int16_t>(w[k]);
    }
    return t;
}

// Horizontal pass of one channel for outputs [j0, j1), j0 even: 8 source
// bytes of output j widen to words in lane 0 and those of output j + 1 in
// lane 1; madd with the weights leaves 4 partial sums per lane, which two
// horizontal adds reduce to the lane's sum.
void hpass_vec1(const uint8_t* row, const uint8_t* src_end, const Axis& ax, const PairTable& pt, size_t j0, size_t j1,
                int16_t* dst) {
    constexpr int kShift = kWeightBits - kMidBits;
    const __m256i half = _mm256_set1_epi32(1 << (kShift - 1));
    for (size_t j = j0; j < j1; j += 2) {
        const bool two = j + 1 < j1;
        const uint8_t* p = row + ax.start[j];
        const uint8_t* q = two ? row + ax.start[j + 1] : p;
        const size_t np = (ax.count[j] + 7) / 8;
        const size_t nq = two ? (ax.count[j + 1] + 7) / 8 : 0;
        const size_t groups = std::max(np, nq);
        if (p + groups * 8 > src_end || q + groups * 8 > src_end) {
            hpass_one<1>(row, 1, ax, j, dst + (j - j0));
            if (two) hpass_one<1>(row, 1, ax, j + 1, dst + (j + 1 - j0));
            continue;
        }
        const int16_t* wt = pt.w.data() + (j / 2) * pt.groups * 16;
        __m256i acc = _mm256_setzero_si256();
        for (size_t g = 0; g < groups; ++g) {
            const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g)),
                                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 8 * g)));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + g * 16));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepu8_epi16(bytes), w));
        }
        acc = _mm256_hadd_epi32(acc, acc);
        acc = _mm256_hadd_epi32(acc, acc);  // element 0 of each lane: the lane's sum
        acc = _mm256_srai_epi32(_mm256_add_epi32(acc, half), kShift);
        const __m256i words = _mm256_packs_epi32(acc, acc);  // saturated like mid_value
        dst[j - j0] = static_cast<int16_t>(_mm256_extract_epi16(words, 0));
        if (two) dst[j + 1 - j0] = static_cast<int16_t>(_mm256_extract_epi16(words, 8));
    }
}

// Vertical pass, 16 values per step: rows k and k+1 interleaved word by word
// and multiplied by the pair (w_k, w_k+1) with madd. Within each 128-bit lane
// unpacklo takes values 0-3 and unpackhi values 4-7, so `lo` holds values
// 0-3 | 8-11 and `hi` 4-7 | 12-15; packs(lo, hi) restores the order.
void vpass_vec(const int16_t* mid, size_t stride, size_t ybase, const Axis& ay, size_t i, size_t n, int32_t* acc,
               uint8_t* dst) {
    const int32_t* w = ay.w.data() + i * ay.ksize;
    const size_t cnt = ay.count[i];
    const int16_t* base = mid + (ay.start[i] - ybase) * stride;
    constexpr int kShift = kWeightBits + kMidBits;
    const __m256i half = _mm256_set1_epi32(1 << (kShift - 1));
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        size_t k = 0;
        for (; k + 2 <= cnt; k += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + k * stride + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + (k + 1) * stride + x));
            const __m256i wp = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w[k]) & 0xffffu) |
                                                                      (static_cast<uint32_t>(w[k + 1]) << 16)));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wp));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wp));
        }
        if (k < cnt) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + k * stride + x));
            const __m256i z = _mm256_setzero_si256();
            const __m256i wp = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(w[k]) & 0xffffu));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, z), wp));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, z), wp));
        }
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, half), kShift);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, half), kShift);
        // Saturating packs clamp exactly like final_value: to 16 bits, then to 0..255.
        const __m256i words = _mm256_packs_epi32(lo, hi);         // 0-7 | 8-15
        const __m256i bytes = _mm256_packus_epi16(words, words);  // 0-7 0-7 | 8-15 8-15
        const __m256i joined = _mm256_permute4x64_epi64(bytes, 0x08);  // qwords 0, 2
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(joined));
    }
    if (x < n) vpass_range(mid, stride, ybase, ay, i, x, n, acc, dst);
}

// True when every output takes two neighbouring source pixels weighted 1/2
// and 1/2, each output's pair following the previous one: a 2:1 box.
bool is_halving(const Axis& a) {
    constexpr int32_t kHalf = 1 << (kWeightBits - 1);
    for (size_t j = 0; j < a.start.size(); ++j) {
        const int32_t* w = a.w.data() + j * a.ksize;
        if (a.count[j] != 2 || w[0] != kHalf || w[1] != kHalf || a.start[j] != a.start[0] + 2 * j) return false;
    }
    return true;
}

}  // namespace

void run(const uint8_t* src, size_t W, size_t C, const Axis& ax, const Axis& ay, size_t out_h, size_t out_w,
         uint8_t* out, size_t src_len) {
    const uint8_t* src_end = src + src_len;
    if (C == 3 && simd::avx2_available() && is_halving(ax) && is_halving(ay)) {
        // The two passes with these tables compute exactly the rounded mean
        // of each 2x2 block: 8192*(a + b) becomes 32*(a + b) after the
        // horizontal shift, and ((2^18*(a + b + c + d)) + 2^19) >> 20 is
        // (a + b + c + d + 2) >> 2.
        halve_rgb8(src, src_len, W, ax.start[0], ay.start[0], out_h, out_w, out);
        return;
    }
    PairTable pt;
    if (C == 3 || C == 4) pt = pair_table(ax, C);
    if (C == 1) pt = gray_table(ax);
    auto hp = [&](const uint8_t* row, size_t j0, size_t j1, int16_t* dst) {
        if (C == 3) hpass_vec<3>(row, src_end, ax, pt, j0, j1, dst);
        else if (C == 4) hpass_vec<4>(row, src_end, ax, pt, j0, j1, dst);
        else if (C == 1) hpass_vec1(row, src_end, ax, pt, j0, j1, dst);
        else hpass_any(row, C, ax, j0, j1, dst);
    };
    auto vp = [&](const int16_t* mid, size_t stride, size_t ybase, size_t i, size_t n, int32_t* acc, uint8_t* dst) {
        vpass_vec(mid, stride, ybase, ay, i, n, acc, dst);
    };
    run_passes(W, C, ax, ay, out_h, out_w, src, out, hp, vp);
}

}  // namespace kelvo::ops::resize::fir::avx2

#pragma GCC pop_options

#include "ops/noise.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "math/crmath.h"
#include "ops/resize.h"

namespace kelvo::ops::noise {

namespace {

// Coefficients of the approximation, highest power first.
constexpr double kA[6] = {-39.69683028665376, 220.9460984245205,  -275.9285104469687,
                          138.357751867269,   -30.66479806614716, 2.506628277459239};
constexpr double kB[5] = {-54.47609879822406, 161.5858368580409, -155.6989798598866, 66.80131188771972,
                          -13.28068155288572};
constexpr double kC[6] = {-0.007784894002430293, -0.3223964580411365, -2.400758277161838,
                          -2.549732539343734,    4.374664141464968,   2.938163982698783};
constexpr double kD[4] = {0.007784695709041462, 0.3224671290700398, 2.445134137142996, 3.754408661907416};

constexpr double kLow = 0.02425;
constexpr double kHigh = 1 - kLow;  // 0.97575

// The lower tail, p < kLow.
double lower_tail(double p) {
    const double q = std::sqrt(-2 * cr::log(p));
    const double num = ((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5];
    const double den = (((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1;
    return num / den;
}

std::vector<float> build_table() {
    std::vector<float> t(kTableSize);
    for (size_t i = 0; i < kTableSize; ++i) t[i] = static_cast<float>(inv_norm_cdf((static_cast<double>(i) + 0.5) * 0x1p-16));
    return t;
}

}  // namespace

double inv_norm_cdf(double p) {
    if (p < kLow) return lower_tail(p);
    if (p <= kHigh) {
        const double q = p - 0.5, r = q * q;
        const double num = (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * q;
        const double den = ((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1;
        return num / den;
    }
    return -lower_tail(1 - p);
}

std::span<const float> table() {
    // A function-local static: the first caller builds it, concurrent callers
    // wait for it, later calls only read.
    static const std::vector<float> T = build_table();
    return T;
}

void fill_normal(Rng& rng, std::span<float> values, float mean, float std) {
    const size_t n = values.size();
    if (n == 0) return;
    const float* t = table().data();
    float* out = values.data();
    // The generator runs on a local copy, handed back at the end: its state
    // then stays in registers instead of being stored after every step (the
    // stores to `out` might otherwise alias it).
    Rng g = rng;
    // Four 16-bit indices per output: value 4k+j takes bits 16j..16j+15.
    //   x = | idx3 (63..48) | idx2 (47..32) | idx1 (31..16) | idx0 (15..0) |
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint64_t x = g.next_u64();
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; ++j) {
            const float p = t[(x >> (16 * j)) & 0xffff] * std;
            out[i + j] = p + mean;
        }
    }
    if (i < n) {
        const uint64_t x = g.next_u64();
        for (size_t j = 0; i + j < n; ++j) {
            const float p = t[(x >> (16 * j)) & 0xffff] * std;
            out[i + j] = p + mean;
        }
    }
    rng = g;
}

PixelVec<float> noise_map(Rng& rng, size_t H, size_t W, size_t m, float mean, float std, double scale) {
    if (scale >= 1) {
        PixelVec<float> v = PixelVec<float>::uninit(H * W * m);
        fill_normal(rng, std::span<float>(v.data(), v.size()), mean, std);
        return v;
    }
    const size_t hs = std::max<uint64_t>(1, size_from_f64(static_cast<double>(H) * scale));
    const size_t ws = std::max<uint64_t>(1, size_from_f64(static_cast<double>(W) * scale));
    PixelVec<float> grid = PixelVec<float>::uninit(hs * ws * m);
    fill_normal(rng, std::span<float>(grid.data(), grid.size()), mean, std);
    if (H == 0 || W == 0) return PixelVec<float>();
    const Array<float> small = buffer::from_vec<float>(hs, ws, m, std::move(grid));
    Array<float> big = ops::resize::resize<float>(small, 0, 0, ws, hs, H, W, Interp::Linear);
    return std::move(big.data);
}

// Sixteen bytes at a time with baseline SSE2: max(v, 0) gives 0 for NaN as
// noisy_u8 does, and the truncated values 0..255 pack to bytes unchanged.
void add_noise_u8(uint8_t* px, const float* noise, size_t n) {
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    const __m128i z = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
        const __m128i w0 = _mm_unpacklo_epi8(b, z), w1 = _mm_unpackhi_epi8(b, z);
        const __m128i d[4] = {_mm_unpacklo_epi16(w0, z), _mm_unpackhi_epi16(w0, z), _mm_unpacklo_epi16(w1, z),
                              _mm_unpackhi_epi16(w1, z)};
        __m128i q[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 x = _mm_cvtepi32_ps(d[k]);
            __m128 v = _mm_add_ps(_mm_add_ps(x, _mm_loadu_ps(noise + i + 4 * k)), half);
            v = _mm_min_ps(_mm_max_ps(v, zero), top);
            q[k] = _mm_cvttps_epi32(v);
        }
        const __m128i lo = _mm_packs_epi32(q[0], q[1]), hi = _mm_packs_epi32(q[2], q[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < n; ++i) px[i] = noisy_u8(px[i], noise[i]);
}

}  // namespace kelvo::ops::noise

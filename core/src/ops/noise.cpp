#include "ops/noise.h"

#include <cmath>
#include <vector>

#include "math/crmath.h"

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

}  // namespace kelvo::ops::noise

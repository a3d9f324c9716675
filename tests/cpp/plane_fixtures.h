// Fixtures of the float plane tests: the replicated-edge plane blur in its
// one-tap-at-a-time form, and a bitwise comparison of planes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvo::test {

// The plane blur one tap at a time over whole rows, as it was first written:
// padded rows with replicated edges, each tap's product added to every
// output, then the same down the columns, from zero-filled planes.
inline std::vector<float> plane_reference(const std::vector<float>& src, uint64_t h, uint64_t w,
                                          const std::vector<float>& kernel) {
    const size_t k = kernel.size(), r = k >> 1;
    std::vector<float> tmp(h * w, 0.0f), out(h * w, 0.0f);
    if (h == 0 || w == 0) return out;
    std::vector<float> row(w + 2 * r);
    for (uint64_t y = 0; y < h; ++y) {
        const float* s = src.data() + y * w;
        for (size_t i = 0; i < row.size(); ++i) row[i] = s[std::min<size_t>(i > r ? i - r : 0, w - 1)];
        float* d = tmp.data() + y * w;
        for (size_t t = 0; t < k; ++t) {
            const float kt = kernel[t];
            const float* b = row.data() + t;
            for (uint64_t x = 0; x < w; ++x) d[x] = d[x] + b[x] * kt;
        }
    }
    for (uint64_t y = 0; y < h; ++y) {
        float* d = out.data() + y * w;
        for (size_t t = 0; t < k; ++t) {
            const int64_t q = std::clamp<int64_t>(static_cast<int64_t>(y + t) - static_cast<int64_t>(r), 0,
                                                  static_cast<int64_t>(h) - 1);
            const float kt = kernel[t];
            const float* b = tmp.data() + static_cast<uint64_t>(q) * w;
            for (uint64_t x = 0; x < w; ++x) d[x] = d[x] + b[x] * kt;
        }
    }
    return out;
}

inline uint32_t float_bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// The first element whose bits differ, or -1. Two NaNs count as equal: which
// of two NaN operands a sum passes on is the compiler's choice of operand
// order, in the reference as much as in the blur.
inline int64_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (float_bits(a[i]) != float_bits(b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) return static_cast<int64_t>(i);
    return -1;
}

}  // namespace kelvo::test

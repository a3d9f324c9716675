/*
 * Turns u8, u16, i32 or f32 arrays into new f32 arrays, either by a per-channel affine form built
 * from the caller's mean and std or from the array's own statistics. The standard path resolves
 * mean and std to one value per channel through per_channel and scales both by max_pixel_value. It
 * then picks the arithmetic by element type: double precision per element for u16, i32 and f32, a
 * 256-entry table per channel for u8, or, for three-channel u8, the single-precision AffineRuns
 * form handed to the AVX2 or plain build of the shared body. The per-image path copies every
 * element to f32 and rewrites it in place, one group at a time, where a group is one channel or
 * the whole array.
 */
#include "ops/normalize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "base/numeric.h"
#include "ops/simd.h"

namespace kelvo::ops::normalize {

namespace plain {
#include "ops/normalize_body.inc"
}  // namespace plain

namespace avx2 {
// The same body compiled for AVX2 (normalize_avx2.cpp).
PixelVec<float> affine_u8x12(const uint8_t* src, size_t n, const AffineRuns& k);
}  // namespace avx2

Result<std::vector<double>> per_channel(const std::vector<double>& values, size_t channels, std::string_view name) {
    // A single value is broadcast: mean {0.5} on a 3-channel image gives {0.5, 0.5, 0.5}.
    if (values.size() == 1) return std::vector<double>(channels, values[0]);
    if (values.size() == channels) return values;
    return error::param("Normalize: " + std::string(name) + " has " + std::to_string(values.size()) +
                        " values but the image has " + std::to_string(channels) + " channels");
}

AffineRuns affine_runs(const double m[3], const double inv[3]) {
    AffineRuns k;
    // Entry j serves byte j of a 12-byte run, so it takes channel j % 3. With mean 0.5, std 0.25
    // and max_pixel_value 255, m = 127.5 and inv = 1/63.75, so scale ≈ 0.0156863 and bias = -2.0;
    // byte 0 maps to -2.0 and byte 255 to about 2.0.
    for (size_t j = 0; j < 12; ++j) {
        const size_t c = j % 3;
        k.scale[j] = to_f32(inv[c]);
        // The product is formed in double and rounded once, so bias is not the product of the two
        // rounded floats.
        k.bias[j] = to_f32(inv[c] * -m[c]);
    }
    return k;
}

PixelVec<float> affine_u8x12(const uint8_t* src, size_t n, const AffineRuns& k) {
    // Both builds compile normalize_body.inc; the AVX2 one runs only when simd::family() reports
    // Avx2.
    if (simd::family() == simd::Build::Avx2) return avx2::affine_u8x12(src, n, k);
    return plain::affine_u8x12(src, n, k);
}

namespace {

// Element c of pixel p is at index p*C + c; walking channel by channel keeps
// the per-element channel index out of the inner loop.
template <class T, class Load>
PixelVec<float> affine_f64(std::span<const T> in, size_t C, const std::vector<double>& m,
                           const std::vector<double>& inv, Load load) {
    const size_t n = in.size();
    PixelVec<float> out = PixelVec<float>::uninit(n);
    // Steps one whole pixel at a time, reading the element count as a multiple of C. With C = 3,
    // element 7 is pixel 2, channel 1: (x - m[1]) * inv[1] in double, rounded once to float.
    for (size_t i = 0; i < n; i += C) {
        for (size_t c = 0; c < C; ++c) out[i + c] = to_f32((load(in[i + c]) - m[c]) * inv[c]);
    }
    return out;
}

}  // namespace

template <class T>
Result<Array<float>> normalize(const Array<T>& a, const std::vector<double>& mean, const std::vector<double>& std,
                               double max_pixel_value) {
    const size_t C = a.c;
    KEL_ASSIGN(const std::vector<double> mean_c, per_channel(mean, C, "mean"));
    KEL_ASSIGN(const std::vector<double> std_c, per_channel(std, C, "std"));
    std::vector<double> m(C), inv(C);
    for (size_t c = 0; c < C; ++c) {
        // Both mean and std are scaled by max_pixel_value: mean 0.5 and std 0.25 at 255 give m =
        // 127.5 and inv = 1/63.75, so x = 255 becomes 2.0.
        m[c] = mean_c[c] * max_pixel_value;
        inv[c] = 1.0 / (std_c[c] * max_pixel_value);
    }
    const size_t H = a.h, W = a.w;
    // Checked before any pixel loop, because those loops advance by C and would never move with
    // zero.
    if (C == 0) stop("kelvo: channel count must be non-zero");
    PixelVec<float> out;
    const std::span<const T> in = buffer::as_std_slice(a);
    // The branch is chosen at compile time by element type; only u8 reaches the C == 3 path and
    // the table path.
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, uint16_t>) {
        out = affine_f64(in, C, m, inv, [](T x) { return static_cast<double>(x); });
    } else if constexpr (std::is_same_v<T, int32_t>) {
        // Beyond 2^24 in magnitude the low bits go before the subtraction.
        out = affine_f64(in, C, m, inv, [](int32_t x) { return static_cast<double>(static_cast<float>(x)); });
    } else if (C == 3) {
        const AffineRuns k = affine_runs(m.data(), inv.data());
        out = affine_u8x12(in.data(), in.size(), k);
    } else {
        // One table of 256 values per channel, entry (c, v) at c*256 + v.
        std::vector<float> table(C * 256);
        // Costs C*256 evaluations per call whatever the image size; each byte then needs only one
        // lookup, and a u8 index always lies within 0..255.
        for (size_t c = 0; c < C; ++c)
            for (size_t v = 0; v < 256; ++v)
                table[c * 256 + v] = to_f32((static_cast<double>(v) - m[c]) * inv[c]);
        const size_t n = in.size();
        out = PixelVec<float>::uninit(n);
        for (size_t i = 0; i < n; i += C)
            for (size_t c = 0; c < C; ++c) out[i + c] = table[c * 256 + in[i + c]];
    }
    return buffer::from_vec<float>(H, W, C, std::move(out));
}

// ---- per-image statistics ------------------------------------------------------

namespace {

// Added to the deviation or the range, so a constant group divides by a small positive number
// rather than zero.
constexpr double kNormEps = 0.0001;
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// Every element as single precision: u8 and u16 exactly, i32 rounded to the
// nearest float, f32 copied.
template <class T>
PixelVec<float> values_as_f32(const Array<T>& a) {
    const std::span<const T> in = buffer::as_std_slice(a);
    PixelVec<float> out = PixelVec<float>::uninit(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]);
    return out;
}

// The values of one group: every `stride`-th value from `first` (one channel
// of every pixel when grouping per channel, else every value).
struct Group {
    size_t first;
    size_t stride;
};

template <class F>
void for_group(const PixelVec<float>& v, Group g, F&& f) {
    for (size_t i = g.first; i < v.size(); i += g.stride) f(i);
}

}  // namespace

template <class T>
Array<float> normalize_per_image(const Array<T>& a, NormMode mode) {
    const size_t H = a.h, W = a.w, C = a.c;
    PixelVec<float> v = values_as_f32(a);
    // A single-channel image is one group, so min_max_per_channel with C = 1 takes the whole-array
    // min-max branch (no epsilon, no clamp).
    const bool by_channel = (mode == NormMode::ImagePerChannel || mode == NormMode::MinMaxPerChannel) && C > 1;
    // image_per_channel divides by the bare deviation for arrays other than u8.
    const double eps = (mode == NormMode::ImagePerChannel && !std::is_same_v<T, uint8_t>) ? 0.0 : kNormEps;
    const size_t groups = by_channel ? C : 1;
    const size_t per_group = by_channel ? C : 1;  // stride between a group's values
    const size_t group_len = by_channel ? H * W : H * W * C;
    // At least 1, so an empty array divides by 1 rather than 0; its loops then visit nothing.
    const double N = static_cast<double>(std::max<size_t>(1, group_len));

    for (size_t gi = 0; gi < groups; ++gi) {
        const Group g{gi, per_group};
        if (mode == NormMode::Image || mode == NormMode::ImagePerChannel) {
            double sum = 0;
            for_group(v, g, [&](size_t i) { sum += static_cast<double>(v[i]); });
            const double mean = sum / N;
            double sq = 0;
            for_group(v, g, [&](size_t i) {
                const double d = static_cast<double>(v[i]) - mean;
                sq += d * d;
            });
            // Population deviation, divided by N rather than N - 1: values 1 and 3 give mean 2 and
            // deviation 1, so with eps 1e-4 they become about -0.9999 and 0.9999.
            const double d = std::sqrt(sq / N) + eps;
            if (d == 0) {
                // A constant group without epsilon: its values all equal the
                // mean, so they normalise to 0 rather than 0/0.
                for_group(v, g, [&](size_t i) { v[i] = 0.0f; });
                continue;
            }
            for_group(v, g, [&](size_t i) {
                v[i] = to_f32(clamp_keep_nan((static_cast<double>(v[i]) - mean) / d, -20.0, 20.0));
            });
        } else {
            double lo = INFINITY, hi = -INFINITY;
            for_group(v, g, [&](size_t i) {
                const double x = v[i];
                // A NaN fails the self-comparison and is skipped, so it never sets lo or hi.
                if (x != x) return;
                if (x < lo) lo = x;
                if (x > hi) hi = x;
            });
            if (by_channel) {
                // Per channel, the range gets the epsilon and the result is clamped: values 10,
                // 20, 30 give 0, about 0.5 and about 0.999995.
                const double d = (hi - lo) + kNormEps;
                for_group(v, g, [&](size_t i) {
                    v[i] = to_f32(clamp_keep_nan((static_cast<double>(v[i]) - lo) / d, -20.0, 20.0));
                });
            } else {
                // The whole-array range has no epsilon and no clamp: values 10, 20, 30 give 0, 0.5
                // and 1. A constant array has range 0, is divided by the smallest normal double
                // and so maps to 0.
                const double d = max_num(hi - lo, kSmallestNormal);
                for_group(v, g, [&](size_t i) { v[i] = to_f32((static_cast<double>(v[i]) - lo) / d); });
            }
        }
    }
    return buffer::from_vec<float>(H, W, C, std::move(v));
}

// These explicit instantiations match the extern declarations in the header, which is how other
// files link to these four compiled copies.
#define KELVO_NORMALIZE_INSTANTIATE(T)                                                                        \
    template Result<Array<float>> normalize<T>(const Array<T>&, const std::vector<double>&,                  \
                                               const std::vector<double>&, double);                           \
    template Array<float> normalize_per_image<T>(const Array<T>&, NormMode);
KELVO_NORMALIZE_INSTANTIATE(uint8_t)
KELVO_NORMALIZE_INSTANTIATE(uint16_t)
KELVO_NORMALIZE_INSTANTIATE(int32_t)
KELVO_NORMALIZE_INSTANTIATE(float)
#undef KELVO_NORMALIZE_INSTANTIATE

}  // namespace kelvo::ops::normalize

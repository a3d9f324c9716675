/*
 * Implements the colour and tone kernels declared in color.h, choosing between scalar loops and
 * AVX2 routines at run time. Gray conversion builds a new array through gray_map. For 3-channel
 * weighted average it uses gray_rgb_routine instead, where the AVX2 routine handles whole groups
 * of eight pixels and the scalar luma finishes the rest. The in-place element maps go through
 * for_each_element, which walks standard arrays linearly and other layouts by their strides.
 * contrast_u8 reduces to a 256-entry table handed to lut_apply, and saturation_u8 picks one of two
 * compilations of the same body by simd::family().
 */
#include "ops/color.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "math/crmath.h"
#include "base/error.h"
#include "base/numeric.h"
#include "ops/simd.h"

namespace kelvo::ops::color {

namespace plain {
#include "ops/color_sat_body.inc"
}  // namespace plain

namespace avx2 {
// The same body compiled for AVX2 (color_avx2.cpp).
void saturation_u8(Array<uint8_t>& img, double factor);
}  // namespace avx2

namespace {

// Writes gray(pixel) to the n channels of every output pixel. `gray` sees the
// C values of one input pixel.
template <class T, class Gray>
Array<T> gray_map(const Array<T>& img, size_t n, Gray gray) {
    // A zero channel count would make every pixel read the same address and make the average
    // divide by zero, so it is rejected before any work.
    const size_t C = img.c;
    if (C == 0) stop("kelvo: channel count must be non-zero");
    const std::span<const T> in = buffer::as_std_slice(img);
    const size_t pixels = img.h * img.w;
    Array<T> out = buffer::uninit<T>(img.h, img.w, n);
    T* dst = out.data.data();
    // n = 1 and n = 3 get unrolled loops; any other n, including 0, takes the general loop, which
    // writes n copies per pixel.
    if (n == 1) {
        for (size_t p = 0; p < pixels; ++p) dst[p] = gray(in.data() + p * C);
    } else if (n == 3) {
        for (size_t p = 0; p < pixels; ++p) {
            const T g = gray(in.data() + p * C);
            dst[3 * p] = g;
            dst[3 * p + 1] = g;
            dst[3 * p + 2] = g;
        }
    } else {
        for (size_t p = 0; p < pixels; ++p) {
            const T g = gray(in.data() + p * C);
            for (size_t k = 0; k < n; ++k) dst[p * n + k] = g;
        }
    }
    return out;
}

// The luma of a 3-channel image into n = 1 or 3 channels: whole groups of 8
// pixels through the AVX2 `routine`, the last 0 to 7 pixels through `gray`.
template <class T, class Routine, class Gray>
Array<T> gray_rgb_routine(const Array<T>& img, size_t n, Routine routine, Gray gray) {
    const std::span<const T> in = buffer::as_std_slice(img);
    Array<T> out = buffer::uninit<T>(img.h, img.w, n);
    T* dst = out.data.data();
    routine(in.data(), in.size(), dst, n);
    // The routine covered floor(len / 24) groups of eight pixels, so the tail starts there; e.g. a
    // 10x1 RGB image has 30 values, one group, and pixels 8 and 9 are done here.
    for (size_t p = in.size() / 24 * 8; p < img.h * img.w; ++p) {
        const T g = gray(in.data() + 3 * p);
        for (size_t k = 0; k < n; ++k) dst[p * n + k] = g;
    }
    return out;
}

}  // namespace

Array<uint8_t> to_gray_u8(const Array<uint8_t>& img, GrayMethod method, size_t n) {
    const size_t C = img.c;
    switch (method) {
        case GrayMethod::WeightedAverage:
            // The AVX2 routines only handle packed 3-channel input and one or three output
            // channels, so every other shape takes the scalar path.
            if (C == 3 && (n == 1 || n == 3) && simd::avx2_available())
                return gray_rgb_routine(img, n, color::gray_rgb,
                                        [](const uint8_t* p) { return static_cast<uint8_t>(luma_u8(p[0], p[1], p[2])); });
            // With more than three channels only channels 0 to 2 enter the luma; with one or two
            // channels channel 0 is copied.
            if (C >= 3)
                return gray_map(img, n, [](const uint8_t* p) { return static_cast<uint8_t>(luma_u8(p[0], p[1], p[2])); });
            return gray_map(img, n, [](const uint8_t* p) { return p[0]; });
        case GrayMethod::Desaturation:
            // (mn + mx) * 0.5 truncated is the sum halved and rounded down.
            return gray_map(img, n, [C](const uint8_t* p) {
                uint8_t mn = p[0], mx = p[0];
                for (size_t k = 1; k < C; ++k) {
                    mn = p[k] < mn ? p[k] : mn;
                    mx = p[k] > mx ? p[k] : mx;
                }
                // E.g. mn = 3 and mx = 8 give 11 >> 1 = 5.
                return static_cast<uint8_t>((unsigned{mn} + unsigned{mx}) >> 1);
            });
        case GrayMethod::Average:
            // The double quotient truncated is the integer quotient: the sum
            // is exact and never lands below an integer it should reach.
            return gray_map(img, n, [C](const uint8_t* p) {
                uint64_t sum = 0;
                for (size_t k = 0; k < C; ++k) sum += p[k];
                return static_cast<uint8_t>(sum / C);
            });
        case GrayMethod::Max:
            return gray_map(img, n, [C](const uint8_t* p) {
                uint8_t mx = p[0];
                for (size_t k = 1; k < C; ++k) mx = p[k] > mx ? p[k] : mx;
                return mx;
            });
    }
    // Reached only when method is none of the four enumerators.
    stop("kelvo: unknown gray method");
}

Array<float> to_gray_f32(const Array<float>& img, GrayMethod method, size_t n) {
    const size_t C = img.c;
    switch (method) {
        case GrayMethod::WeightedAverage:
            if (C == 3 && (n == 1 || n == 3) && simd::avx2_available())
                return gray_rgb_routine(img, n, color::gray_rgb_f32,
                                        [](const float* p) { return luma_f32(p[0], p[1], p[2]); });
            // Unlike the u8 path, the float luma is neither clamped nor rounded.
            if (C >= 3) return gray_map(img, n, [](const float* p) { return luma_f32(p[0], p[1], p[2]); });
            return gray_map(img, n, [](const float* p) { return p[0]; });
        case GrayMethod::Desaturation:
            // NaN fails both comparisons and so is skipped.
            return gray_map(img, n, [C](const float* p) {
                // If every channel is NaN, neither bound moves and FLT_MAX + -FLT_MAX gives
                // exactly 0, so the pixel becomes 0.
                float mn = FLT_MAX, mx = -FLT_MAX;
                for (size_t k = 0; k < C; ++k) {
                    if (p[k] < mn) mn = p[k];
                    if (p[k] > mx) mx = p[k];
                }
                return clamp_keep_nan((mx + mn) * 0.5f, 0.0f, 1.0f);
            });
        case GrayMethod::Average:
            return gray_map(img, n, [C](const float* p) {
                // Starting from -0.0 keeps the sign of a pixel whose channels are all -0.0; a +0.0
                // start would turn it into +0.0.
                float sum = -0.0f;
                for (size_t k = 0; k < C; ++k) sum += p[k];
                return sum / static_cast<float>(C);
            });
        case GrayMethod::Max:
            return gray_map(img, n, [C](const float* p) {
                // A pixel of only NaN or -inf values yields -FLT_MAX, since neither compares above
                // the start value.
                float mx = -FLT_MAX;
                for (size_t k = 0; k < C; ++k)
                    if (p[k] > mx) mx = p[k];
                return mx;
            });
    }
    stop("kelvo: unknown gray method");
}

// ---- element maps -------------------------------------------------------------

namespace {

// f(element) on every element of a mutable or const array: one pass in
// memory order for a standard array, row-major order through the strides
// otherwise.
template <class A, class F>
void for_each_element(A& a, F&& f) {
    // A standard array is one contiguous run. Otherwise each element is found at offset + y*s0 +
    // x*s1 + c*s2, with the arithmetic done signed before the index is formed.
    if (a.is_standard()) {
        auto* p = a.data.data();
        const size_t n = a.len();
        for (size_t i = 0; i < n; ++i) f(p[i]);
        return;
    }
    for (size_t y = 0; y < a.h; ++y)
        for (size_t x = 0; x < a.w; ++x)
            for (size_t c = 0; c < a.c; ++c)
                f(a.data[static_cast<size_t>(a.offset + static_cast<ptrdiff_t>(y) * a.s0 +
                                             static_cast<ptrdiff_t>(x) * a.s1 + static_cast<ptrdiff_t>(c) * a.s2)]);
}

}  // namespace

void brightness_f32(Array<float>& img, double factor) {
    // The factor is rounded to float first, so the product is computed in single precision.
    const float f = to_f32(factor);
    for_each_element(img, [f](float& x) { x = clamp_keep_nan(x * f, 0.0f, 1.0f); });
}

void multiply_add_f32(Array<float>& img, double alpha, double beta) {
    // Here the arithmetic stays in double and is rounded to float only once, after the clamp.
    for_each_element(img, [=](float& x) { x = to_f32(clamp_keep_nan(static_cast<double>(x) * alpha + beta, 0.0, 1.0)); });
}

void gamma_f32(Array<float>& img, double gamma) {
    const float g = to_f32(gamma);
    if (!img.is_standard()) {
        for_each_element(img, [g](float& x) { x = cr::powf(max_num(x, 0.0f), g); });
        return;
    }
    // Clamp first, then the power over the whole run, several elements at a time.
    float* p = img.data.data();
    const size_t n = img.len();
    // Clamping the whole run in place first lets powf_array work on the buffer as both source and
    // destination.
    for (size_t i = 0; i < n; ++i) p[i] = max_num(p[i], 0.0f);
    cr::powf_array(p, p, n, g);
}

void lut_apply(Array<uint8_t>& img, const Lut& table) {
    if (!img.is_standard()) {
        for_each_element(img, [&](uint8_t& x) { x = table[x]; });
        return;
    }
    uint8_t* p = img.data.data();
    const size_t n = img.len();
    size_t i = 0;
    // lut_bytes covers floor(n / 32) * 32 bytes and the loop below finishes the rest; e.g. n = 70
    // gives 64 vector bytes and 6 scalar ones.
    if (simd::avx2_available()) {
        color::lut_bytes(p, n, table.data());
        i = n / 32 * 32;
    }
    for (; i < n; ++i) p[i] = table[p[i]];
}

template <class T>
double mean_all(const Array<T>& a) {
    // The count never drops below 1, so an empty array gives its zero sum over 1 rather than 0 /
    // 0.
    const double count = static_cast<double>(std::max<size_t>(a.h * a.w * a.c, 1));
    if constexpr (std::is_same_v<T, uint8_t>) {
        uint64_t sum = 0;
        for_each_element(a, [&](uint8_t v) { sum += v; });
        return static_cast<double>(sum) / count;
    } else {
        double sum = -0.0;
        for_each_element(a, [&](T v) {
            // Each int32 is first rounded to float, so values above 2^24 lose low bits before
            // summing.
            if constexpr (std::is_same_v<T, int32_t>) sum += static_cast<double>(static_cast<float>(v));
            else sum += static_cast<double>(v);
        });
        return sum / count;
    }
}
// The template is defined only in this file, so these four element types are the only ones callers
// can link against.
template double mean_all<uint8_t>(const Array<uint8_t>&);
template double mean_all<uint16_t>(const Array<uint16_t>&);
template double mean_all<int32_t>(const Array<int32_t>&);
template double mean_all<float>(const Array<float>&);

// ---- contrast -------------------------------------------------------------------

void contrast_u8(Array<uint8_t>& img, double factor) {
    // A factor of exactly 1 returns before the mean pass and the table build.
    if (factor == 1.0) return;
    const std::span<uint8_t> px = buffer::as_std_slice_mut(img);
    const size_t C = img.c, pixels = img.h * img.w;
    double mean = 0.0;
    if (pixels > 0) {
        const uint8_t* d = px.data();
        uint64_t sum = 0;
        size_t p = 0;
        // gray_sum_rgb sums floor(3 * pixels / 24) groups, which is pixels / 8 * 8 pixels; e.g. 20
        // pixels give 16 in the vector sum and 4 in the scalar loop.
        if (C == 3 && simd::avx2_available()) {
            sum = color::gray_sum_rgb(d, pixels * 3);
            p = pixels / 8 * 8;
        }
        if (C >= 3) {
            // Pixels are C apart, so extra channels after blue are skipped.
            for (; p < pixels; ++p) sum += static_cast<uint64_t>(luma_u8(d[p * C], d[p * C + 1], d[p * C + 2]));
        } else {
            for (; p < pixels; ++p) sum += d[p * C];
        }
        mean = static_cast<double>(sum) / static_cast<double>(pixels);
    }
    Lut table;
    // E.g. factor 2 and mean 100 give offset -100, so T[150] = to_u8(200) and T[30] = to_u8(-40);
    // values below the mean spread down and those above spread up.
    const double offset = (1.0 - factor) * mean;
    for (int i = 0; i < 256; ++i) table[i] = to_u8(static_cast<double>(i) * factor + offset);
    // The mean above reads the buffer as a packed run, while the table is applied through
    // lut_apply.
    lut_apply(img, table);
}

void contrast_f32(Array<float>& img, double factor) {
    const std::span<float> px = buffer::as_std_slice_mut(img);
    const size_t C = img.c, pixels = img.h * img.w;
    float mean = 0.0f;
    if (pixels > 0) {
        const float* d = px.data();
        double sum = -0.0;
        if (C >= 3) {
            for (size_t p = 0; p < pixels; ++p)
                sum += static_cast<double>(luma_f32(d[p * C], d[p * C + 1], d[p * C + 2]));
        } else {
            for (size_t p = 0; p < pixels; ++p) sum += static_cast<double>(d[p * C]);
        }
        // The mean is rounded to float, so t and the blend below are computed in single precision.
        mean = to_f32(sum / static_cast<double>(pixels));
    }
    const float f = to_f32(factor);
    const float t = (1.0f - f) * mean;
    for (float& x : px) x = clamp_keep_nan(x * f + t, 0.0f, 1.0f);
}

// ---- saturation ------------------------------------------------------------------

int32_t saturation_q12(double factor) {
    // E.g. factor 1.5 gives s = 6144; the clamp keeps the products of the blend within 32 bits.
    const int32_t s = to_i32(factor * 4096.0);
    return std::clamp(s, -kSatQ12Limit, kSatQ12Limit);
}

void saturation_u8(Array<uint8_t>& img, double factor) {
    // The two calls run the same color_sat_body.inc, once compiled plain and once for AVX2.
    if (simd::family() == simd::Build::Avx2) return avx2::saturation_u8(img, factor);
    plain::saturation_u8(img, factor);
}

void saturation_f32(Array<float>& img, double factor) {
    const size_t C = img.c;
    if (C < 3) return;
    const std::span<float> px = buffer::as_std_slice_mut(img);
    const float f = to_f32(factor);
    const float rest = 1.0f - f;
    // The luma is taken from the three original values before any of them is overwritten. Channels
    // from 3 on are never written.
    for (size_t i = 0; i < px.size(); i += C) {
        float* q = px.data() + i;
        const float t = luma_f32(q[0], q[1], q[2]) * rest;
        for (size_t k = 0; k < 3; ++k) q[k] = clamp_keep_nan(q[k] * f + t, 0.0f, 1.0f);
    }
}

// ---- hue -------------------------------------------------------------------------

// The HSV hue of R, G, B in sixths of a turn, rotated by d and mapped back
// with value mx and chroma k. Per channel with offset p (R 5, G 3, B 1):
// a = h' + p, m = a mod 6 (through a rounding of a/6 - 0.5 to the nearest
// integer by the 1.5 * 2^23 trick), w = clamp(min(m, 4 - m), 0, 1), and the
// channel is mx - k*w.
void hue_f32(Array<float>& img, double shift) {
    const size_t C = img.c;
    if (shift == 0.0 || C < 3) return;
    const std::span<float> px = buffer::as_std_slice_mut(img);
    // The shift is converted to sixths of a turn; e.g. 0.25 turn becomes 1.5.
    const float d = to_f32(shift * 6.0);
    constexpr float kRound = 12582912.0f;  // 1.5 * 2^23
    const auto channel = [](float h2, float off, float mx, float k) {
        const float a = h2 + off;
        // Adding and subtracting 1.5 * 2^23 rounds to the nearest integer, so q is about floor(a /
        // 6) and m = a - 6q falls in [0, 6). E.g. pure red (h = 0, d = 0) gives h2 = 12. For R, a
        // = 17, q = 2, m = 5 and w = 0, so R stays mx = 1. For G, a = 15, q = 2, m = 3 and w = 1,
        // so G = 0. For B, a = 13, q = 2, m = 1 and w = 1, so B = 0.
        const float q = ((a * 0.16666667f - 0.5f) + kRound) - kRound;
        const float m = q * -6.0f + a;
        const float w = clamp_keep_nan(min_num(m, 4.0f - m), 0.0f, 1.0f);
        return mx - k * w;
    };
    for (size_t i = 0; i < px.size(); i += C) {
        float* q = px.data() + i;
        const float r = q[0], g = q[1], b = q[2];
        const float mx = max_num(max_num(r, g), b);
        const float mn = min_num(min_num(r, g), b);
        const float k = mx - mn;
        // A gray pixel has k = 0: its hue differences are 0, h is 0, and every channel comes back
        // as mx - 0 = mx, unchanged.
        const float inv = 1.0f / max_num(k, 1e-6f);
        float h;
        // Ties go to red first, then green, so a pixel with r = g = mx uses the red formula.
        if (mx == r) h = (g - b) * inv;
        else if (mx == g) h = (b - r) * inv + 2.0f;
        else h = (r - g) * inv + 4.0f;
        // Adding 12, two full turns of six sixths, leaves the hue the same modulo 6.
        const float h2 = (h + d) + 12.0f;
        q[0] = channel(h2, 5.0f, mx, k);
        q[1] = channel(h2, 3.0f, mx, k);
        q[2] = channel(h2, 1.0f, mx, k);
    }
}

}  // namespace kelvo::ops::color

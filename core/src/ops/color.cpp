#include "ops/color.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <span>

#include "buffer.h"
#include "error.h"
#include "numeric.h"

namespace kelvo::ops::color {

namespace {

// Writes gray(pixel) to the n channels of every output pixel. `gray` sees the
// C values of one input pixel.
template <class T, class Gray>
Array<T> gray_map(const Array<T>& img, size_t n, Gray gray) {
    const size_t C = img.c;
    if (C == 0) stop("chunk size must be non-zero");
    const std::span<const T> in = buffer::as_std_slice(img);
    const size_t pixels = img.h * img.w;
    Array<T> out = buffer::uninit<T>(img.h, img.w, n);
    T* dst = out.data.data();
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

}  // namespace

Array<uint8_t> to_gray_u8(const Array<uint8_t>& img, GrayMethod method, size_t n) {
    const size_t C = img.c;
    switch (method) {
        case GrayMethod::WeightedAverage:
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
    stop("unknown gray method");
}

Array<float> to_gray_f32(const Array<float>& img, GrayMethod method, size_t n) {
    const size_t C = img.c;
    switch (method) {
        case GrayMethod::WeightedAverage:
            if (C >= 3) return gray_map(img, n, [](const float* p) { return luma_f32(p[0], p[1], p[2]); });
            return gray_map(img, n, [](const float* p) { return p[0]; });
        case GrayMethod::Desaturation:
            // NaN fails both comparisons and so is skipped.
            return gray_map(img, n, [C](const float* p) {
                float mn = FLT_MAX, mx = -FLT_MAX;
                for (size_t k = 0; k < C; ++k) {
                    if (p[k] < mn) mn = p[k];
                    if (p[k] > mx) mx = p[k];
                }
                return clamp_keep_nan((mx + mn) * 0.5f, 0.0f, 1.0f);
            });
        case GrayMethod::Average:
            return gray_map(img, n, [C](const float* p) {
                float sum = -0.0f;
                for (size_t k = 0; k < C; ++k) sum += p[k];
                return sum / static_cast<float>(C);
            });
        case GrayMethod::Max:
            return gray_map(img, n, [C](const float* p) {
                float mx = -FLT_MAX;
                for (size_t k = 0; k < C; ++k)
                    if (p[k] > mx) mx = p[k];
                return mx;
            });
    }
    stop("unknown gray method");
}

}  // namespace kelvo::ops::color

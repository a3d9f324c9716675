#include "ops/normalize.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "sample/buffer.h"
#include "ops/simd.h"

namespace kelvo::ops::normalize {

namespace plain {
#include "ops/normalize_body.inc"
}  // namespace plain

Result<std::vector<double>> per_channel(const std::vector<double>& values, size_t channels, std::string_view name) {
    if (values.size() == 1) return std::vector<double>(channels, values[0]);
    if (values.size() == channels) return values;
    return error::param("Normalize: " + std::string(name) + " has " + std::to_string(values.size()) +
                        " values but the image has " + std::to_string(channels) + " channels");
}

AffineRuns affine_runs(const double m[3], const double inv[3]) {
    AffineRuns k;
    for (size_t j = 0; j < 12; ++j) {
        const size_t c = j % 3;
        k.scale[j] = to_f32(inv[c]);
        k.bias[j] = to_f32(inv[c] * -m[c]);
    }
    return k;
}

PixelVec<float> affine_u8x12(const uint8_t* src, size_t n, const AffineRuns& k) {
    if (simd::cpu_has_avx2()) return avx2::affine_u8x12(src, n, k);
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
    for (size_t i = 0; i < n; i += C) {
        for (size_t c = 0; c < C; ++c) out[i + c] = to_f32((load(in[i + c]) - m[c]) * inv[c]);
    }
    return out;
}

}  // namespace

Result<Array<float>> normalize(const Buf& buf, const std::vector<double>& mean, const std::vector<double>& std,
                               double max_pixel_value) {
    const size_t C = buf.c();
    KEL_ASSIGN(const std::vector<double> mean_c, per_channel(mean, C, "mean"));
    KEL_ASSIGN(const std::vector<double> std_c, per_channel(std, C, "std"));
    std::vector<double> m(C), inv(C);
    for (size_t c = 0; c < C; ++c) {
        m[c] = mean_c[c] * max_pixel_value;
        inv[c] = 1.0 / (std_c[c] * max_pixel_value);
    }
    const size_t H = buf.h(), W = buf.w();
    if (C == 0) stop("kelvo: channel count must be non-zero");
    PixelVec<float> out;
    buf.visit([&]<class T>(const Array<T>& a) {
        const std::span<const T> in = buffer::as_std_slice(a);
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
            for (size_t c = 0; c < C; ++c)
                for (size_t v = 0; v < 256; ++v)
                    table[c * 256 + v] = to_f32((static_cast<double>(v) - m[c]) * inv[c]);
            const size_t n = in.size();
            out = PixelVec<float>::uninit(n);
            for (size_t i = 0; i < n; i += C)
                for (size_t c = 0; c < C; ++c) out[i + c] = table[c * 256 + in[i + c]];
        }
    });
    return buffer::from_vec<float>(H, W, C, std::move(out));
}

}  // namespace kelvo::ops::normalize

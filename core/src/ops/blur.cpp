#include "ops/blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "base/border.h"
#include "math/crmath.h"
#include "base/numeric.h"
#include "ops/simd.h"

namespace kelvo::ops::blur {

namespace plain {
#include "ops/blur_u8_body.inc"
typedef float vf __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;
#include "ops/blur_plane_body.inc"
}  // namespace plain

// The AVX2 build of both bodies (blur_avx2.cpp). The fixed-point path needs
// taps that fit (fixed_point_fits), at least 2 of them, and an image with at
// least one row and column; the plane blur an odd `nk` and h, w at least 1.
namespace avx2 {
Array<uint8_t> gaussian_blur_u8_impl(const Array<uint8_t>& image, const std::vector<uint32_t>& taps);
void blur_plane_impl(float* plane, size_t h, size_t w, const float* kernel, size_t nk, const PlaneSteps& steps);
}  // namespace avx2

std::vector<float> gaussian_kernel_1d(size_t ksize, double sigma) {
    const uint64_t k = ksize != 0 ? ksize : 2 * size_from_f64(3.5 * max_num(sigma, 0.0));
    const uint64_t r = k / 2;
    const uint64_t n = 2 * r + 1;
    // A NaN sigma (never passed by the engine) takes the derived one too.
    if (!(sigma > 0)) sigma = ((static_cast<double>(n) - 1) * 0.5 - 1) * 0.3 + 0.8;
    std::vector<double> g(n);
    double sum = 0;
    for (uint64_t j = 0; j < n; ++j) {
        const double i = static_cast<double>(static_cast<int64_t>(j) - static_cast<int64_t>(r));
        const double q = i / sigma;
        g[j] = cr::exp(q * q * -0.5);
        sum += g[j];
    }
    std::vector<float> taps(n);
    for (uint64_t j = 0; j < n; ++j) taps[j] = to_f32(g[j] / sum);
    return taps;
}

namespace {

// Eight floats in the compiler's generic vectors (two SSE registers in this
// baseline build); each lane does exactly the scalar product and sum.
typedef float f32x8 __attribute__((vector_size(32)));

template <class T>
Array<T> copy_of(const Array<T>& image) {
    const std::span<const T> in = buffer::as_std_slice(image);
    return buffer::from_vec<T>(image.h, image.w, image.c, PixelVec<T>::copy_of(in.data(), in.size()));
}

// acc[j] = sum over k, in order, of src[k][j] * w[k], from 0: each product
// rounded to single precision, then each sum.
inline void weighted_sum(const float* const* src, const float* w, size_t n, size_t len, float* acc) {
    size_t j = 0;
    for (; j + 8 <= len; j += 8) {
        f32x8 a = {};
        for (size_t k = 0; k < n; ++k) {
            f32x8 x;
            std::memcpy(&x, src[k] + j, sizeof x);
            const f32x8 p = x * w[k];
            a = a + p;
        }
        std::memcpy(acc + j, &a, sizeof a);
    }
    for (; j < len; ++j) {
        float a = 0;
        for (size_t k = 0; k < n; ++k) {
            const float p = src[k][j] * w[k];
            a = a + p;
        }
        acc[j] = a;
    }
}

// The float blur for any element type; u8 only for kernels whose fixed-point
// taps do not fit.
template <class T>
Array<T> float_blur(const Array<T>& image, const std::vector<float>& kernel) {
    const size_t n = kernel.size();
    if (image.empty() || n < 2) return copy_of(image);
    const size_t H = image.h, W = image.w, C = image.c, WC = W * C, r = n / 2;
    const std::span<const T> in = buffer::as_std_slice(image);
    std::vector<size_t> cols(W + 2 * r);
    for (size_t u = 0; u < cols.size(); ++u)
        cols[u] = *border::border_index(static_cast<int64_t>(u) - static_cast<int64_t>(r), W, BorderMode::Reflect101);

    // Horizontal pass: tap k of output element j reads P[k * C + j].
    PixelVec<float> mid = PixelVec<float>::uninit(H * WC);
    std::vector<float> P(cols.size() * C);
    std::vector<const float*> src(n);
    for (size_t k = 0; k < n; ++k) src[k] = P.data() + k * C;
    for (size_t y = 0; y < H; ++y) {
        const T* row = in.data() + y * WC;
        // i32 enters as the nearest float (halves to even); u8 and u16 exactly.
        for (size_t u = 0; u < cols.size(); ++u)
            for (size_t c = 0; c < C; ++c) P[u * C + c] = static_cast<float>(row[cols[u] * C + c]);
        weighted_sum(src.data(), kernel.data(), n, WC, mid.data() + y * WC);
    }

    // Vertical pass over whole intermediate rows.
    PixelVec<T> out = PixelVec<T>::uninit(H * WC);
    std::vector<float> acc(WC);
    for (size_t y = 0; y < H; ++y) {
        for (size_t k = 0; k < n; ++k) {
            const int64_t s = static_cast<int64_t>(y + k) - static_cast<int64_t>(r);
            src[k] = mid.data() + *border::border_index(s, H, BorderMode::Reflect101) * WC;
        }
        weighted_sum(src.data(), kernel.data(), n, WC, acc.data());
        T* o = out.data() + y * WC;
        for (size_t j = 0; j < WC; ++j) o[j] = convert_to<T>(acc[j]);
    }
    return buffer::from_vec<T>(H, W, C, std::move(out));
}

}  // namespace

template <class T>
Array<T> gaussian_blur(const Array<T>& image, const std::vector<float>& kernel) {
    return float_blur(image, kernel);
}
template Array<float> gaussian_blur(const Array<float>&, const std::vector<float>&);
template Array<int32_t> gaussian_blur(const Array<int32_t>&, const std::vector<float>&);
template Array<uint16_t> gaussian_blur(const Array<uint16_t>&, const std::vector<float>&);

std::vector<uint32_t> fixed_point_taps(const std::vector<float>& kernel) {
    const size_t n = kernel.size();
    std::vector<uint32_t> q(n);
    int64_t sum = 0;
    for (size_t k = 0; k < n; ++k) {
        q[k] = sat_cast<uint32_t>(round_half_away(256.0f * kernel[k]));
        sum += q[k];
    }
    if (n == 0) return q;
    const size_t r = n / 2;
    const int64_t centre = static_cast<int64_t>(q[r]) + 256 - sum;
    q[r] = static_cast<uint32_t>(centre > 0 ? centre : 0);
    return q;
}

bool fixed_point_fits(const std::vector<uint32_t>& taps) {
    const size_t r = taps.size() / 2;
    uint64_t others = 0;
    for (size_t k = 0; k < taps.size(); ++k)
        if (k != r) others += taps[k];
    return others > 0 && others <= 256;
}

Array<uint8_t> gaussian_blur_u8(const Array<uint8_t>& image, const std::vector<float>& kernel) {
    if (image.empty() || kernel.size() < 2) return copy_of(image);
    const std::vector<uint32_t> q = fixed_point_taps(kernel);
    if (!fixed_point_fits(q)) return float_blur(image, kernel);
    if (simd::family() == simd::Build::Avx2) return avx2::gaussian_blur_u8_impl(image, q);
    return plain::gaussian_blur_u8_impl(image, q);
}

void blur_plane(float* plane, size_t h, size_t w, const std::vector<float>& kernel, const PlaneSteps& steps) {
    if (h == 0 || w == 0) return;
    if (kernel.empty()) {
        // Every output is the empty sum.
        for (size_t i = 0; i < h * w; ++i) plane[i] = steps.scale ? 0.0f * steps.factor : 0.0f;
        return;
    }
    if (simd::family() == simd::Build::Avx2) return avx2::blur_plane_impl(plane, h, w, kernel.data(), kernel.size(), steps);
    plain::blur_plane_impl(plane, h, w, kernel.data(), kernel.size(), steps);
}

}  // namespace kelvo::ops::blur

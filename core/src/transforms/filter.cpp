// GaussNoise, ToGray, GaussianBlur and CLAHE: draws, records and the calls
// into the noise, gray, blur and CLAHE kernels.
#include <algorithm>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "transforms/apply.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "ops/blur.h"
#include "ops/clahe.h"
#include "ops/color.h"
#include "ops/noise.h"
#include "sample/sample.h"
#include "transforms/u8io.h"

namespace kelvo::transforms {

namespace {

// The smallest odd number not below v.
uint64_t odd_at_least(uint64_t v) { return v | 1; }

// x + n for the elements of `pixels` pixels of C channels: noise[i] for
// element i when there is a noise value per element (m = C), else noise[p]
// for every channel of pixel p (m = 1).
template <class T, class Add>
void add_run(T* px, size_t pixels, size_t C, const float* noise, size_t m, Add add) {
    if (m == C) {
        if constexpr (std::is_same_v<T, uint8_t>) {
            ops::noise::add_noise_u8(px, noise, pixels * C);
        } else {
            for (size_t i = 0; i < pixels * C; ++i) px[i] = add(px[i], noise[i]);
        }
        return;
    }
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < C; ++c) px[p * C + c] = add(px[p * C + c], noise[p]);
}

// Pixels per run of the full-resolution field: a multiple of 4, so that every
// run but the last takes whole generator outputs and the runs draw exactly
// the values of one fill over the whole field.
constexpr size_t kNoiseRun = 2048;

}  // namespace

Status apply(const GaussNoise& t, Sample& s, Rng& rng) {
    const double sigma = rng.uniform(t.std_range.lo, t.std_range.hi);
    const double mean = rng.uniform(t.mean_range.lo, t.mean_range.hi);
    const uint64_t seed = rng.next_u64();
    s.record("GaussNoise", [&] { return json::Object{{"mean", mean}, {"sigma", sigma}}; });
    return s.for_each_image([&](Buf& b) -> Status {
        if (b.tag() != DType::U8 && b.tag() != DType::F32) return unsupported_dtype(b, "GaussNoise");
        const double max = b.tag() == DType::U8 ? 255.0 : 1.0;
        // Every buffer draws the same stream.
        Rng fresh = Rng::seed_from_u64(seed);
        const size_t C = b.c(), m = t.per_channel ? C : 1, pixels = b.h() * b.w();
        const float mu = to_f32(mean * max), sd = to_f32(sigma * max);
        b.visit([&]<class T>(Array<T>& a) {
            if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, float>) {
                const auto add = [](T x, float n) {
                    if constexpr (std::is_same_v<T, uint8_t>) return ops::noise::noisy_u8(x, n);
                    else return clamp_keep_nan(x + n, 0.0f, 1.0f);
                };
                T* px = buffer::as_std_slice_mut(a).data();
                if (t.noise_scale_factor < 1) {
                    const PixelVec<float> field =
                        ops::noise::noise_map(fresh, b.h(), b.w(), m, mu, sd, t.noise_scale_factor);
                    add_run(px, pixels, C, field.data(), m, add);
                    return;
                }
                // The full-resolution field, drawn and added a run at a time
                // instead of held whole.
                std::vector<float> run(std::min(kNoiseRun, pixels) * m);
                for (size_t p0 = 0; p0 < pixels; p0 += kNoiseRun) {
                    const size_t np = std::min(kNoiseRun, pixels - p0);
                    ops::noise::fill_normal(fresh, std::span<float>(run.data(), np * m), mu, sd);
                    add_run(px + p0 * C, np, C, run.data(), m, add);
                }
            }
        });
        return {};
    });
}

Status apply(const ToGray& t, Sample& s, Rng& rng) {
    s.record("ToGray", [] { return json::Object{}; });
    const uint64_t H = s.image.h(), W = s.image.w(), n = t.num_output_channels;
    return s.for_each_image([&](Buf& b) -> Status {
        const size_t C = b.c();
        if (C == 1 && n == 1) return {};
        // One channel never fails: the kernels' weighted average takes channel 0.
        if (C == 2 && t.method == GrayMethod::WeightedAverage)
            return error::input("ToGray: weighted_average needs 3 channels, got " + std::to_string(C));
        KEL_TRY(check_size("ToGray", H, W, n));
        // Read access: a borrowed input is read where it is, not copied first.
        if (const Array<uint8_t>* a = std::as_const(b).get<uint8_t>()) {
            b = Buf(ops::color::to_gray_u8(*a, t.method, n));
        } else if (const Array<float>* f = std::as_const(b).get<float>()) {
            b = Buf(ops::color::to_gray_f32(*f, t.method, n));
        } else {
            return unsupported_dtype(b, "ToGray");
        }
        return {};
    });
}

Status apply(const GaussianBlur& t, Sample& s, Rng& rng) {
    const uint64_t H = s.image.h(), W = s.image.w();
    uint64_t k = 0;  // 0: the kernel derives its size from sigma
    if (t.blur_limit.hi != 0) {
        const uint64_t lo = odd_at_least(std::max<uint64_t>(t.blur_limit.lo, 3));
        const uint64_t hi = odd_at_least(std::max(t.blur_limit.hi, lo));
        const int64_t j = rng.int_inclusive(0, static_cast<int64_t>((hi - lo) / 2));
        k = lo + 2 * static_cast<uint64_t>(j);
    }
    const double sigma = rng.uniform(t.sigma_limit.lo, t.sigma_limit.hi);
    // No kernel longer than the image folded once: 2 max(H, W) + 1 taps.
    const uint64_t side = std::max(H, W);
    const uint64_t cap = 2 * side + 1;
    uint64_t size = 0;
    if (k != 0) {
        size = std::min(k, cap);
    } else {
        const uint64_t half = size_from_f64(std::min(max_num(sigma, 0.0), 1e9) * 3.5);
        size = 2 * half <= 2 * side ? 0 : cap;
    }
    const std::vector<float> kernel = ops::blur::gaussian_kernel_1d(size, sigma);
    s.record("GaussianBlur", [&] {
        return json::Object{{"ksize", static_cast<uint64_t>(kernel.size())}, {"sigma", sigma}};
    });
    return s.for_each_image([&](Buf& b) -> Status {
        // Out of place from read access: a borrowed input is not copied first.
        b = std::as_const(b).visit([&]<class T>(const Array<T>& a) -> Buf {
            if constexpr (std::is_same_v<T, uint8_t>) return Buf(ops::blur::gaussian_blur_u8(a, kernel));
            else return Buf(ops::blur::gaussian_blur(a, kernel));
        });
        return {};
    });
}

Status apply(const CLAHE& t, Sample& s, Rng& rng) {
    const double clip = rng.uniform(t.clip_limit.lo, t.clip_limit.hi);
    s.record("CLAHE", [&] { return json::Object{{"clip_limit", clip}}; });
    const size_t across = t.tile_grid_size.lo, down = t.tile_grid_size.hi;
    return s.for_each_image([&](Buf& b) -> Status {
        if (b.c() != 1 && b.c() != 3)
            return error::input("CLAHE expects 1- or 3-channel images, got " + std::to_string(b.c()) + " channels");
        return with_u8_io(b, [&](const Array<uint8_t>& a) { return ops::clahe::clahe_u8(a, across, down, clip); });
    });
}

}  // namespace kelvo::transforms

// Times the per-image work of the colour transforms alone (no Python, no
// copies): RandomBrightnessContrast, RandomGamma, HueSaturationValue and
// ColorJitter applied in place to a u8 RGB image with fixed parameters (each
// range a single value), and the bare kernels under them. Prints one JSON
// object per line with the fastest of several runs in milliseconds;
// bench_color.py runs it between rounds of its peers.
//
//   color_kernels <height> <width> <repeats>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "apply.h"
#include "buffer.h"
#include "ops/color.h"
#include "ops/hsv.h"
#include "ops/simd.h"
#include "rng.h"
#include "sample.h"

using namespace kelvo;

namespace {

template <class F>
double min_ms(int repeats, F&& f) {
    f();  // warm-up
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < repeats; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        const auto b = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(b - a).count());
    }
    return best;
}

void report(const char* op, size_t h, size_t w, double ms) {
    std::printf("{\"op\": \"%s\", \"h\": %zu, \"w\": %zu, \"min_ms\": %.4f}\n", op, h, w, ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <height> <width> <repeats>\n", argv[0]);
        return 2;
    }
    const size_t H = std::strtoull(argv[1], nullptr, 10), W = std::strtoull(argv[2], nullptr, 10);
    const int repeats = std::atoi(argv[3]);

    Array<uint8_t> a = buffer::uninit<uint8_t>(H, W, 3);
    Rng fill = Rng::seed_from_u64(1);
    for (uint8_t& v : buffer::as_std_slice_mut(a)) v = static_cast<uint8_t>(fill.next_u64() >> 56);
    Sample s;
    s.image = Buf(std::move(a));
    Rng rng = Rng::seed_from_u64(2);
    const bool drop = true;

    // The parameters bench_color.py gives its peers.
    const transforms::RandomBrightnessContrast rbc{{0.1, 0.1}, {0.2, 0.2}, true, false, 1.0};
    const transforms::RandomGamma gamma{{120, 120}, 1.0};
    const transforms::HueSaturationValue hsv{{10, 10}, {20, 20}, {-15, -15}, 1.0};
    const transforms::ColorJitter jitter{{1.2, 1.2}, {0.8, 0.8}, {1.3, 1.3}, {0.1, 0.1}, 1.0};
    report("brightness_contrast", H, W, min_ms(repeats, [&] { (void)transforms::apply(rbc, s, rng, drop); }));
    report("gamma", H, W, min_ms(repeats, [&] { (void)transforms::apply(gamma, s, rng, drop); }));
    report("hue_saturation_value", H, W, min_ms(repeats, [&] { (void)transforms::apply(hsv, s, rng, drop); }));
    report("color_jitter", H, W, min_ms(repeats, [&] { (void)transforms::apply(jitter, s, rng, drop); }));

    // The bare kernels.
    Array<uint8_t>& img = *s.image.get<uint8_t>();
    ops::color::Lut inv;
    for (int i = 0; i < 256; ++i) inv[i] = static_cast<uint8_t>(255 - i);
    report("lut_apply", H, W, min_ms(repeats, [&] { ops::color::lut_apply(img, inv); }));
    report("contrast_u8", H, W, min_ms(repeats, [&] { ops::color::contrast_u8(img, 0.8); }));
    report("saturation_u8", H, W, min_ms(repeats, [&] { ops::color::saturation_u8(img, 1.3); }));
    ops::hsv::HsvEdit edit{20, -15, std::nullopt, true};
    edit.hue_lut.emplace();
    for (int i = 0; i < 256; ++i) (*edit.hue_lut)[i] = static_cast<uint8_t>((i + 10) % 180);
    report("hsv_edit_u8", H, W, min_ms(repeats, [&] { ops::hsv::hsv_edit_u8(img, edit); }));
    std::printf("{\"avx2_routines\": %s}\n", ops::simd::avx2_available() ? "true" : "false");
    return 0;
}

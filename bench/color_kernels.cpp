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

#include "transforms/apply.h"
#include "sample/buffer.h"
#include "kernel_bench.h"
#include "ops/color.h"
#include "ops/hsv.h"
#include "ops/simd.h"
#include "base/rng.h"
#include "sample/sample.h"

using namespace kelvo;
using bench::min_ms;
using bench::report;

int main(int argc, char** argv) {
    const auto [H, W, repeats] = bench::parse_args(argc, argv);

    Array<uint8_t> a = bench::random_rgb(H, W, 1);
    Sample s;
    s.image = Buf(std::move(a));
    Rng rng = Rng::seed_from_u64(2);

    // The parameters bench_color.py gives its peers.
    const transforms::RandomBrightnessContrast rbc{{0.1, 0.1}, {0.2, 0.2}, true, false, 1.0};
    const transforms::RandomGamma gamma{{120, 120}, 1.0};
    const transforms::HueSaturationValue hsv{{10, 10}, {20, 20}, {-15, -15}, 1.0};
    const transforms::ColorJitter jitter{{1.2, 1.2}, {0.8, 0.8}, {1.3, 1.3}, {0.1, 0.1}, 1.0};
    report("brightness_contrast", H, W, min_ms(repeats, [&] { (void)transforms::apply(rbc, s, rng); }));
    report("gamma", H, W, min_ms(repeats, [&] { (void)transforms::apply(gamma, s, rng); }));
    report("hue_saturation_value", H, W, min_ms(repeats, [&] { (void)transforms::apply(hsv, s, rng); }));
    report("color_jitter", H, W, min_ms(repeats, [&] { (void)transforms::apply(jitter, s, rng); }));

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

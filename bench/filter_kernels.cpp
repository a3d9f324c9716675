// Times the noise, blur and CLAHE kernels alone (no Python, no copies of the
// input) on a u8 RGB image: the 8-bit gaussian blur with 7 and 31 taps, CLAHE
// on an 8 x 8 grid with clip limit 2, and GaussNoise (field and addition, per
// channel). Prints one JSON object per line with the fastest of several runs
// in milliseconds; bench_filter.py runs it in rounds between its peers.
//
//   filter_kernels <height> <width> <repeats>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "transforms/apply.h"
#include "sample/buffer.h"
#include "base/cpu.h"
#include "kernel_bench.h"
#include "ops/blur.h"
#include "ops/clahe.h"
#include "ops/simd.h"
#include "base/rng.h"
#include "sample/sample.h"

using namespace kelvo;
using bench::min_ms;
using bench::report;

int main(int argc, char** argv) {
    const auto [H, W, repeats] = bench::parse_args(argc, argv);

    Array<uint8_t> a = bench::random_rgb(H, W, 1);

    volatile uint8_t sink = 0;
    // The same kernels as cv2.GaussianBlur with (k, k) and these sigmas.
    for (auto [k, sigma, op] : {std::tuple{7, 1.4, "blur7"}, std::tuple{31, 5.0, "blur31"}}) {
        const std::vector<float> kernel = ops::blur::gaussian_kernel_1d(k, sigma);
        report(op, H, W, min_ms(repeats, [&] { sink = sink + ops::blur::gaussian_blur_u8(a, kernel).data[0]; }));
    }
    report("clahe", H, W, min_ms(repeats, [&] { sink = sink + ops::clahe::clahe_u8(a, 8, 8, 2.0).data[0]; }));
    const transforms::GaussNoise noise{.std_range = {0.1, 0.1}};
    Sample s;
    s.image = Buf(buffer::zeros<uint8_t>(H, W, 3));
    report("noise", H, W, min_ms(repeats, [&] {
               Rng r = Rng::seed_from_u64(2);
               (void)transforms::apply(noise, s, r);
           }));
    std::printf("{\"avx2\": %s}\n", cpu::has_avx2() ? "true" : "false");
    return 0;
}

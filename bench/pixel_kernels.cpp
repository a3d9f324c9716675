// Times the engine's pixel kernels alone (no Python, no copies of the input):
// the standard normalisation of a u8 RGB image and the filling of
// CoarseDropout holes. Prints one JSON object per line with the median of
// several runs in milliseconds; bench_pixel.py runs it beside its peers.
//
//   pixel_kernels <height> <width> <repeats>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/array.h"
#include "base/rng.h"
#include "ops/dropout.h"
#include "ops/normalize.h"
#include "ops/simd.h"

using namespace kelvo;

namespace {

template <class F>
double median_ms(int repeats, F&& f) {
    std::vector<double> t;
    f();  // warm-up
    for (int i = 0; i < repeats; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        const auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void report(const char* op, size_t h, size_t w, double ms) {
    std::printf("{\"op\": \"%s\", \"h\": %zu, \"w\": %zu, \"median_ms\": %.4f}\n", op, h, w, ms);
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
    Rng rng = Rng::seed_from_u64(1);
    for (uint8_t& v : buffer::as_std_slice_mut(a)) v = static_cast<uint8_t>(rng.next_u64() >> 56);

    const std::vector<double> mean{0.485, 0.456, 0.406}, std{0.229, 0.224, 0.225};
    volatile float sink = 0;
    report("normalize", H, W, median_ms(repeats, [&] {
               auto r = ops::normalize::normalize(a, mean, std, 255.0);
               sink = sink + r->data[0];
           }));

    // Eight holes of H/8 x W/8 on the diagonal, the same as the peers cut.
    std::vector<ops::dropout::Hole> holes;
    for (uint64_t i = 0; i < 8; ++i)
        holes.push_back({i * W / 8, i * H / 8, i * W / 8 + W / 8, i * H / 8 + H / 8});
    const std::vector<double> zero{0.0};
    report("dropout_constant", H, W, median_ms(repeats, [&] {
               Rng r = Rng::seed_from_u64(2);
               ops::dropout::fill_holes(a, holes, ops::dropout::FillMode::Values, zero, r);
           }));
    report("dropout_random", H, W, median_ms(repeats, [&] {
               Rng r = Rng::seed_from_u64(2);
               ops::dropout::fill_holes(a, holes, ops::dropout::FillMode::Random, {}, r);
           }));
    std::printf("{\"avx2_routines\": %s}\n", ops::simd::avx2_available() ? "true" : "false");
    return 0;
}

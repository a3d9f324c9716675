// Pieces shared by the kernel timing programs (bench/*_kernels.cpp): the
// fastest of several runs, the one-line JSON report, the command line of the
// programs that make their own image, and reading a raw RGB image.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sample/buffer.h"
#include "base/rng.h"

namespace kelvo::bench {

// The minimum over the repeats after one warm-up run: on a shared machine the
// fastest run is the one least disturbed.
template <class F>
double min_ms(int repeats, F&& f) {
    double best = 1e300;
    f();
    for (int i = 0; i < repeats; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        const auto b = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(b - a).count());
    }
    return best;
}

inline void report(const char* op, size_t h, size_t w, double ms) {
    std::printf("{\"op\": \"%s\", \"h\": %zu, \"w\": %zu, \"min_ms\": %.4f}\n", op, h, w, ms);
}

struct Args {
    size_t h = 0, w = 0;
    int repeats = 0;
};

// `<program> <height> <width> <repeats>`; exits with status 2 on anything else.
inline Args parse_args(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <height> <width> <repeats>\n", argv[0]);
        std::exit(2);
    }
    return {std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3])};
}

// An (h, w, 3) u8 image of generator bytes.
inline Array<uint8_t> random_rgb(size_t h, size_t w, uint64_t seed) {
    Array<uint8_t> a = buffer::uninit<uint8_t>(h, w, 3);
    Rng rng = Rng::seed_from_u64(seed);
    for (uint8_t& v : buffer::as_std_slice_mut(a)) v = static_cast<uint8_t>(rng.next_u64() >> 56);
    return a;
}

// An (h, w, 3) u8 image read from a raw file; exits with status 2 when the
// file cannot be read whole.
inline Array<uint8_t> read_raw_rgb(const char* path, size_t h, size_t w) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) std::exit(2);
    Array<uint8_t> img = buffer::uninit<uint8_t>(h, w, 3);
    const bool whole = std::fread(buffer::as_std_slice_mut(img).data(), 1, img.len(), f) == img.len();
    std::fclose(f);
    if (!whole) std::exit(2);
    return img;
}

}  // namespace kelvo::bench

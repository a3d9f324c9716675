// Kernel-only timing of the 8-bit resize: reads a raw (H, W, C) uint8 image,
// resizes it to the requested sizes with each interpolation, and prints one
// line per case: "<interp> <out_h>x<out_w> <median ms> <checksum>".
//
// Usage: resize_kernels <raw file> <H> <W> <repeats> <out_h>x<out_w>...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sample/buffer.h"
#include "ops/resize.h"

using namespace kelvo;

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s raw H W repeats OHxOW...\n", argv[0]);
        return 2;
    }
    const size_t H = std::strtoull(argv[2], nullptr, 10), W = std::strtoull(argv[3], nullptr, 10);
    const int reps = std::atoi(argv[4]);
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 2;
    // RESIZE_C=<channels> reads the file as that many channels (default 3).
    const size_t C = std::getenv("RESIZE_C") ? std::strtoull(std::getenv("RESIZE_C"), nullptr, 10) : 3;
    auto img = buffer::uninit<uint8_t>(H, W, C);
    if (std::fread(img.data.data(), 1, img.len(), f) != img.len()) return 2;
    std::fclose(f);
    const std::pair<const char*, Interp> interps[] = {
        {"linear", Interp::Linear}, {"cubic", Interp::Cubic}, {"area", Interp::Area}, {"lanczos", Interp::Lanczos}};
    for (int a = 5; a < argc; ++a) {
        size_t oh = 0, ow = 0;
        if (std::sscanf(argv[a], "%zux%zu", &oh, &ow) != 2) return 2;
        for (const auto& [name, in] : interps) {
            // RESIZE_ONLY=<interp> times one interpolation (for profiling).
            if (const char* only = std::getenv("RESIZE_ONLY"); only && std::string(only) != name) continue;
            std::vector<double> ms;
            unsigned long sum = 0;
            for (int r = 0; r < reps; ++r) {
                const auto t0 = std::chrono::steady_clock::now();
                auto out = ops::resize::resize_u8(img, 0, 0, W, H, oh, ow, in);
                const auto t1 = std::chrono::steady_clock::now();
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                if (r == 0)
                    for (uint8_t v : out.data) sum += v;
            }
            std::sort(ms.begin(), ms.end());
            std::printf("%s %zux%zu %.4f %lu\n", name, oh, ow, ms[ms.size() / 2], sum);
        }
    }
    return 0;
}

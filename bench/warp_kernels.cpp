// Kernel-only timing of the 8-bit affine warp: reads a raw (H, W, 3) uint8
// image and warps it through each inverse matrix given on the command line,
// printing one line per case: "<case> <min ms> <checksum>".
//
// Usage: warp_kernels <raw file> <H> <W> <repeats> <name>:<interp>:<border>:m0,m1,m2,m3,m4,m5 ...
// interp 0 nearest, 1 linear; border 0 constant, 4 reflect101.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sample/buffer.h"
#include "kernel_bench.h"
#include "ops/warp.h"

using namespace kelvo;

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s raw H W repeats name:interp:border:m0,...,m5...\n", argv[0]);
        return 2;
    }
    const size_t H = std::strtoull(argv[2], nullptr, 10), W = std::strtoull(argv[3], nullptr, 10);
    const int reps = std::atoi(argv[4]);
    auto img = bench::read_raw_rgb(argv[1], H, W);
    const std::vector<double> fill{0};
    for (int a = 5; a < argc; ++a) {
        char name[64];
        int interp = 0, border = 0;
        ops::warp::Inverse m{};
        if (std::sscanf(argv[a], "%63[^:]:%d:%d:%lf,%lf,%lf,%lf,%lf,%lf", name, &interp, &border, &m[0], &m[1], &m[2],
                        &m[3], &m[4], &m[5]) != 9)
            return 2;
        double best = 1e30;
        unsigned long sum = 0;
        for (int r = 0; r < reps; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            auto out = ops::warp::warp_affine_u8(img, m, H, W, static_cast<Interp>(interp),
                                                 static_cast<BorderMode>(border), fill);
            const auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
            if (r == 0)
                for (uint8_t v : out.data) sum += v;
        }
        std::printf("%s %.4f %lu\n", name, best, sum);
    }
    return 0;
}

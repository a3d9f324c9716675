// Times the array layout kernels alone on a u8 (h, w, 3) image, with a plain
// copy of the same bytes into a fresh buffer as the memory-bandwidth limit.
// One JSON object per line: {"op": ..., "median_ms": ..., "bytes_out": ...},
// then {"avx2_routines": bool}. Built by bench/build_kernels.sh.
//
//     layout_kernels H W REPEATS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sample/buffer.h"
#include "ops/flip.h"
#include "ops/simd.h"

using namespace kelvo;

namespace {

// Runs fn once as a warm-up, then times each of `repeats` calls and returns the middle of the
// sorted times; each result is added into the volatile sink so that no call can be dropped.
double median_ms(const std::function<size_t()>& fn, int repeats) {
    volatile size_t sink = fn();  // warm-up
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        sink = sink + fn();
        const auto t1 = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(t.begin(), t.end());
    // For an even count this picks the upper of the two middle times, e.g. 4 repeats give t[2].
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: layout_kernels H W REPEATS\n");
        return 2;
    }
    const size_t h = std::strtoull(argv[1], nullptr, 10), w = std::strtoull(argv[2], nullptr, 10);
    const int repeats = std::atoi(argv[3]);
    const size_t c = 3;

    // A fixed linear congruential sequence keeps the top byte of each state, so every run times
    // the same pixels.
    PixelVec<uint8_t> v = PixelVec<uint8_t>::uninit(h * w * c);
    uint32_t x = 12345;
    for (size_t i = 0; i < v.size(); ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    const Array<uint8_t> img = buffer::from_vec<uint8_t>(h, w, c, std::move(v));
    // CenterCrop to half of each side; PadIfNeeded adds a quarter of each side,
    // split evenly, under reflect101.
    const size_t ch = h / 2, cw = w / 2, y0 = (h - ch) / 2, x0 = (w - cw) / 2;
    // Padding is split as ph / 2 above and the rest below (same for width), e.g. h = 481 gives ph
    // = 120 as 60 and 60; the crop of h = 480 has ch = 240 starting at y0 = 120.
    const size_t ph = h / 4, pw = w / 4;
    const double fill[] = {0.0};

    // Copies `bytes` bytes into a fresh buffer: first the image (or its leading part), then, when
    // `bytes` is larger, the image again from its start for the remainder. Returning the middle
    // byte keeps the copy from being dropped.
    auto copy_of = [&](size_t bytes) {
        return [&, bytes] {
            PixelVec<uint8_t> out = PixelVec<uint8_t>::uninit(bytes);
            std::memcpy(out.data(), img.data.data(), std::min(bytes, img.data.size()));
            if (bytes > img.data.size()) std::memcpy(out.data() + img.data.size(), img.data.data(), bytes - img.data.size());
            return static_cast<size_t>(out[bytes / 2]);
        };
    };
    struct Op {
        const char* name;
        size_t bytes_out;
        std::function<size_t()> fn;
    };
    // These counts are only printed beside each time; nothing checks them against the kernels'
    // actual outputs.
    const size_t full = h * w * c, crop_bytes = ch * cw * c, pad_bytes = (h + ph) * (w + pw) * c;
    // Each lambda returns one output byte so that the kernel's result is used; ops are timed and
    // printed in this order.
    const std::vector<Op> ops = {
        {"copy", full, copy_of(full)},
        {"hflip", full, [&] { return static_cast<size_t>(ops::flip::hflip(img).data[1]); }},
        {"vflip", full, [&] { return static_cast<size_t>(ops::flip::vflip(img).data[1]); }},
        {"transpose", full, [&] { return static_cast<size_t>(ops::flip::transpose(img).data[1]); }},
        {"rot90", full, [&] { return static_cast<size_t>(ops::flip::rot90(img, 1).data[1]); }},
        {"copy_crop", crop_bytes, copy_of(crop_bytes)},
        {"center_crop", crop_bytes,
         [&] { return static_cast<size_t>(ops::flip::crop(img, x0, y0, x0 + cw, y0 + ch).data[1]); }},
        {"copy_pad", pad_bytes, copy_of(pad_bytes)},
        {"pad_reflect101", pad_bytes,
         [&] {
             return static_cast<size_t>(
                 ops::flip::pad(img, ph / 2, ph - ph / 2, pw / 2, pw - pw / 2, BorderMode::Reflect101, fill).data[1]);
         }},
    };
    for (const Op& op : ops)
        std::printf("{\"op\": \"%s\", \"median_ms\": %.4f, \"bytes_out\": %zu}\n", op.name, median_ms(op.fn, repeats),
                    op.bytes_out);
    // Printed last, after every op line.
    std::printf("{\"avx2_routines\": %s}\n", ops::simd::avx2_available() ? "true" : "false");
    return 0;
}

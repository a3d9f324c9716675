// Affine warp kernels: the shared sampling rules (pixel centres, fixed-point
// nearest, bilinear taps, border resolution, fill conversion) for f32, i32 and
// u16, the 8-bit fixed-point bilinear, and the equality of its plain build,
// AVX2 build and hand-written three-channel routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "array_fixtures.h"
#include "base/border.h"
#include "sample/buffer.h"
#include "base/numeric.h"
#include "base/cpu.h"
#include "ops/warp.h"
#include "simd_paths.h"

using namespace kelvo;
namespace wp = kelvo::ops::warp;
using kelvo::test::array_of;
using kelvo::test::elements;
using kelvo::test::on_every_path;
using kelvo::test::on_plain_path;
using kelvo::test::ramp;
using kelvo::test::SimdPath;

namespace {

const wp::Inverse kIdentity{1, 0, 0, 0, 1, 0};
// Source (u, v) = (x + dx, y + dy).
wp::Inverse shift(double dx, double dy) { return {1, 0, dx, 0, 1, dy}; }

const BorderMode kModes[] = {BorderMode::Constant, BorderMode::Replicate, BorderMode::Reflect, BorderMode::Wrap,
                             BorderMode::Reflect101};

template <class T>
Array<T> warp(const Array<T>& src, const wp::Inverse& m, size_t oh, size_t ow, Interp in, BorderMode mode,
              std::vector<double> fill = {0}) {
    if constexpr (std::is_same_v<T, uint8_t>)
        return wp::warp_affine_u8(src, m, oh, ow, in, mode, fill);
    else
        return wp::warp_affine<T>(src, m, oh, ow, in, mode, fill);
}

// A pseudo-random byte image (a fixed LCG, so every run sees the same bytes).
Array<uint8_t> noise(size_t h, size_t w, size_t c, uint32_t seed) {
    auto a = buffer::uninit<uint8_t>(h, w, c);
    uint32_t x = seed;
    for (size_t k = 0; k < a.len(); ++k) {
        x = x * 1664525u + 1013904223u;
        a.data[k] = static_cast<uint8_t>(x >> 24);
    }
    return a;
}

// The inverse of a rotation by `deg` about the centre of an out_w x out_h
// output, scaled by `s` and sheared by `k`, landing on the centre of a w x h source.
wp::Inverse turn(double deg, double s, double k, double w, double h, double out_w, double out_h) {
    const double r = deg * 0.017453292519943295, c = std::cos(r) / s, n = std::sin(r) / s;
    const double a = c, b = -n + k, d = n, e = c;
    const double ox = out_w * 0.5, oy = out_h * 0.5;
    return {a, b, w * 0.5 - (a * ox + b * oy), d, e, h * 0.5 - (d * ox + e * oy)};
}

// The sampling rules one pixel at a time, written without spans, tiles or
// vector code, to check the kernels' faster forms: nearest by 32.32 fixed
// point (any element type) and the 8-bit bilinear by 1/256-pixel positions.
template <class T>
std::vector<T> reference(const Array<T>& src, const wp::Inverse& m, size_t oh, size_t ow, Interp in, BorderMode mode,
                         const std::vector<double>& fill) {
    namespace fx = wp::fixed;
    const size_t H = src.h, W = src.w, C = src.c;
    std::vector<T> fillpix(C);
    for (size_t c = 0; c < C; ++c)
        fillpix[c] = convert_to<T>(fill.empty() ? 0.0f : static_cast<float>(fill[std::min(c, fill.size() - 1)]));
    const double c0 = ((0.5 * m[1] + 0.5 * m[0]) + m[2]) + (-0.5), c1 = ((0.5 * m[4] + 0.5 * m[3]) + m[5]) + (-0.5);
    const int64_t kx = fx::round_i64(m[0] * 4294967296.0), ky = fx::round_i64(m[3] * 4294967296.0);
    const double half = in == Interp::Nearest ? 0.5 : 0.0;
    auto at = [&](int64_t i, int64_t j, size_t c) -> T {
        const auto ci = border::border_index(i, W, mode), cj = border::border_index(j, H, mode);
        return ci && cj ? src.data[(*cj * W + *ci) * C + c] : fillpix[c];
    };
    std::vector<T> out;
    for (size_t y = 0; y < oh; ++y) {
        const double yd = static_cast<double>(y);
        const int64_t ox = fx::round_i64((((m[1] * yd + c0) + 2097152.0) + half) * 4294967296.0);
        const int64_t oy = fx::round_i64((((m[4] * yd + c1) + 2097152.0) + half) * 4294967296.0);
        for (size_t x = 0; x < ow; ++x) {
            const int64_t px = fx::position(ox, kx, int64_t(x)), py = fx::position(oy, ky, int64_t(x));
            for (size_t c = 0; c < C; ++c) {
                if (in == Interp::Nearest) {
                    out.push_back(at((px >> 32) - 2097152, (py >> 32) - 2097152, c));
                    continue;
                }
                const int64_t qx = px + (int64_t(1) << 23), qy = py + (int64_t(1) << 23);
                const int64_t i0 = (qx >> 32) - 2097152, j0 = (qy >> 32) - 2097152;
                const int32_t fx8 = int32_t((qx >> 24) & 255), fy8 = int32_t((qy >> 24) & 255);
                const int32_t v = (256 - fx8) * (256 - fy8) * at(i0, j0, c) + fx8 * (256 - fy8) * at(i0 + 1, j0, c) +
                                  (256 - fx8) * fy8 * at(i0, j0 + 1, c) + fx8 * fy8 * at(i0 + 1, j0 + 1, c) + 32768;
                out.push_back(static_cast<T>(v >> 16));
            }
        }
    }
    return out;
}

}  // namespace

TEST(WarpAffine, FasterFormsFollowThePixelRules) {
    // Turns, scales, shears, far translations and steps that saturate, under
    // every border mode, against the rules applied one pixel at a time.
    const wp::Inverse maps[] = {turn(30, 1, 0, 37, 23, 150, 41), turn(-121, 0.37, 0.3, 37, 23, 133, 29),
                                turn(90, 1, 0, 37, 23, 23, 37),  turn(3, 4.5, -0.2, 37, 23, 150, 9),
                                {1, 0, -1e5, 0, 1, 3},            {0.5, 0.25, 2e6, -0.3, 1.5, -2e6},
                                {1e12, 0, 0, 1e-3, 1, 0},         {-3e9, 1, 5, 2, -7e10, 1}};
    const auto b3 = noise(23, 37, 3, 3);
    const auto b1 = noise(23, 37, 1, 4);
    const auto u2 = ramp<uint16_t>(23, 37, 2, 4099, 7, 65536);
    const std::vector<double> fill{3, 250};
    for (const wp::Inverse& m : maps)
        for (BorderMode mode : kModes) {
            SCOPED_TRACE(std::to_string(m[0]) + " " + std::to_string(m[2]) + " mode " + std::to_string(int(mode)));
            for (size_t ow : {size_t(1), size_t(9), size_t(150)}) {
                for (Interp in : {Interp::Nearest, Interp::Linear}) {
                    EXPECT_EQ(elements(warp(b3, m, 17, ow, in, mode, fill)), reference(b3, m, 17, ow, in, mode, fill));
                    EXPECT_EQ(elements(warp(b1, m, 17, ow, in, mode, fill)), reference(b1, m, 17, ow, in, mode, fill));
                }
                EXPECT_EQ(elements(warp(u2, m, 17, ow, Interp::Nearest, mode, fill)),
                          reference(u2, m, 17, ow, Interp::Nearest, mode, fill));
            }
        }
}

TEST(WarpAffine, WideOutputsAndFarBordersFollowThePixelRules) {
    // Outputs whose width and height are not multiples of the kernels' tiles
    // (some wider than one tile), and maps that reach one fold outside the
    // source and well beyond it, under every border mode, for 1, 3 and 4
    // channels and every element type, against the rules one pixel at a time.
    struct Map {
        double deg, s, k;
        size_t oh, ow;
    } maps[] = {{30, 1, 0, 9, 261}, {-7, 0.3, 0.2, 13, 517}, {180, 1.3, -0.1, 6, 255}, {90, 0.9, 0, 5, 300}};
    struct Src {
        size_t h, w, c;
    } srcs[] = {{53, 41, 3}, {20, 300, 1}, {31, 29, 4}};
    const std::vector<double> fill{7, 200, 33, 90};
    uint32_t seed = 11;
    for (const Src& sr : srcs) {
        const auto b = noise(sr.h, sr.w, sr.c, seed++);
        const auto u = ramp<uint16_t>(sr.h, sr.w, sr.c, 4099, 7, 65536);
        const auto i = ramp<int32_t>(sr.h, sr.w, sr.c, 40503, 3, 1000003);
        const auto f = ramp<float>(sr.h, sr.w, sr.c, 37, 11, 251);
        for (const Map& mp : maps) {
            const wp::Inverse m = turn(mp.deg, mp.s, mp.k, double(sr.w), double(sr.h), double(mp.ow), double(mp.oh));
            for (BorderMode mode : kModes) {
                SCOPED_TRACE(std::to_string(sr.h) + "x" + std::to_string(sr.w) + "x" + std::to_string(sr.c) +
                             " deg " + std::to_string(mp.deg) + " mode " + std::to_string(int(mode)));
                for (Interp in : {Interp::Nearest, Interp::Linear})
                    EXPECT_EQ(elements(warp(b, m, mp.oh, mp.ow, in, mode, fill)),
                              reference(b, m, mp.oh, mp.ow, in, mode, fill));
                EXPECT_EQ(elements(warp(u, m, mp.oh, mp.ow, Interp::Nearest, mode, fill)),
                          reference(u, m, mp.oh, mp.ow, Interp::Nearest, mode, fill));
                EXPECT_EQ(elements(warp(i, m, mp.oh, mp.ow, Interp::Nearest, mode, fill)),
                          reference(i, m, mp.oh, mp.ow, Interp::Nearest, mode, fill));
                EXPECT_EQ(elements(warp(f, m, mp.oh, mp.ow, Interp::Nearest, mode, fill)),
                          reference(f, m, mp.oh, mp.ow, Interp::Nearest, mode, fill));
            }
        }
    }
}

TEST(WarpAffine, IdentityKeepsEveryValueUnderEveryModeAndInterp) {
    // The last column and row take their outside taps with weight 0.
    const auto f = array_of<float>(3, 4, 1, {0.25f, -7.5f, 1e30f, 3, 4, 5, 6, 7, -0.0f, 9, 10, 1e-30f});
    const auto i = array_of<int32_t>(2, 3, 2, {16777216, -16777216, 5, -5, 0, 1, 7, 8, 9, -10, 11, 12});
    const auto u = ramp<uint16_t>(3, 5, 3, 4099, 7, 65536);
    const auto b = ramp<uint8_t>(4, 5, 3);
    for (BorderMode mode : kModes)
        for (Interp in : {Interp::Nearest, Interp::Linear}) {
            SCOPED_TRACE(std::to_string(int(mode)) + " " + std::to_string(int(in)));
            EXPECT_EQ(elements(warp(f, kIdentity, 3, 4, in, mode, {99})), elements(f));
            EXPECT_EQ(elements(warp(i, kIdentity, 2, 3, in, mode, {99})), elements(i));
            EXPECT_EQ(elements(warp(u, kIdentity, 3, 5, in, mode, {99})), elements(u));
            EXPECT_EQ(elements(warp(b, kIdentity, 4, 5, in, mode, {99})), elements(b));
        }
}

TEST(WarpAffine, DownscaleByTwo) {
    // Output centre x + 0.5 comes from source 2x + 1: nearest goes to the higher
    // of the two centres it lies between, bilinear averages them.
    const auto f = array_of<float>(2, 6, 1, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110});
    const wp::Inverse half{2, 0, 0, 0, 2, 0};
    EXPECT_EQ(elements(warp(f, half, 1, 3, Interp::Nearest, BorderMode::Constant)), (std::vector<float>{70, 90, 110}));
    EXPECT_EQ(elements(warp(f, half, 1, 3, Interp::Linear, BorderMode::Constant)), (std::vector<float>{35, 55, 75}));
    const auto b = array_of<uint8_t>(2, 6, 1, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110});
    EXPECT_EQ(elements(warp(b, half, 1, 3, Interp::Nearest, BorderMode::Constant)),
              (std::vector<uint8_t>{70, 90, 110}));
    EXPECT_EQ(elements(warp(b, half, 1, 3, Interp::Linear, BorderMode::Constant)),
              (std::vector<uint8_t>{35, 55, 75}));
}

TEST(WarpAffine, FillPixelPerChannel) {
    // Wholly outside under constant: channel c takes fill[min(c, len - 1)].
    const auto f = ramp<float>(3, 3, 4);
    struct Row {
        std::vector<double> fill;
        std::vector<float> want;
    } rows[] = {
        {{}, {0, 0, 0, 0}},
        {{1.5}, {1.5, 1.5, 1.5, 1.5}},
        {{1, 2}, {1, 2, 2, 2}},
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4}},
    };
    for (const Row& r : rows)
        for (Interp in : {Interp::Nearest, Interp::Linear})
            EXPECT_EQ(elements(warp(f, shift(10, 0), 1, 1, in, BorderMode::Constant, r.fill)), r.want);
}

TEST(WarpAffine, FillConversionByElementType) {
    // The fill pixel is the single-precision fill converted like a result.
    auto outside = [](const auto& src, std::vector<double> fill, Interp in) {
        return elements(warp(src, shift(-50, -50), 1, 1, in, BorderMode::Constant, fill));
    };
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        EXPECT_EQ(outside(ramp<int32_t>(2, 2, 3), {2.5, -2.5, 16777217}, in), (std::vector<int32_t>{3, -3, 16777216}));
        EXPECT_EQ(outside(ramp<uint16_t>(2, 2, 3), {-1, 2.5, 70000}, in), (std::vector<uint16_t>{0, 3, 65535}));
        EXPECT_EQ(outside(ramp<uint8_t>(2, 2, 4), {300, -5, 2.5, 2.4}, in), (std::vector<uint8_t>{255, 0, 3, 2}));
    }
}

TEST(WarpAffine, EdgeTapsTakeTheUnconvertedFillButU8TakesTheFillByte) {
    // A source one column wide of zeros, sampled at column position 0.75 on row
    // 0: the two right-hand taps lie outside. i32 and u16 mix the f32 fill 0.6:
    // 0.6 * 0.75 = 0.45 rounds to 0 (a fill rounded first to 1 would give 1);
    // u8 mixes the fill byte 1 with weight 192/256: (49152 + 32768) >> 16 = 1.
    const wp::Inverse at{1, 0, 0.75, 0, 1, 0};
    auto edge = [&](const auto& src) {
        return elements(warp(src, at, 1, 1, Interp::Linear, BorderMode::Constant, {0.6}));
    };
    EXPECT_EQ(edge(array_of<int32_t>(2, 1, 1, {0, 0})), std::vector<int32_t>{0});
    EXPECT_EQ(edge(array_of<uint16_t>(2, 1, 1, {0, 0})), std::vector<uint16_t>{0});
    EXPECT_EQ(edge(array_of<float>(2, 1, 1, {0, 0})), std::vector<float>{0.6f * 0.75f});
    EXPECT_EQ(edge(array_of<uint8_t>(2, 1, 1, {0, 0})), std::vector<uint8_t>{1});
}

TEST(WarpAffine, EveryNonNearestInterpIsBilinear) {
    const auto f = ramp<float>(7, 9, 3);
    const auto b = ramp<uint8_t>(7, 9, 3);
    const wp::Inverse m = turn(17, 0.8, 0.1, 9, 7, 11, 6);
    const auto fl = elements(warp(f, m, 6, 11, Interp::Linear, BorderMode::Reflect));
    const auto bl = elements(warp(b, m, 6, 11, Interp::Linear, BorderMode::Reflect));
    for (Interp in : {Interp::Cubic, Interp::Area, Interp::Lanczos}) {
        EXPECT_EQ(elements(warp(f, m, 6, 11, in, BorderMode::Reflect)), fl);
        EXPECT_EQ(elements(warp(b, m, 6, 11, in, BorderMode::Reflect)), bl);
    }
}

TEST(WarpAffine, FarPositionsAreClamped) {
    // Three million pixels to the right: under constant every pixel is the
    // fill; under wrap the column is the clamped 2,000,000 mod 5 = 0.
    const auto f = ramp<float>(2, 5, 1);
    const std::vector<float> col0{f.data[0], f.data[0], f.data[5], f.data[5]};
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        EXPECT_EQ(elements(warp(f, shift(3e6, 0), 2, 2, in, BorderMode::Constant, {4})), std::vector<float>(4, 4.0f));
        EXPECT_EQ(elements(warp(f, shift(3e6, 0), 2, 2, in, BorderMode::Wrap)), col0);
    }
    const auto b = ramp<uint8_t>(2, 5, 1);
    EXPECT_EQ(elements(warp(b, shift(3e6, 0), 2, 2, Interp::Linear, BorderMode::Wrap)),
              (std::vector<uint8_t>{b.data[0], b.data[0], b.data[5], b.data[5]}));
    // Steps so large that the fixed-point products saturate.
    const wp::Inverse huge{1e12, 0, 0, 0, 1, 0};
    EXPECT_EQ(elements(warp(f, huge, 1, 3, Interp::Nearest, BorderMode::Constant, {4})), std::vector<float>(3, 4.0f));
    EXPECT_EQ(elements(warp(b, huge, 1, 3, Interp::Linear, BorderMode::Constant, {4})), std::vector<uint8_t>(3, 4));
}

TEST(WarpAffine, ReplicateOnOneColumnReadsColumnZero) {
    // Along a row at the middle height, both column taps of every pixel read
    // column 0, so each output is the mix of the two rows alone.
    const auto f = array_of<float>(2, 1, 1, {10, 30});
    const wp::Inverse across{0.7, 0, -0.4, 0, 1, 0.5};
    EXPECT_EQ(elements(warp(f, across, 1, 4, Interp::Linear, BorderMode::Replicate)), std::vector<float>(4, 20.0f));
}

TEST(WarpAffine, IndicesFollowTheShiftedTruncationNotTheFloor) {
    // Bilinear: the position 3 - 1e-12 gives i0 = 3 with a tiny negative
    // fraction; with the floor (i0 = 2, fraction 1.0f) the f32 mix of 1e8 and
    // 1 would lose the 1.
    const auto f = array_of<float>(1, 5, 1, {0, 0, 1e8f, 1, 0});
    const wp::Inverse near3{1, 0, 3 - 1e-12, 0, 1, 0};
    EXPECT_EQ(elements(warp(f, near3, 1, 1, Interp::Linear, BorderMode::Replicate)), std::vector<float>{1});
    // Nearest: the origin x + 0.5 = 3 - 1e-12 rounds to 3 in 32.32 fixed point
    // (the floor would be column 2).
    const wp::Inverse near_half{1, 0, 2.5 - 1e-12, 0, 1, 0};
    EXPECT_EQ(elements(warp(f, near_half, 1, 1, Interp::Nearest, BorderMode::Replicate)), std::vector<float>{1});
}

TEST(WarpAffineU8, FixedPointPositionsAndRounding) {
    // Column position s with fy = 0 on a two-row source: (index, fraction in
    // 1/256) after rounding to 1/256 pixel, halves up.
    const auto b = array_of<uint8_t>(2, 5, 1, {1, 2, 0, 255, 9, 1, 2, 0, 255, 9});
    struct Row {
        const char* what;
        double s;
        uint8_t want;
    } rows[] = {
        {"neighbours 1 and 2 at fraction 128 round up", 0.5, 2},
        {"1/1024 left of column 3 is column 3, fraction 0", 3 - 1.0 / 1024, 255},
        {"1/256 left of column 3 is column 2, fraction 255", 3 - 1.0 / 256, 254},
        {"1/512 left of column 3 rounds up to it", 3 - 1.0 / 512, 255},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Output centre 0.5 maps to source 0.5 + s, index position s.
        EXPECT_EQ(elements(warp(b, shift(r.s, 0), 1, 1, Interp::Linear, BorderMode::Constant)),
                  std::vector<uint8_t>{r.want});
    }
}

TEST(WarpAffineU8, BuildsAndRoutesGiveTheSameBytes) {
    // Plain build without the routine is the reference; the AVX2 build and the
    // routine (where the CPU has AVX2) must match it byte for byte, for widths
    // that are and are not multiples of 8, blocks that straddle the source's
    // edge, and every border mode.
    struct Src {
        size_t h, w, c;
    } srcs[] = {{37, 53, 3}, {2, 2, 3}, {1, 40, 3}, {40, 1, 3}, {9, 16, 3}, {23, 19, 1}, {23, 19, 4}, {11, 13, 5}};
    struct Map {
        double deg, s, k;
        size_t oh, ow;
    } maps[] = {{0, 1, 0, 16, 24}, {30, 1, 0, 40, 61}, {-73, 0.6, 0.2, 29, 64}, {90, 1.7, 0, 17, 33},
                {5, 3.0, -0.4, 8, 8}, {180, 0.9, 0, 31, 47}, {30, 1, 0, 9, 261}, {-7, 0.3, 0.2, 6, 77}};
    uint32_t seed = 1;
    for (const Src& sr : srcs) {
        const auto src = noise(sr.h, sr.w, sr.c, seed++);
        for (const Map& mp : maps)
            for (BorderMode mode : kModes)
                for (Interp in : {Interp::Nearest, Interp::Linear}) {
                    SCOPED_TRACE(std::to_string(sr.h) + "x" + std::to_string(sr.w) + "x" + std::to_string(sr.c) +
                                 " deg " + std::to_string(mp.deg) + " mode " + std::to_string(int(mode)) +
                                 " interp " + std::to_string(int(in)));
                    const wp::Inverse m = turn(mp.deg, mp.s, mp.k, double(sr.w), double(sr.h), double(mp.ow),
                                               double(mp.oh));
                    const std::vector<double> fill{7, 200, 33};
                    auto run = [&] { return elements(wp::warp_affine_u8(src, m, mp.oh, mp.ow, in, mode, fill)); };
                    const auto ref = on_plain_path(run);
                    EXPECT_EQ(run(), ref);
                    on_every_path([&](const SimdPath&) { EXPECT_EQ(run(), ref); });
                }
    }
}

TEST(WarpAffineU8, RoutineServesInsideBlocksAndRefusesTheRest) {
    if (!cpu::has_avx2()) GTEST_SKIP() << "no AVX2";
    constexpr int32_t kB = int32_t(1) << 21;
    auto pos = [](int32_t index, int32_t frac) { return ((index + kB) << 8) | frac; };
    const auto src = noise(6, 10, 3, 5);
    const uint8_t* s = src.data.data();
    const size_t len = src.len();
    // 8 pixels inside: exactly the scalar formula of every channel.
    int32_t xs[8], ys[8];
    for (int k = 0; k < 8; ++k) {
        xs[k] = pos(k, (k * 37 + 3) & 255);
        ys[k] = pos(k % 5, (k * 91 + 200) & 255);
    }
    uint8_t out[24];
    ASSERT_TRUE(wp::warp_bilinear_rgb8(s, len, 10, 6, xs, ys, out));
    for (int k = 0; k < 8; ++k) {
        const int i0 = (xs[k] >> 8) - kB, j0 = (ys[k] >> 8) - kB, fx = xs[k] & 255, fy = ys[k] & 255;
        for (int c = 0; c < 3; ++c) {
            auto p = [&](int j, int i) { return int(s[(j * 10 + i) * 3 + c]); };
            const int v = ((256 - fx) * (256 - fy) * p(j0, i0) + fx * (256 - fy) * p(j0, i0 + 1) +
                           (256 - fx) * fy * p(j0 + 1, i0) + fx * fy * p(j0 + 1, i0 + 1) + 32768) >>
                          16;
            EXPECT_EQ(out[3 * k + c], v) << "pixel " << k << " channel " << c;
        }
    }
    // One pixel outside 0 <= i0 < W - 1 or 0 <= j0 < H - 1: refused, nothing written.
    struct Row {
        const char* what;
        int32_t x7, y7;
    } rows[] = {{"i0 = W - 1", pos(9, 0), pos(0, 0)}, {"i0 = -1", pos(-1, 255), pos(0, 0)},
                {"j0 = H - 1", pos(0, 0), pos(5, 0)}, {"j0 = -1", pos(0, 0), pos(-1, 0)}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        int32_t bx[8], by[8];
        std::copy(xs, xs + 8, bx);
        std::copy(ys, ys + 8, by);
        bx[7] = r.x7;
        by[7] = r.y7;
        uint8_t untouched[24];
        std::fill(untouched, untouched + 24, 0xAB);
        EXPECT_FALSE(wp::warp_bilinear_rgb8(s, len, 10, 6, bx, by, untouched));
        EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 24), std::vector<uint8_t>(24, 0xAB));
    }
    // A 2 x 2 source has 12 bytes, fewer than 3W + 7 = 13.
    const auto tiny = noise(2, 2, 3, 9);
    int32_t zx[8], zy[8];
    std::fill(zx, zx + 8, pos(0, 10));
    std::fill(zy, zy + 8, pos(0, 10));
    EXPECT_FALSE(wp::warp_bilinear_rgb8(tiny.data.data(), tiny.len(), 2, 2, zx, zy, out));
    // A tap square on the last row pair of a 3 x 4 source whose offset
    // 1*12 + 3*2 = 18 is not below 36 - 12 - 7 = 17: refused; on the first
    // row pair (offset 6) served.
    const auto small = noise(3, 4, 3, 11);
    std::fill(zx, zx + 8, pos(2, 10));
    std::fill(zy, zy + 8, pos(1, 10));
    EXPECT_FALSE(wp::warp_bilinear_rgb8(small.data.data(), small.len(), 4, 3, zx, zy, out));
    std::fill(zy, zy + 8, pos(0, 10));
    EXPECT_TRUE(wp::warp_bilinear_rgb8(small.data.data(), small.len(), 4, 3, zx, zy, out));
}

TEST(WarpAffine, NonStandardSourceStops) {
    auto a = ramp<float>(2, 3, 1);
    a.s1 = 2;  // not the row-major stride
    EXPECT_THROW((void)warp(a, kIdentity, 2, 3, Interp::Linear, BorderMode::Constant), Invariant);
}

TEST(WarpAffine, EmptyOutputOrNoChannels) {
    EXPECT_EQ(warp(ramp<float>(2, 3, 1), kIdentity, 0, 3, Interp::Linear, BorderMode::Constant).len(), 0u);
    const auto none = warp(buffer::uninit<uint8_t>(2, 3, 0), kIdentity, 4, 5, Interp::Linear, BorderMode::Constant);
    EXPECT_EQ(none.h, 4u);
    EXPECT_EQ(none.w, 5u);
    EXPECT_EQ(none.c, 0u);
}

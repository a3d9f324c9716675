// The remap kernel: positions, the guard, nearest and bilinear sampling for
// every element type, border modes, and the fill conversions; the AVX2
// routines against the scalar code.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "array_fixtures.h"
#include "base/cpu.h"
#include "geo/geo.h"
#include "ops/remap.h"
#include "simd_paths.h"

using namespace kelvo;
using kelvo::test::array_of;
using kelvo::test::elements;
using kelvo::test::on_every_path;
using kelvo::test::on_plain_path;
using kelvo::test::ramp;
using kelvo::test::SimdPath;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const BorderMode kModes[] = {BorderMode::Constant, BorderMode::Replicate, BorderMode::Reflect, BorderMode::Wrap,
                             BorderMode::Reflect101};
const Interp kInterps[] = {Interp::Nearest, Interp::Linear, Interp::Cubic, Interp::Area, Interp::Lanczos};

using PosFn = std::function<std::pair<double, double>(size_t x, size_t y)>;

// The field producer over a field's planes.
void field_coords(const DispField& f, uint64_t y, std::span<double> sx, std::span<double> sy) {
    ops::remap::field_coords(f.dx, f.dy, f.w, y, sx, sy);
}

// The kernel with a per-pixel position rule.
template <class T>
Array<T> remap_with(const Array<T>& src, size_t oh, size_t ow, Interp ip, BorderMode mode,
                    const std::vector<double>& fill, const PosFn& pos) {
    const auto coords = [&](uint64_t y, std::span<double> sx, std::span<double> sy) {
        for (size_t x = 0; x < sx.size(); ++x) std::tie(sx[x], sy[x]) = pos(x, y);
    };
    return ops::remap::remap(src, oh, ow, ip, mode, std::span<const double>(fill), coords);
}

// One output pixel sampled at (sx, sy).
template <class T>
std::vector<T> sample_at(const Array<T>& src, double sx, double sy, Interp ip, BorderMode mode,
                         const std::vector<double>& fill) {
    return elements(remap_with(src, 1, 1, ip, mode, fill, [&](size_t, size_t) { return std::pair{sx, sy}; }));
}

// 2 x 3, one channel: columns 10 20 30 / 40 50 60.
template <class T>
Array<T> small() {
    return array_of<T>(2, 3, 1, {T(10), T(20), T(30), T(40), T(50), T(60)});
}

template <class T>
void identity_gives_input_back() {
    for (size_t c : {1, 2, 3, 4, 5}) {
        const Array<T> src = ramp<T>(5, 7, c);
        for (BorderMode mode : kModes)
            for (Interp ip : kInterps) {
                SCOPED_TRACE(testing::Message() << "C=" << c << " mode=" << int(mode) << " interp=" << int(ip));
                // The identity inverse homography and a zero field.
                const std::array<double, 9> id{1, 0, 0, 0, 1, 0, 0, 0, 1};
                const auto hom = [&](uint64_t y, std::span<double> sx, std::span<double> sy) {
                    ops::remap::homography_coords(id, y, sx, sy);
                };
                EXPECT_EQ(elements(ops::remap::remap(src, 5, 7, ip, mode, {}, hom)), elements(src));
                DispField f;
                f.h = 5;
                f.w = 7;
                f.dx.assign(35, 0.0f);
                f.dy.assign(35, 0.0f);
                const auto fld = [&](uint64_t y, std::span<double> sx, std::span<double> sy) {
                    field_coords(f, y, sx, sy);
                };
                EXPECT_EQ(elements(ops::remap::remap(src, 5, 7, ip, mode, {}, fld)), elements(src));
            }
    }
}

}  // namespace

TEST(Remap, IdentityAndZeroFieldGiveTheInputBack) {
    identity_gives_input_back<uint8_t>();
    identity_gives_input_back<uint16_t>();
    identity_gives_input_back<int32_t>();
    identity_gives_input_back<float>();
}

TEST(Remap, NearestRoundsHalvesUpward) {
    const Array<uint8_t> src = small<uint8_t>();
    struct Row {
        double sx, sy;
        uint8_t want;
    };
    const Row rows[] = {
        {2.5, 0, 99},       // 2.5 -> 3, past the last column: fill
        {1.5, 0, 30},       // 1.5 -> 2
        {-0.5, 0, 10},      // -0.5 -> 0
        {-0.51, 0, 99},     // -> -1: outside under constant
        {0.49, 0.5, 40},    // row 0.5 -> 1
        {kNaN, 0, 99},      // NaN is far outside
        {1, kInf, 99},      // infinity clamps far outside
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sx << "," << r.sy);
        EXPECT_EQ(sample_at(src, r.sx, r.sy, Interp::Nearest, BorderMode::Constant, {99}),
                  std::vector<uint8_t>{r.want});
    }
}

TEST(Remap, FarPositionsResolveThroughEveryMode) {
    // NaN (behind the horizon) becomes -2000000 on its axis: replicate takes
    // column 0, the folding modes their image of -2000000 (3 columns: reflect
    // and wrap fold with period 6 and 3, reflect101 with 4).
    const Array<uint8_t> src = small<uint8_t>();
    struct Row {
        BorderMode mode;
        uint8_t want;
    };
    // -2000000 mod 6 = 4 -> reflect 6-1-4 = 1; mod 3 = 1; mod 4 = 0.
    const Row rows[] = {{BorderMode::Constant, 7},
                        {BorderMode::Replicate, 10},
                        {BorderMode::Reflect, 20},
                        {BorderMode::Wrap, 20},
                        {BorderMode::Reflect101, 10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.mode));
        for (Interp ip : {Interp::Nearest, Interp::Linear})
            EXPECT_EQ(sample_at(src, kNaN, 0, ip, r.mode, {7}), std::vector<uint8_t>{r.want});
        EXPECT_EQ(sample_at(src, -kInf, 0, Interp::Nearest, r.mode, {7}), std::vector<uint8_t>{r.want});
    }
    // +infinity becomes +2000000: mod 6 = 2 (reflect keeps 2), mod 3 = 2, mod 4 = 0.
    const Row high[] = {{BorderMode::Constant, 7},
                        {BorderMode::Replicate, 30},
                        {BorderMode::Reflect, 30},
                        {BorderMode::Wrap, 30},
                        {BorderMode::Reflect101, 10}};
    for (const Row& r : high)
        for (Interp ip : {Interp::Nearest, Interp::Linear}) {
            EXPECT_EQ(sample_at(src, kInf, 0, ip, r.mode, {7}), std::vector<uint8_t>{r.want}) << int(r.mode);
            EXPECT_EQ(sample_at(small<float>(), kInf, 0, ip, r.mode, {7}), std::vector<float>{float(r.want)})
                << int(r.mode);
        }
}

TEST(Remap, NaNInOneFieldEntryMovesOnlyThatColumn) {
    const Array<float> src = ramp<float>(3, 4, 1);
    DispField f;
    f.h = 3;
    f.w = 4;
    f.dx.assign(12, 0.0f);
    f.dy.assign(12, 0.0f);
    f.dx[5] = std::numeric_limits<float>::quiet_NaN();  // pixel (1, 1)
    f.dy[5] = 1.0f;
    const auto fld = [&](uint64_t y, std::span<double> sx, std::span<double> sy) { field_coords(f, y, sx, sy); };
    const auto out = elements(ops::remap::remap(src, 3, 4, Interp::Linear, BorderMode::Replicate, {}, fld));
    const auto in = elements(src);
    for (size_t i = 0; i < 12; ++i) {
        if (i == 5) EXPECT_EQ(out[i], in[8]) << "column 0 of row 2";
        else EXPECT_EQ(out[i], in[i]) << i;
    }
}

TEST(Remap, BilinearU8RoundsThePositionToOne256th) {
    // Row 0 of a 1 x 4 image: 0 100 200 250.
    const Array<uint8_t> src = array_of<uint8_t>(1, 4, 1, {0, 100, 200, 250});
    struct Row {
        const char* what;
        double sx;
        BorderMode mode;
        uint8_t want;
    };
    const Row rows[] = {
        {"3 - 1/1024 rounds to column 3, fx 0", 3 - 1.0 / 1024, BorderMode::Replicate, 250},
        {"2 + 1/256 is fx 1", 2 + 1.0 / 256, BorderMode::Replicate, 200},  // (255*200 + 250)*256 rounded
        {"halfway between 100 and 200", 1.5, BorderMode::Replicate, 150},
        // -0.3 -> xi = -77, x0 = -1, fx = 179: fill 9 weighs 77, pixel 0 179.
        {"-0.3 starts the footprint at -1", -0.3, BorderMode::Constant, (9 * 77 * 256 + 0 + 32768) >> 16},
        {"constant right edge blends with the fill", 3.25, BorderMode::Constant, (250 * 192 * 256 + 9 * 64 * 256 + 32768) >> 16},
        {"x0 = -2 is the whole fill", -1.01, BorderMode::Constant, 9},
        {"x0 = W is the whole fill", 4.0, BorderMode::Constant, 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(sample_at(src, r.sx, 0, Interp::Linear, r.mode, {9}), std::vector<uint8_t>{r.want});
    }
    // Bytes 1 and 2 halfway give 2: (32768 + 65536 + 32768) >> 16; halves round up.
    EXPECT_EQ(sample_at(array_of<uint8_t>(1, 2, 1, {1, 2}), 0.5, 0, Interp::Linear, BorderMode::Replicate, {}),
              std::vector<uint8_t>{2});
}

TEST(Remap, BilinearSinglePrecisionFormsAndConversions) {
    // 3 - 1/1024 blends columns 2 and 3 in f32 (no rounding to 1/256).
    const Array<float> f = array_of<float>(1, 4, 1, {0, 100, 200, 250});
    const float fx = static_cast<float>(1 - 1.0 / 1024);
    EXPECT_EQ(sample_at(f, 3 - 1.0 / 1024, 0, Interp::Linear, BorderMode::Replicate, {}),
              std::vector<float>{(250.0f - 200.0f) * fx + 200.0f});
    // Constant right edge: the second column of taps is the fill (9).
    EXPECT_EQ(sample_at(f, 3.25, 0, Interp::Linear, BorderMode::Constant, {9}),
              std::vector<float>{(9.0f - 250.0f) * 0.25f + 250.0f});
    // u16: v + 0.5 truncated; i32: half away from zero.
    const Array<uint16_t> u = array_of<uint16_t>(1, 2, 1, {1, 2});
    EXPECT_EQ(sample_at(u, 0.5, 0, Interp::Linear, BorderMode::Replicate, {}), std::vector<uint16_t>{2});
    EXPECT_EQ(sample_at(u, 0.25, 0, Interp::Linear, BorderMode::Replicate, {}), std::vector<uint16_t>{1});
    const Array<int32_t> i = array_of<int32_t>(1, 2, 1, {-1, -2});
    EXPECT_EQ(sample_at(i, 0.5, 0, Interp::Linear, BorderMode::Replicate, {}), std::vector<int32_t>{-2});
    // i32 above 2^24: nearest keeps the exact value, bilinear goes through f32.
    const Array<int32_t> big = array_of<int32_t>(1, 2, 1, {16777217, 16777219});
    EXPECT_EQ(sample_at(big, 0, 0, Interp::Nearest, BorderMode::Replicate, {}), std::vector<int32_t>{16777217});
    EXPECT_EQ(sample_at(big, 0, 0, Interp::Linear, BorderMode::Replicate, {}), std::vector<int32_t>{16777216});
}

TEST(Remap, EveryNonNearestCodeSamplesBilinearly) {
    const Array<uint8_t> src = ramp<uint8_t>(6, 5, 3);
    const PosFn pos = [](size_t x, size_t y) { return std::pair{x * 0.9 - 0.7, y * 1.1 + 0.3}; };
    const auto want = elements(remap_with(src, 6, 5, Interp::Linear, BorderMode::Reflect, {3}, pos));
    for (Interp ip : {Interp::Cubic, Interp::Area, Interp::Lanczos})
        EXPECT_EQ(elements(remap_with(src, 6, 5, ip, BorderMode::Reflect, {3}, pos)), want) << int(ip);
}

TEST(Remap, ChannelCountsShareOneRule) {
    // The specialised 1-, 3- and 4-channel loops and the generic one agree:
    // channel k of a C-channel image equals the 1-channel image of that plane.
    const PosFn pos = [](size_t x, size_t y) { return std::pair{x * 1.3 - 1.2, y * 0.7 + x * 0.2 - 0.4}; };
    for (size_t c : {2, 3, 4, 5}) {
        const Array<uint8_t> src = ramp<uint8_t>(4, 6, c);
        const auto all = elements(remap_with(src, 5, 7, Interp::Linear, BorderMode::Constant, {1, 2, 3, 4, 5}, pos));
        for (size_t k = 0; k < c; ++k) {
            std::vector<uint8_t> plane;
            for (size_t i = k; i < src.len(); i += c) plane.push_back(elements(src)[i]);
            const auto one = elements(remap_with(array_of<uint8_t>(4, 6, 1, plane), 5, 7, Interp::Linear,
                                                 BorderMode::Constant, {double(k + 1)}, pos));
            for (size_t p = 0; p < one.size(); ++p) ASSERT_EQ(all[p * c + k], one[p]) << "C=" << c << " k=" << k;
        }
    }
}

TEST(Remap, FillConversionTable) {
    // One pixel far outside under the constant mode takes the fill pixel.
    const auto u8 = [](std::vector<double> fill, size_t c) {
        return sample_at(ramp<uint8_t>(2, 2, c), -10, -10, Interp::Nearest, BorderMode::Constant, fill);
    };
    EXPECT_EQ(u8({300}, 1), std::vector<uint8_t>{255});
    EXPECT_EQ(u8({-3}, 1), std::vector<uint8_t>{0});
    EXPECT_EQ(u8({2.5}, 1), std::vector<uint8_t>{3});
    EXPECT_EQ(u8({0.4999999701976776}, 1), std::vector<uint8_t>{0});  // converted from f64, not via f32
    EXPECT_EQ(u8({1, 2}, 4), (std::vector<uint8_t>{1, 2, 2, 2}));      // the last value repeats
    EXPECT_EQ(u8({}, 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(u8({1, 2, 3, 4}, 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(sample_at(ramp<uint16_t>(2, 2, 1), -10, 0, Interp::Linear, BorderMode::Constant, {1.49}),
              std::vector<uint16_t>{1});
    const auto i32 = [](double v, Interp ip) {
        return sample_at(ramp<int32_t>(2, 2, 1), -10, 0, ip, BorderMode::Constant, {v})[0];
    };
    EXPECT_EQ(i32(2.5, Interp::Nearest), 3);
    EXPECT_EQ(i32(-2.5, Interp::Nearest), -3);
    EXPECT_EQ(i32(1e12, Interp::Nearest), 2147483647);
    EXPECT_EQ(i32(kNaN, Interp::Nearest), 0);
    EXPECT_EQ(i32(16777217, Interp::Linear), 16777217);  // the shortcut copies the fill pixel
    // A tap of the fill is the converted pixel as f32: 2^24 + 1 becomes 2^24.
    EXPECT_EQ(sample_at(array_of<int32_t>(1, 1, 1, {0}), 0.0, -1.0, Interp::Linear, BorderMode::Constant, {16777217}),
              std::vector<int32_t>{16777216});
    // f32 keeps infinities and NaN of the fill; values beyond f32 overflow to infinity.
    EXPECT_EQ(sample_at(ramp<float>(1, 1, 1), 5, 5, Interp::Nearest, BorderMode::Constant, {1e300})[0], kInf);
    EXPECT_TRUE(std::isnan(sample_at(ramp<float>(1, 1, 1), 5, 5, Interp::Nearest, BorderMode::Constant, {kNaN})[0]));
}

TEST(Remap, EmptyOutputsAndProducerCalls) {
    const Array<uint8_t> src = ramp<uint8_t>(3, 3, 2);
    std::vector<std::pair<uint64_t, size_t>> calls;
    const auto rec = [&](uint64_t y, std::span<double> sx, std::span<double> sy) {
        calls.push_back({y, sx.size()});
        for (size_t x = 0; x < sx.size(); ++x) sx[x] = sy[x] = 0;
    };
    Array<uint8_t> a = ops::remap::remap(src, 0, 4, Interp::Linear, BorderMode::Constant, {}, rec);
    EXPECT_EQ(a.h, 0u);
    EXPECT_EQ(a.c, 2u);
    EXPECT_TRUE(calls.empty());
    a = ops::remap::remap(src, 2, 0, Interp::Linear, BorderMode::Constant, {}, rec);
    EXPECT_EQ(a.w, 0u);
    EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, size_t>>{{0, 0}, {1, 0}}));
    calls.clear();
    a = ops::remap::remap(src, 3, 2, Interp::Nearest, BorderMode::Constant, {}, rec);
    EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, size_t>>{{0, 2}, {1, 2}, {2, 2}}));
}

TEST(Remap, EmptySourceGivesTheFill) {
    const Array<float> src = array_of<float>(0, 3, 2, {});
    for (BorderMode mode : kModes)
        for (Interp ip : {Interp::Nearest, Interp::Linear})
            EXPECT_EQ(sample_at(src, 1, 0, ip, mode, {4, 5}), (std::vector<float>{4, 5})) << int(mode);
}

TEST(Remap, HomographyCoordsProjectPixelCentres) {
    // Scale by 2 about the origin plus a horizon on the right: w = 1 - x/4.
    const std::array<double, 9> inv{2, 0, 0, 0, 2, 0, -0.25, 0, 1};
    std::vector<double> sx(5), sy(5);
    ops::remap::homography_coords(inv, 1, sx, sy);
    for (size_t x = 0; x < 5; ++x) {
        const double X = x + 0.5, Y = 1.5, w = -0.25 * X + 1;
        SCOPED_TRACE(x);
        if (w <= 1e-12) {
            EXPECT_TRUE(std::isnan(sx[x]) && std::isnan(sy[x]));
        } else {
            EXPECT_EQ(sx[x], 2 * X / w - 0.5);
            EXPECT_EQ(sy[x], 2 * Y / w - 0.5);
        }
    }
    EXPECT_TRUE(std::isnan(sx[4]));  // X = 4.5 is behind the horizon
}

TEST(Remap, FieldCoordsNeedTheFieldToCoverTheRow) {
    DispField f;
    f.h = 2;
    f.w = 3;
    f.dx = {0.5f, 0, 0, 0, 0, -1.25f};
    f.dy = {0, 0, 0, 0, 0, 2};
    std::vector<double> sx(3), sy(3);
    field_coords(f, 1, sx, sy);
    EXPECT_EQ(sx, (std::vector<double>{0, 1, 0.75}));
    EXPECT_EQ(sy, (std::vector<double>{1, 1, 3}));
    EXPECT_THROW(field_coords(f, 2, sx, sy), Invariant);
    std::vector<double> wide(4);
    EXPECT_THROW(field_coords(f, 1, wide, wide), Invariant);
}

// ---- the AVX2 routines give the scalar bytes ----------------------------------

namespace {

// Doubles compared bit for bit (NaN equals NaN).
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](double x, double y) { return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y); });
}

// Position rules that reach every branch of the vector paths: footprints
// wholly inside (blocks the routine takes), rows that cross the edges (blocks
// it refuses), the bottom-right corner (refused by its 8-byte loads), halves
// of 1/256 that the rounding must take away from zero, NaN and infinities.
const PosFn kVectorPositions[] = {
    [](size_t x, size_t y) { return std::pair{x * 0.93 + 0.37, y * 0.81 + 0.55}; },
    [](size_t x, size_t y) { return std::pair{x * 1.37 - 3.1, y * 1.21 - 1.7 + x * 0.05}; },
    [](size_t x, size_t) { return std::pair{x * 0.25 + 9.0, 10.4 + x * 0.01}; },  // the last rows and columns
    [](size_t x, size_t y) { return std::pair{x * 0.5, y * 0.5 + 0.25}; },        // blends of exactly one half
    [](size_t x, size_t y) {
        // Exact halves of 1/256 on both sides of zero and of whole pixels.
        const double h = (static_cast<double>(x % 9) - 4.0) * 0.5 / 256.0;
        return std::pair{static_cast<double>(x % 7) + h, static_cast<double>(y % 5) - h};
    },
    [](size_t x, size_t y) {
        const double odd[] = {kNaN, kInf, -kInf, -2000000.0, 2000000.0, 1e300, -0.0, 4.999, -1.0001};
        return std::pair{x % 4 == 1 ? odd[(x + y) % 9] : x * 0.5, x % 5 == 2 ? odd[(x * 3 + y) % 9] : y * 0.5};
    },
};

template <class T>
void vector_and_scalar_agree(size_t c) {
    for (size_t w : {1, 2, 5, 11, 40}) {
        const Array<T> src = ramp<T>(w == 1 ? 1 : 12, w, c);
        for (size_t ow : {1, 3, 7, 8, 9, 16, 23, 37, 61})
            for (const PosFn& pos : kVectorPositions)
                for (BorderMode mode : kModes)
                    for (Interp ip : {Interp::Nearest, Interp::Linear}) {
                        SCOPED_TRACE(testing::Message() << "C=" << c << " w=" << w << " out_w=" << ow << " mode="
                                                        << int(mode) << " interp=" << int(ip));
                        const auto coords = [&](uint64_t y, std::span<double> sx, std::span<double> sy) {
                            for (size_t x = 0; x < sx.size(); ++x) std::tie(sx[x], sy[x]) = pos(x, y);
                        };
                        const std::vector<double> fill{3, 200, 77, 1};
                        auto run = [&] { return elements(ops::remap::remap(src, 6, ow, ip, mode, fill, coords)); };
                        const auto sca = on_plain_path(run);
                        on_every_path([&](const SimdPath&) { ASSERT_EQ(run(), sca); });
                    }
    }
}

}  // namespace

TEST(RemapVector, KernelGivesTheScalarBytes) {
    if (!(cpu::has_avx2() && cpu::has_fma())) GTEST_SKIP() << "no AVX2 routines here";
    // 8-bit 1, 3 and 4 channels and f32 3 channels take the block routines,
    // every type and channel count the nearest offsets, 8-bit bilinear the
    // rounding of the positions.
    for (size_t c : {1, 2, 3, 4}) vector_and_scalar_agree<uint8_t>(c);
    for (size_t c : {1, 3, 5}) vector_and_scalar_agree<float>(c);
    vector_and_scalar_agree<uint16_t>(1);
    vector_and_scalar_agree<int32_t>(1);
}

TEST(RemapVector, ProducersGiveTheScalarPositions) {
    if (!(cpu::has_avx2() && cpu::has_fma())) GTEST_SKIP() << "no AVX2 routines here";
    // Matrices: a mild perspective, one whose horizon crosses the rows, one
    // with d exactly 1e-12 at a pixel centre, and a NaN entry.
    const std::array<double, 9> mats[] = {
        {1.02, 0.03, -5.0, -0.02, 0.98, 4.0, 2e-5, -3e-5, 1.0},
        {2, 0, 0, 0, 2, 0, -0.25, 0.01, 1},
        {1, 0, 0, 0, 1, 0, 0, 0, 1e-12},
        {1, kNaN, 0, 0, 1, 0, 0, 0, 1},
    };
    DispField f;
    f.h = 3;
    f.w = 13;
    for (size_t i = 0; i < 39; ++i) {
        f.dx.push_back(static_cast<float>(i) * 0.37f - 5.0f);
        f.dy.push_back(-static_cast<float>(i) * 1.3e-3f);
    }
    f.dx[6] = std::numeric_limits<float>::quiet_NaN();
    f.dy[9] = std::numeric_limits<float>::infinity();
    for (size_t n = 0; n <= 13; ++n)
        for (uint64_t y = 0; y < 3; ++y) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " y=" << y);
            std::vector<double> ax(n), ay(n), bx(n), by(n);
            for (const auto& m : mats) {
                on_plain_path([&] { ops::remap::homography_coords(m, y * 7, bx, by); });
                on_every_path([&](const SimdPath&) {
                    ops::remap::homography_coords(m, y * 7, ax, ay);
                    EXPECT_TRUE(same_bits(ax, bx) && same_bits(ay, by));
                });
            }
            on_plain_path([&] { field_coords(f, y, bx, by); });
            on_every_path([&](const SimdPath&) {
                field_coords(f, y, ax, ay);
                EXPECT_TRUE(same_bits(ax, bx) && same_bits(ay, by));
            });
        }
}

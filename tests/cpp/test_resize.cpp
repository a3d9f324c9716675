// Resize kernels: axis taps, the f32/i32/u16 kernel, the 8-bit kernel with its
// builds and routes, the hand-written RGB routines and the filter resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sample/buffer.h"
#include "array_fixtures.h"
#include "base/numeric.h"
#include "ops/resize.h"
#include "base/cpu.h"
#include "base/rng.h"
#include "simd_paths.h"

using namespace kelvo;
namespace rs = kelvo::ops::resize;

namespace {

using kelvo::test::array_of;
using kelvo::test::elements;
using kelvo::test::on_every_path;
using kelvo::test::on_plain_path;
using kelvo::test::SimdPath;

// Builds an h x w x c byte image from the top 8 bits of each 64-bit draw. Each byte is
// overwritten, so the uninitialised buffer is fully defined. The same seed always gives the same
// image, so a failing case can be rerun exactly.
Array<uint8_t> random_u8(size_t h, size_t w, size_t c, uint64_t seed) {
    Rng r = Rng::seed_from_u64(seed);
    auto a = buffer::uninit<uint8_t>(h, w, c);
    for (auto& x : a.data) x = static_cast<uint8_t>(r.next_u64() >> 56);
    return a;
}

// Lists all five interpolation codes, so a loop over it runs each code once.
constexpr Interp kAllInterp[] = {Interp::Nearest, Interp::Linear, Interp::Cubic, Interp::Area, Interp::Lanczos};

}  // namespace

// ---- axis taps ---------------------------------------------------------------------

TEST(ResizeLinAxis, Tables) {
    // n is the source length and m the output length. want is the expected tap table: output j
    // blends samples i0 and i1 with weight t on i1. The rows fit a source position of (j +
    // 0.5)*n/m - 0.5, clamped to the edges. For 2 -> 4 that gives -0.25, 0.25, 0.75 and 1.25,
    // which become the taps (0, 1, 0), (0, 1, 0.25), (0, 1, 0.75) and (1, 1, 0).
    struct Case {
        size_t n, m;
        std::vector<rs::Tap> want;
    } cases[] = {
        {4, 2, {{0, 1, 0.5f}, {2, 3, 0.5f}}},                                      // each output averages a pair
        {2, 4, {{0, 1, 0.0f}, {0, 1, 0.25f}, {0, 1, 0.75f}, {1, 1, 0.0f}}},       // edges take the edge sample
        {1, 3, {{0, 0, 0.0f}, {0, 0, 0.0f}, {0, 0, 0.0f}}},                       // n = 1
        {3, 3, {{0, 1, 0.0f}, {1, 2, 0.0f}, {2, 2, 0.0f}}},                       // same length: exact copy
    };
    // t is compared with exact float equality. Every expected weight here is a short binary
    // fraction, so this equality is exact.
    for (const auto& c : cases) {
        const auto got = rs::lin_axis(c.n, c.m);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].i0, c.want[i].i0) << c.n << "->" << c.m << " at " << i;
            EXPECT_EQ(got[i].i1, c.want[i].i1) << c.n << "->" << c.m << " at " << i;
            EXPECT_EQ(got[i].t, c.want[i].t) << c.n << "->" << c.m << " at " << i;
        }
    }
}

// Each of the two weights is rounded on its own at scale 2048, and neither is derived from the
// other. This pins a case where the pair sums to 2047, so 2048 minus the other weight would give a
// different byte.
TEST(ResizeLinAxis, FixedPointWeightsRoundSeparately) {
    // The first tap of 9835 -> 5463: the two weights are 1228 and 819 (sum 2047).
    const auto t = rs::lin_axis(9835, 5463)[0];
    EXPECT_EQ(static_cast<int>(round_half_even((1.0f - t.t) * 2048.0f)), 1228);
    EXPECT_EQ(static_cast<int>(round_half_even(t.t * 2048.0f)), 819);
}

// ---- f32 / i32 / u16 ------------------------------------------------------------------

TEST(ResizeGeneric, LinearAndNearestRows) {
    // The argument order is source, x0, y0, x1, y1, output height, output width, interp. Here the
    // 1x2 row is stretched to 1x4. With the taps above, linear gives 8, 8 + 0.25*8 = 10, 8 +
    // 0.75*8 = 14 and 16.
    auto two = array_of<float>(1, 2, 1, {8.0f, 16.0f});
    EXPECT_EQ(elements(rs::resize(two, 0, 0, 2, 1, 1, 4, Interp::Linear)), (std::vector<float>{8, 10, 14, 16}));
    EXPECT_EQ(elements(rs::resize(two, 0, 0, 2, 1, 1, 4, Interp::Nearest)), (std::vector<float>{8, 8, 16, 16}));
    auto four = array_of<float>(1, 4, 1, {1, 3, 5, 9});
    // Halving 4 -> 2 takes the pair taps (0, 1, 0.5) and (2, 3, 0.5): (1 + 3)/2 = 2 and (5 + 9)/2
    // = 7.
    EXPECT_EQ(elements(rs::resize(four, 0, 0, 4, 1, 1, 2, Interp::Linear)), (std::vector<float>{2, 7}));
    // Nearest picks source indices 1 and 3. That fits floor((j + 0.5)*4/2) = 1 and 3.
    EXPECT_EQ(elements(rs::resize(four, 0, 0, 4, 1, 1, 2, Interp::Nearest)), (std::vector<float>{3, 9}));
    // A rectangle one pixel wide repeats that pixel.
    EXPECT_EQ(elements(rs::resize(four, 2, 0, 3, 1, 1, 3, Interp::Linear)), (std::vector<float>{5, 5, 5}));
    // The rectangle covers only x = 2, so every tap reads the value 5.
    EXPECT_EQ(elements(rs::resize(four, 2, 0, 3, 1, 1, 3, Interp::Nearest)), (std::vector<float>{5, 5, 5}));
}

TEST(ResizeGeneric, ConvertsPerElementType) {
    // Pair averages of 2, 3 and -2, -3: i32 rounds half away from zero.
    auto i = array_of<int32_t>(1, 4, 1, {2, 3, -2, -3});
    // The pair averages are 2.5 and -2.5. Rounding them half away from zero gives 3 and -3, not 2
    // and -2.
    EXPECT_EQ(elements(rs::resize(i, 0, 0, 4, 1, 1, 2, Interp::Linear)), (std::vector<int32_t>{3, -3}));
    // u16: 65535 stays 65535 although 0.5 is added before the clamp; 1.5 -> 2.
    auto u = array_of<uint16_t>(1, 4, 1, {65535, 65535, 1, 2});
    // The first output averages two 65535 values. The clamp keeps it from wrapping after the 0.5
    // is added. The second output is (1 + 2)/2 = 1.5.
    EXPECT_EQ(elements(rs::resize(u, 0, 0, 4, 1, 1, 2, Interp::Linear)), (std::vector<uint16_t>{65535, 2}));
}

TEST(ResizeGeneric, NonFiniteSpreadsThroughSecondSample) {
    // The first output of 2 -> 4 has tap (0, 1, 0): (NaN - 1)*0 + 1 is NaN.
    auto f = array_of<float>(1, 2, 1, {1.0f, NAN});
    // The other taps also bring in the NaN. Tap (0, 1, 0.25) weights it, and the last tap, (1, 1,
    // 0), reads index 1 directly. So all four outputs are NaN.
    const auto out = elements(rs::resize(f, 0, 0, 2, 1, 1, 4, Interp::Linear));
    for (float v : out) EXPECT_TRUE(std::isnan(v));
}

// f32, i32 and u16 have no filter route, so Cubic, Area and Lanczos must give exactly the Linear
// output. The rectangle x 1..8, y 2..7 is resized to 4x13. This shrinks rows from 5 to 4 and
// enlarges columns from 7 to 13, covering both directions.
TEST(ResizeGeneric, FilterCodesAreLinear) {
    Rng r = Rng::seed_from_u64(5);
    auto f = buffer::uninit<float>(7, 9, 2);
    auto i = buffer::uninit<int32_t>(7, 9, 2);
    auto u = buffer::uninit<uint16_t>(7, 9, 2);
    for (size_t k = 0; k < f.len(); ++k) {
        f.data[k] = static_cast<float>(r.uniform(-5, 5));
        i.data[k] = static_cast<int32_t>(r.int_inclusive(-100000, 100000));
        u.data[k] = static_cast<uint16_t>(r.int_inclusive(0, 65535));
    }
    for (Interp in : {Interp::Cubic, Interp::Area, Interp::Lanczos}) {
        EXPECT_EQ(elements(rs::resize(f, 1, 2, 8, 7, 4, 13, in)), elements(rs::resize(f, 1, 2, 8, 7, 4, 13, Interp::Linear)));
        EXPECT_EQ(elements(rs::resize(i, 1, 2, 8, 7, 4, 13, in)), elements(rs::resize(i, 1, 2, 8, 7, 4, 13, Interp::Linear)));
        EXPECT_EQ(elements(rs::resize(u, 1, 2, 8, 7, 4, 13, in)), elements(rs::resize(u, 1, 2, 8, 7, 4, 13, Interp::Linear)));
    }
}

TEST(ResizeGeneric, NonStandardSourceStops) {
    auto a = array_of<float>(2, 2, 1, {1, 2, 3, 4});
    a.s1 = 2;  // not row-major any more
    // resize needs a standard row-major layout. With a changed stride it throws Invariant and does
    // not read through the wrong strides.
    EXPECT_THROW(rs::resize(a, 0, 0, 2, 2, 1, 1, Interp::Linear), Invariant);
}

// ---- u8 ---------------------------------------------------------------------------------

TEST(ResizeU8, WorkedExamples) {
    auto sq = array_of<uint8_t>(2, 2, 1, {10, 11, 12, 13});
    // A 2x2 -> 1x1 resize weights all four pixels by 0.5*0.5. The mean of 10..13 is 11.5, and the
    // fixed-point rounding gives 12.
    EXPECT_EQ(elements(rs::resize_u8(sq, 0, 0, 2, 2, 1, 1, Interp::Linear)), (std::vector<uint8_t>{12}));
    auto row = array_of<uint8_t>(1, 2, 1, {0, 255});
    // The middle outputs are 0.25*255 = 63.75 -> 64 and 0.75*255 = 191.25 -> 191.
    EXPECT_EQ(elements(rs::resize_u8(row, 0, 0, 2, 1, 1, 4, Interp::Linear)), (std::vector<uint8_t>{0, 64, 191, 255}));
    auto four = array_of<uint8_t>(1, 4, 1, {1, 2, 3, 4});
    // The same centre rule as the float Nearest path picks indices 1 and 3, which hold 2 and 4.
    EXPECT_EQ(elements(rs::resize_u8(four, 0, 0, 4, 1, 1, 2, Interp::Nearest)), (std::vector<uint8_t>{2, 4}));
    EXPECT_EQ(elements(rs::resize_u8(row, 0, 0, 2, 1, 1, 4, Interp::Nearest)), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(ResizeU8, OnePixelRepeatsAndKeptAxesCopy) {
    // The image is 5 rows by 6 columns with 3 channels.
    auto img = random_u8(5, 6, 3, 1);
    // (The filters may read around the rectangle, so only these two repeat it.)
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        // 1x1 rectangle at (4, 3) to 3x5.
        const auto out = elements(rs::resize_u8(img, 4, 3, 5, 4, 3, 5, in));
        // Output 3x5 has 15 pixels. Each must equal the source pixel at row 3, column 4.
        for (size_t p = 0; p < 15; ++p)
            for (size_t c = 0; c < 3; ++c) ASSERT_EQ(out[p * 3 + c], img.at(3, 4, c)) << int(in);
    }
    // Linear with the width kept copies every row's horizontal content exactly:
    // a one-row rectangle stretched to 4 rows repeats the row.
    const auto out = elements(rs::resize_u8(img, 0, 2, 6, 3, 4, 6, Interp::Linear));
    // Each output row holds 18 bytes (6 pixels x 3 channels). Byte x maps to pixel x/3 and channel
    // x%3 of source row 2.
    for (size_t i = 0; i < 4; ++i)
        for (size_t x = 0; x < 6 * 3; ++x) ASSERT_EQ(out[i * 18 + x], img.at(2, x / 3, x % 3));
}

TEST(ResizeU8, FiveChannelFiltersFallBackToLinear) {
    auto img = random_u8(9, 8, 5, 2);
    // The filter path declines five channels and returns no value instead of an array.
    EXPECT_FALSE(rs::resize_fir(img, 0, 0, 8, 9, 4, 5, Interp::Cubic).has_value());
    // resize_u8 then falls back to Linear for every filter code. Each filter output must match
    // this Linear result byte for byte.
    const auto lin = elements(rs::resize_u8(img, 0, 0, 8, 9, 4, 5, Interp::Linear));
    for (Interp in : {Interp::Cubic, Interp::Area, Interp::Lanczos})
        EXPECT_EQ(elements(rs::resize_u8(img, 0, 0, 8, 9, 4, 5, in)), lin);
}

TEST(ResizeU8, NoChannelsGiveAnEmptyArrayOfTheNewSize) {
    auto u = buffer::uninit<uint8_t>(3, 4, 0);
    auto f = buffer::uninit<float>(3, 4, 0);
    for (Interp in : kAllInterp) {
        const auto a = rs::resize_u8(u, 0, 0, 4, 3, 5, 7, in);
        // Packs the shape into one number: 5 rows, 7 columns and 0 channels give 570.
        EXPECT_EQ(a.h * 100 + a.w * 10 + a.c, 570u);
        const auto b = rs::resize(f, 0, 0, 4, 3, 5, 7, in);
        EXPECT_EQ(b.h * 100 + b.w * 10 + b.c, 570u);
    }
}

TEST(ResizeU8, NonStandardSourceStops) {
    auto a = array_of<uint8_t>(2, 2, 1, {1, 2, 3, 4});
    // A nonzero offset also counts as a non-standard source, so resize_u8 throws Invariant.
    a.offset = 1;
    EXPECT_THROW(rs::resize_u8(a, 0, 0, 2, 2, 1, 1, Interp::Linear), Invariant);
}

// Every build and route gives the plain code's bytes: output widths 1 to 33,
// rectangles touching the bottom-right corner, channel counts 1 to 5.
TEST(ResizeU8, BuildsAndRoutesAgree) {
    // Channel counts 1 to 5 include 5, where the filter codes take the Linear fallback. Each count
    // gets its own seed.
    for (size_t C : {1, 2, 3, 4, 5}) {
        auto img = random_u8(23, 29, C, 100 + C);
        for (size_t ow = 1; ow <= 33; ++ow) {
            // The output height varies with the width, between 1 and 19. For example, ow = 3 gives
            // 1 + 21 % 19 = 3.
            const size_t oh = 1 + (ow * 7) % 19;
            struct Rect {
                size_t x0, y0, x1, y1;
            } rects[] = {{0, 0, 29, 23}, {5, 3, 29, 23}, {28, 22, 29, 23}, {1, 2, 9, 11}};
            for (const auto& r : rects) {
                for (Interp in : kAllInterp) {
                    auto run = [&] { return elements(rs::resize_u8(img, r.x0, r.y0, r.x1, r.y1, oh, ow, in)); };
                    // The bytes from the plain code are the reference. Each SIMD path handed to
                    // the callback must reproduce them.
                    const auto plain = on_plain_path(run);
                    on_every_path([&](const SimdPath& p) {
                        ASSERT_EQ(run(), plain) << p.name << ", C=" << C << " ow=" << ow << " interp=" << int(in);
                    });
                    // Runs once more after on_every_path returns, so the default route is held to
                    // the same bytes.
                    ASSERT_EQ(run(), plain);
                }
            }
        }
    }
}

TEST(ResizeU8, LinearHalvingIsTheRoundedMean) {
    // Linear halving gives (a + b + c + d + 2) >> 2 by the fixed-point formula;
    // every route agrees, including at the bottom-right corner and for output
    // widths that are not multiples of 4.
    auto img = random_u8(25, 34, 3, 12);
    struct Case {
        size_t x0, y0, x1, y1;
    } cases[] = {{0, 0, 34, 24}, {1, 1, 29, 23}, {0, 1, 34, 25}, {30, 21, 34, 25}, {4, 3, 30, 25}};
    for (const auto& c : cases) {
        // Exactly half on both axes, so each output covers one aligned 2x2 block.
        const size_t oh = (c.y1 - c.y0) / 2, ow = (c.x1 - c.x0) / 2;
        auto run = [&] { return elements(rs::resize_u8(img, c.x0, c.y0, c.x1, c.y1, oh, ow, Interp::Linear)); };
        const auto plain = on_plain_path(run);
        for (size_t i = 0; i < oh; ++i)
            for (size_t j = 0; j < ow; ++j)
                for (size_t k = 0; k < 3; ++k) {
                    // y and x give the top-left corner of the 2x2 block behind output (i, j).
                    const size_t y = c.y0 + 2 * i, x = c.x0 + 2 * j;
                    const int sum =
                        img.at(y, x, k) + img.at(y, x + 1, k) + img.at(y + 1, x, k) + img.at(y + 1, x + 1, k);
                    // The sum is non-negative, so integer division by 4 matches the >> 2 form.
                    ASSERT_EQ(plain[(i * ow + j) * 3 + k], (sum + 2) / 4);
                }
        on_every_path([&](const SimdPath&) { EXPECT_EQ(run(), plain); });
    }
}

// ---- hand-written RGB routines ---------------------------------------------------------

namespace {
// Scalar model of one vres_rgb output byte. Each input is shifted right by 4. It is multiplied by
// its weight in uint32 arithmetic, so overflow wraps and is not undefined, then shifted right by
// 16. The two products are added with 2, shifted right by 2 and clamped to 0..255. The shifts
// total 22 bits, which removes two scale factors of 2048. Example: 100*2048 >> 4 = 12800, and
// 12800*1024 >> 16 = 200. The bottom term gives 400, so (200 + 400 + 2) >> 2 = 150.
uint8_t scalar_blend(int32_t t, int32_t b, int32_t wt, int32_t wb) {
    auto mul = [](int32_t x, int32_t y) {
        return static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(y));
    };
    int32_t v = ((mul(t >> 4, wt) >> 16) + (mul(b >> 4, wb) >> 16) + 2) >> 2;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
}  // namespace

// Each case fills eight lanes with one value. The case values drive the clamp and wrap edges. 1 <<
// 20 gives 2048 per term, so 1024 is clamped to 255. -4096 gives -8 and -2, clamped to 0. In 1 <<
// 30, the product (1 << 26)*2048 wraps to 0.
TEST(ResizeSimd, VresRgbValues) {
    if (!cpu::has_avx2()) GTEST_SKIP() << "no AVX2";
    struct Case {
        int32_t top, bot, wt, wb;
        uint8_t want;
    } cases[] = {
        {100 * 2048, 200 * 2048, 1024, 1024, 150},  // halfway
        {77 * 2048, 0, 2048, 0, 77},                 // fy = 0 gives the upper byte back
        {1 << 20, 1 << 20, 2048, 2048, 255},         // 1024 before the clamp
        {-4096, 0, 2048, 0, 0},                      // -2 before the clamp
        {1 << 30, 0, 2048, 0, 0},                    // the product keeps its low 32 bits
    };
    for (const auto& c : cases) {
        std::vector<int32_t> t(8, c.top), b(8, c.bot);
        std::vector<uint8_t> out(24, 7);
        // The arguments are top planes for R, G and B, then bottom planes, the two weights, the
        // output and its byte length. All three channels share one plane here, so 24 bytes hold 8
        // equal pixels.
        rs::vres_rgb(t.data(), t.data(), t.data(), b.data(), b.data(), b.data(), c.wt, c.wb, out.data(), 24);
        for (uint8_t v : out) EXPECT_EQ(v, c.want) << c.top << " " << c.bot;
        // Checks the scalar model against the same table, so the model used in the next test is
        // itself pinned.
        EXPECT_EQ(scalar_blend(c.top, c.bot, c.wt, c.wb), c.want);
    }
}

TEST(ResizeSimd, VresRgbLengthsAndScalarEquality) {
    if (!cpu::has_avx2()) GTEST_SKIP() << "no AVX2";
    Rng r = Rng::seed_from_u64(9);
    // Holds six planes of 32 ints: three top planes, then three bottom planes. The values are
    // random and include negatives and large magnitudes, so wrapping and clamping both occur.
    std::vector<int32_t> planes(6 * 32);
    for (auto& v : planes) v = static_cast<int32_t>(r.next_u64());
    const int32_t* p = planes.data();
    // (length, pixels written): below 24 nothing; 50 -> 16 pixels; 96 -> 32.
    for (auto [len, px] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {23, 0}, {24, 8}, {50, 16}, {96, 32}}) {
        std::vector<uint8_t> out(100, 0xAB);
        // The weights 1500 and 548 sum to 2048. Only whole blocks of 8 pixels (24 bytes) are
        // written, so 50 bytes give 2 blocks.
        rs::vres_rgb(p, p + 32, p + 64, p + 96, p + 128, p + 160, 1500, 548, out.data(), len);
        for (size_t q = 0; q < px; ++q)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(out[3 * q + c], scalar_blend(p[c * 32 + q], p[96 + c * 32 + q], 1500, 548)) << len;
        // Bytes past the last whole block must keep the 0xAB fill.
        for (size_t k = 3 * px; k < out.size(); ++k) ASSERT_EQ(out[k], 0xAB) << "byte " << k << " of " << len;
    }
}

TEST(ResizeSimd, HresRgb8MatchesFormulaOrDeclines) {
    if (!cpu::has_avx2()) GTEST_SKIP() << "no AVX2";
    // Source bytes are i*37 + 5 modulo 256, so neighbouring bytes differ and a wrong offset shows.
    std::vector<uint8_t> src(40);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 5);
    struct Case {
        int a_step, b_shift;  // offA[l] = a0 + a_step*l, offB = offA + b_shift
        int a0;
        int32_t w_scale;  // weights are w_scale*(l+1) and 2048 - ...
        bool accepted;
        const char* why;
    } cases[] = {
        {3, 3, 0, 100, true, "neighbour pairs, small weights"},
        {3, 0, 0, 100, true, "equal taps, small weights"},
        {3, 3, 0, -70000, true, "neighbour pairs, weights beyond 16 bits"},
        {4, 3, 0, 100, true, "steps of 4 bytes"},
        {3, 3, 12, 100, true, "largest offset 36 = 40 - 4: reads the last 4 bytes"},
        {3, 3, 13, 100, false, "largest offset 37 > 40 - 4"},
        {3, 6, 12, 100, false, "largest B offset 39 > 36"},
    };
    for (const auto& c : cases) {
        int32_t oa[8], ob[8], wa[8], wb[8], r[8], g[8], b[8];
        for (int l = 0; l < 8; ++l) {
            // With a_step 3, lanes point at neighbouring RGB pixels. The accept and decline cases
            // depend only on the largest offset read.
            oa[l] = c.a0 + c.a_step * l;
            ob[l] = oa[l] + c.b_shift;
            // With w_scale -70000, the weights need more than 16 bits, so a narrower multiply
            // would give different sums.
            wa[l] = c.w_scale * (l + 1);
            wb[l] = 2048 - c.w_scale * l;
        }
        // The -1 sentinel shows whether a declined call touched the outputs.
        std::fill(r, r + 8, -1);
        // Returns whether the block was done. From the cases, a block is declined when any A or B
        // offset is past the source length minus 4. For example, a0 = 12 puts the last B offset at
        // 33 + 3 = 36, which is accepted.
        const bool ok = rs::hres_rgb8(src.data(), src.size(), oa, ob, wa, wb, r, g, b);
        ASSERT_EQ(ok, c.accepted) << c.why;
        if (!ok) {
            EXPECT_EQ(r[0], -1) << "declined blocks write nothing";
            continue;
        }
        // Reference for lane l, channel ch: wa*src[oa + ch] + wb*src[ob + ch], multiplied and
        // added in uint32 so it wraps like the kernel.
        auto f = [&](int l, int ch) {
            return static_cast<int32_t>(static_cast<uint32_t>(wa[l]) * src[oa[l] + ch] +
                                        static_cast<uint32_t>(wb[l]) * src[ob[l] + ch]);
        };
        for (int l = 0; l < 8; ++l) {
            EXPECT_EQ(r[l], f(l, 0)) << c.why << " lane " << l;
            EXPECT_EQ(g[l], f(l, 1)) << c.why << " lane " << l;
            EXPECT_EQ(b[l], f(l, 2)) << c.why << " lane " << l;
        }
    }
}

// ---- filter resize ------------------------------------------------------------------------

TEST(ResizeFir, ConstantImageStaysConstant) {
    // A per-channel constant must survive any filter whose weights are renormalised to sum to one.
    // This holds even for Cubic and Lanczos, whose negative lobes would overshoot on edges.
    for (Interp in : {Interp::Cubic, Interp::Area, Interp::Lanczos}) {
        for (size_t C : {1, 2, 3, 4}) {
            auto img = buffer::uninit<uint8_t>(17, 23, C);
            // Channel 0 is 0 and the others are 200 + C. With C = 1, every byte is 0.
            for (size_t k = 0; k < img.len(); ++k) img.data[k] = static_cast<uint8_t>(k % C == 0 ? 0 : 200 + C);
            // shrink, enlarge, odd ratios and a sub-rectangle
            struct {
                size_t x0, y0, x1, y1, oh, ow;
            } cases[] = {{0, 0, 23, 17, 5, 7}, {0, 0, 23, 17, 40, 61}, {3, 2, 20, 15, 9, 31}, {22, 16, 23, 17, 3, 4}};
            for (const auto& c : cases) {
                auto out = rs::resize_fir(img, c.x0, c.y0, c.x1, c.y1, c.oh, c.ow, in);
                ASSERT_TRUE(out.has_value());
                ASSERT_EQ(out->c, C);
                const auto v = elements(*out);
                for (size_t k = 0; k < v.size(); ++k)
                    ASSERT_EQ(v[k], k % C == 0 ? 0 : 200 + C) << "interp " << int(in) << " C=" << C;
            }
        }
    }
}

TEST(ResizeFir, HalvingBoxIsRoundedMean) {
    // Rectangles halved exactly: whole image, odd offsets, output widths that
    // are and are not multiples of 4, the bottom-right corner; 1 to 4 channels.
    struct Case {
        size_t x0, y0, x1, y1;
    } cases[] = {{0, 0, 16, 12}, {1, 1, 29, 23}, {3, 5, 33, 25}, {0, 1, 34, 25}, {30, 21, 34, 25}};
    for (size_t C : {1, 2, 3, 4}) {
        auto img = random_u8(25, 34, C, 4 + C);
        for (const auto& c : cases) {
            const size_t oh = (c.y1 - c.y0) / 2, ow = (c.x1 - c.x0) / 2;
            on_every_path([&](const SimdPath& p) {
                // With an exact halving, Area gives each output one aligned 2x2 block, and every
                // path must return its rounded mean.
                auto out = rs::resize_fir(img, c.x0, c.y0, c.x1, c.y1, oh, ow, Interp::Area);
                ASSERT_TRUE(out.has_value());
                for (size_t i = 0; i < oh; ++i)
                    for (size_t j = 0; j < ow; ++j)
                        for (size_t k = 0; k < C; ++k) {
                            const size_t y = c.y0 + 2 * i, x = c.x0 + 2 * j;
                            const int sum = img.at(y, x, k) + img.at(y, x + 1, k) + img.at(y + 1, x, k) +
                                            img.at(y + 1, x + 1, k);
                            ASSERT_EQ(out->at(i, j, k), (sum + 2) / 4)
                                << "C=" << C << " rect x0=" << c.x0 << " at " << i << "," << j << "," << k << " "
                                << p.name;
                        }
            });
        }
    }
}

TEST(ResizeFir, EqualRowsStayEqualAndChannelsAreIndependent) {
    auto img = random_u8(10, 13, 3, 6);
    for (size_t y = 1; y < 10; ++y)
        for (size_t x = 0; x < 13 * 3; ++x) img.data[y * 39 + x] = img.data[x];
    for (Interp in : {Interp::Cubic, Interp::Area, Interp::Lanczos}) {
        // Equal input rows must give equal output rows of 29*3 = 87 bytes for every filter.
        auto out = rs::resize_fir(img, 0, 0, 13, 10, 7, 29, in);
        ASSERT_TRUE(out.has_value());
        for (size_t i = 1; i < 7; ++i)
            for (size_t x = 0; x < 29 * 3; ++x) ASSERT_EQ(out->data[i * 87 + x], out->data[x]) << int(in);
        // Each channel alone gives the same plane.
        auto full = random_u8(10, 13, 3, 8);
        auto all = rs::resize_fir(full, 1, 1, 12, 10, 6, 17, in);
        for (size_t c = 0; c < 3; ++c) {
            auto plane = buffer::uninit<uint8_t>(10, 13, 1);
            // Pulls channel c of the 10*13 = 130 pixels into a one-channel plane of the same size.
            for (size_t p = 0; p < 130; ++p) plane.data[p] = full.data[p * 3 + c];
            auto one = rs::resize_fir(plane, 1, 1, 12, 10, 6, 17, in);
            ASSERT_TRUE(one.has_value());
            // Channel c of the three-channel result must match the one-channel resize byte for
            // byte, so channels are never mixed.
            for (size_t p = 0; p < 6 * 17; ++p) ASSERT_EQ(all->data[p * 3 + c], one->data[p]) << int(in);
        }
    }
}

TEST(ResizeFir, NoAlphaPremultiplication) {
    // Fourth channel 0: the colour channels keep their filtered values.
    auto img = random_u8(8, 8, 4, 10);
    auto rgb = buffer::uninit<uint8_t>(8, 8, 3);
    for (size_t p = 0; p < 64; ++p) {
        // Alpha is set to 0 for every pixel, and the RGB copy keeps the colour bytes. If colours
        // were weighted by alpha, they would all become zero.
        img.data[p * 4 + 3] = 0;
        for (size_t c = 0; c < 3; ++c) rgb.data[p * 3 + c] = img.data[p * 4 + c];
    }
    auto a = rs::resize_fir(img, 0, 0, 8, 8, 5, 11, Interp::Lanczos);
    auto b = rs::resize_fir(rgb, 0, 0, 8, 8, 5, 11, Interp::Lanczos);
    ASSERT_TRUE(a && b);
    // The output is 5x11 = 55 pixels. Its colours must match the RGB resize, and alpha stays 0.
    for (size_t p = 0; p < 55; ++p) {
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(a->data[p * 4 + c], b->data[p * 3 + c]);
        ASSERT_EQ(a->data[p * 4 + 3], 0);
    }
}

TEST(ResizeFir, BuildsAgree) {
    if (!cpu::has_avx2()) GTEST_SKIP() << "no AVX2";
    for (size_t C : {1, 2, 3, 4}) {
        auto img = random_u8(31, 37, C, 20 + C);
        for (Interp in : {Interp::Cubic, Interp::Area, Interp::Lanczos})
            for (size_t ow : {1, 5, 16, 33, 80})
                for (size_t oh : {1, 9, 62}) {
                    // The rectangle x 2..37, y 3..31 (35x28) goes to every mix of widths 1 to 80
                    // and heights 1 to 62, so shrinking and enlarging both occur.
                    auto run = [&] { return rs::resize_fir(img, 2, 3, 37, 31, oh, ow, in); };
                    const auto a = on_plain_path(run);
                    ASSERT_TRUE(a);
                    on_every_path([&](const SimdPath& p) {
                        const auto b = run();
                        ASSERT_TRUE(b);
                        ASSERT_EQ(elements(*a), elements(*b))
                            << p.name << ", C=" << C << " interp " << int(in) << " " << oh << "x" << ow;
                    });
                }
    }
}

namespace {
// The documented rules in plain double precision: centre x0 + (j + 0.5)*scale,
// filter stretched by the scale when shrinking, taps inside the image only,
// weights renormalised; horizontal pass, then vertical, rounded at the end.
std::vector<double> ref_weights(double (*f)(double), double support, size_t first, size_t len, size_t size,
                                size_t out, size_t j, size_t& lo) {
    // scale is source pixels per output pixel. fs widens the filter only when shrinking, and sup
    // is the tap radius in source pixels. Example: 26 -> 11 with Cubic gives scale about 2.364, so
    // sup is about 4.727.
    const double scale = double(len) / double(out), fs = std::max(scale, 1.0), sup = support * fs;
    // Continuing that example, output 0 of a rectangle starting at 0 is centred at 0.5*2.364,
    // about 1.182.
    const double c = double(first) + (double(j) + 0.5) * scale;
    // The tap range is clipped to the whole image, not to the rectangle. In the example,
    // floor(1.182 - 4.727) is negative, so lo = 0, and ceil(5.909) gives hi = 6.
    lo = size_t(std::max(0.0, std::floor(c - sup)));
    const size_t hi = size_t(std::min(double(size), std::ceil(c + sup)));
    std::vector<double> w;
    double total = 0;
    for (size_t i = lo; i < hi; ++i) {
        // Source pixel i has its centre at i + 0.5. Dividing the distance by fs is what stretches
        // the filter.
        w.push_back(f((double(i) + 0.5 - c) / fs));
        total += w.back();
    }
    // After clipping, renormalising makes the weights sum to one, so constants pass through
    // unchanged.
    for (double& v : w) v /= total;
    return w;
}

// The Keys cubic with a = -0.5, supported on |x| < 2.
double ref_cubic(double x) {
    const double t = std::fabs(x);
    return t < 1 ? 1.5 * t * t * t - 2.5 * t * t + 1 : t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2 : 0;
}
double ref_box(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }
// Lanczos with three lobes, sinc(x)*sinc(x/3), supported on [-3, 3). sinc(0) is set to 1 to avoid
// 0/0.
double ref_lanczos(double x) {
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
    return (x >= -3 && x < 3) ? sinc(x) * sinc(x / 3) : 0;
}
}  // namespace

TEST(ResizeFir, CloseToTheExactConvolution) {
    auto img = random_u8(21, 26, 3, 40);
    struct Case {
        size_t x0, y0, x1, y1, oh, ow;
    } cases[] = {{0, 0, 26, 21, 9, 11}, {0, 0, 26, 21, 50, 61}, {3, 2, 24, 20, 7, 30}, {20, 15, 26, 21, 13, 4},
                 {0, 0, 26, 21, 42, 52}};  // (the last: box taps single on both axes)
    struct Filter {
        Interp in;
        double (*f)(double);
        double sup;
    } filters[] = {{Interp::Cubic, ref_cubic, 2.0}, {Interp::Area, ref_box, 0.5}, {Interp::Lanczos, ref_lanczos, 3.0}};
    // Each filter is paired with its support radius, which matches the filter's nonzero range.
    for (const auto& [in, f, sup] : filters) {
        for (const auto& c : cases) {
            auto out = rs::resize_fir(img, c.x0, c.y0, c.x1, c.y1, c.oh, c.ow, in);
            ASSERT_TRUE(out.has_value());
            for (size_t i = 0; i < c.oh; ++i) {
                size_t ylo;
                // Rows use y0 and the full image height of 21, columns x0 and the width of 26, the
                // same clip as the kernel.
                const auto wy = ref_weights(f, sup, c.y0, c.y1 - c.y0, 21, c.oh, i, ylo);
                for (size_t j = 0; j < c.ow; ++j) {
                    size_t xlo;
                    const auto wx = ref_weights(f, sup, c.x0, c.x1 - c.x0, 26, c.ow, j, xlo);
                    for (size_t k = 0; k < 3; ++k) {
                        double v = 0;
                        for (size_t a = 0; a < wy.size(); ++a) {
                            double h = 0;
                            // Filters horizontally, then vertically, in double precision with no
                            // rounding in between. The kernel may round between passes, hence the
                            // allowance.
                            for (size_t b = 0; b < wx.size(); ++b) h += wx[b] * img.at(ylo + a, xlo + b, k);
                            v += wy[a] * h;
                        }
                        // Rounds half up and clamps to a byte. The kernel may differ from this by
                        // at most 1.
                        const double want = std::clamp(std::floor(v + 0.5), 0.0, 255.0);
                        ASSERT_LE(std::fabs(out->at(i, j, k) - want), 1.0)
                            << "interp " << int(in) << " case x0=" << c.x0 << " at " << i << "," << j << "," << k;
                    }
                }
            }
        }
    }
}

TEST(ResizeFir, WideIntermediateGoesInStrips) {
    // 2000 source rows x 4200 output columns x 3 channels of 16-bit
    // intermediates exceed the strip bound, so the columns go in strips. With
    // all rows equal, the result is the resize of the row alone.
    auto row = random_u8(1, 100, 3, 30);
    auto img = buffer::uninit<uint8_t>(2000, 100, 3);
    // Each source row is 100*3 = 300 bytes, copied from the one random row.
    for (size_t y = 0; y < 2000; ++y) std::memcpy(img.data.data() + y * 300, row.data.data(), 300);
    // The reference is the same row alone. Averaging 2000 equal rows down to one must reproduce
    // it.
    auto want = rs::resize_fir(row, 0, 0, 100, 1, 1, 4200, Interp::Area);
    ASSERT_TRUE(want.has_value());
    on_every_path([&](const SimdPath&) {
        auto got = rs::resize_fir(img, 0, 0, 100, 2000, 1, 4200, Interp::Area);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(elements(*got), elements(*want));
    });
}

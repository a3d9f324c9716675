// The colour and tone kernels: small pixel tables per kernel, NaN handling of
// the f32 clamps, and the equality of the plain build, the AVX2 build and the
// hand-written AVX2 routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "array_fixtures.h"
#include "sample/buffer.h"
#include "ops/color.h"
#include "ops/simd.h"
#include "base/rng.h"
#include "simd_paths.h"

using namespace kelvo;
namespace cl = kelvo::ops::color;

namespace {

using kelvo::test::array_of;
using kelvo::test::elements;
using kelvo::test::random_bytes;
using kelvo::test::simd_paths;
using kelvo::test::SimdPath;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();


// Float equality that treats two NaN as equal.
void expect_same_floats(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << "element " << i << " is " << got[i];
        } else {
            EXPECT_EQ(got[i], want[i]) << "element " << i;
        }
    }
}

}  // namespace

// ---- gray conversion -----------------------------------------------------------

TEST(GrayKernel, U8MethodsOnOnePixel) {
    struct Case {
        std::vector<uint8_t> px;
        GrayMethod method;
        uint8_t want;
    };
    const Case cases[] = {
        {{0, 255, 10}, GrayMethod::Desaturation, 127},       // (0 + 255) / 2 rounded down
        {{1, 2, 2}, GrayMethod::Average, 1},                 // 5 / 3 rounded down
        {{255, 255, 254}, GrayMethod::Average, 254},         // 764 / 3 = 254.67
        {{3, 9, 4}, GrayMethod::Max, 9},
        {{255, 0, 0}, GrayMethod::WeightedAverage, 76},      // (9798*255 + 16384) >> 15
        {{0, 255, 0}, GrayMethod::WeightedAverage, 150},     // (19235*255 + 16384) >> 15
        {{0, 0, 255}, GrayMethod::WeightedAverage, 29},      // (3735*255 + 16384) >> 15
        {{77, 77, 77}, GrayMethod::WeightedAverage, 77},     // gray stays gray
        {{255, 255, 255}, GrayMethod::WeightedAverage, 255},
        {{10, 20, 30, 250}, GrayMethod::WeightedAverage, 18},  // alpha not read
        {{10, 20, 30, 250}, GrayMethod::Max, 250},              // other methods read it
        {{10, 20, 30, 250}, GrayMethod::Desaturation, 130},
        {{10, 20, 30, 251}, GrayMethod::Average, 77},           // 311 / 4
        {{200, 7}, GrayMethod::WeightedAverage, 200},            // C < 3: channel 0
        {{200, 7}, GrayMethod::Desaturation, 103},
    };
    for (const Case& k : cases) {
        const Array<uint8_t> img = array_of<uint8_t>(1, 1, k.px.size(), k.px);
        const Array<uint8_t> g = cl::to_gray_u8(img, k.method, 1);
        EXPECT_EQ(elements(g), std::vector<uint8_t>{k.want})
            << "method " << int(k.method) << " channels " << k.px.size();
    }
}

TEST(GrayKernel, OutputChannelsAllHoldTheGray) {
    // A one-channel image with n = 3 copies channel 0 into three channels.
    const Array<uint8_t> one = array_of<uint8_t>(1, 2, 1, {9, 200});
    const Array<uint8_t> g3 = cl::to_gray_u8(one, GrayMethod::WeightedAverage, 3);
    EXPECT_EQ(g3.c, 3u);
    EXPECT_EQ(elements(g3), (std::vector<uint8_t>{9, 9, 9, 200, 200, 200}));
    const Array<uint8_t> rgb = array_of<uint8_t>(2, 1, 3, {255, 0, 0, 1, 2, 3});
    EXPECT_EQ(elements(cl::to_gray_u8(rgb, GrayMethod::Max, 4)), (std::vector<uint8_t>{255, 255, 255, 255, 3, 3, 3, 3}));
    const Array<float> f = array_of<float>(1, 1, 3, {0.5f, 0.5f, 0.5f});
    const Array<float> f5 = cl::to_gray_f32(f, GrayMethod::Average, 5);
    EXPECT_EQ(f5.c, 5u);
    EXPECT_EQ(elements(f5), std::vector<float>(5, 0.5f));
}

TEST(GrayKernel, F32MethodsAndNaN) {
    struct Case {
        std::vector<float> px;
        GrayMethod method;
        float want;
    };
    const float luma = (0.299f * 0.2f + 0.587f * 0.4f) + 0.114f * 0.9f;
    const Case cases[] = {
        {{0.2f, 0.4f, 0.9f}, GrayMethod::WeightedAverage, luma},
        {{2.0f, 2.0f, 2.0f}, GrayMethod::WeightedAverage, (0.299f * 2.0f + 0.587f * 2.0f) + 0.114f * 2.0f},  // not clamped
        {{-0.5f, 0.1f}, GrayMethod::WeightedAverage, -0.5f},        // C < 3: channel 0 as it is
        {{0.2f, kNaN, 0.6f}, GrayMethod::Desaturation, 0.4f},       // NaN skipped
        {{2.0f, 3.0f, 4.0f}, GrayMethod::Desaturation, 1.0f},       // clamped to [0, 1]
        {{-2.0f, -1.0f, -3.0f}, GrayMethod::Desaturation, 0.0f},
        {{kNaN, kNaN, kNaN}, GrayMethod::Desaturation, 0.0f},       // (lowest + largest) / 2 = 0
        {{-kInf, kInf, 0.5f}, GrayMethod::Desaturation, kNaN},      // inf - inf stays NaN
        {{1.0f, 2.0f, 4.0f}, GrayMethod::Average, 7.0f / 3.0f},     // not clamped
        {{-0.0f, -0.0f, -0.0f}, GrayMethod::Average, -0.0f},        // the sum starts at -0.0
        {{0.1f, kNaN, 0.3f}, GrayMethod::Average, kNaN},
        {{0.1f, kNaN, 0.3f}, GrayMethod::Max, 0.3f},
        {{kNaN, -kInf, kNaN}, GrayMethod::Max, -FLT_MAX},           // lowest finite start
        {{5.0f, -1.0f, 0.0f}, GrayMethod::Max, 5.0f},
    };
    for (const Case& k : cases) {
        const Array<float> img = array_of<float>(1, 1, k.px.size(), k.px);
        const std::vector<float> got = elements(cl::to_gray_f32(img, k.method, 1));
        expect_same_floats(got, {k.want});
        if (k.want == 0.0f) {
            EXPECT_EQ(std::signbit(got[0]), std::signbit(k.want));
        }
    }
}

TEST(GrayKernel, EmptyImagesAndBrokenInvariants) {
    const Array<uint8_t> empty = array_of<uint8_t>(0, 4, 3, {});
    const Array<uint8_t> g = cl::to_gray_u8(empty, GrayMethod::WeightedAverage, 2);
    EXPECT_EQ(g.h, 0u);
    EXPECT_EQ(g.w, 4u);
    EXPECT_EQ(g.c, 2u);
    const Array<float> fe = array_of<float>(3, 0, 1, {});
    EXPECT_EQ(cl::to_gray_f32(fe, GrayMethod::Max, 1).len(), 0u);

    const Array<uint8_t> no_channels = array_of<uint8_t>(2, 2, 0, {});
    try {
        (void)cl::to_gray_u8(no_channels, GrayMethod::Max, 1);
        ADD_FAILURE() << "no stop";
    } catch (const Invariant& e) {
        EXPECT_EQ(e.message(), "kelvo: channel count must be non-zero");
    }
    Array<uint8_t> strided = array_of<uint8_t>(2, 2, 1, {1, 2, 3, 4});
    strided.s0 = 1;
    strided.s1 = 2;  // a transposed view: not standard
    EXPECT_THROW((void)cl::to_gray_u8(strided, GrayMethod::Max, 1), Invariant);
}

TEST(GrayKernel, RgbRoutineEqualsTheScalarLuma) {
    if (!ops::simd::avx2_available()) GTEST_SKIP() << "no AVX2 routines here";
    // 1 to 70 pixels: pairs of groups, a lone group and the scalar rest.
    for (size_t n = 1; n <= 70; ++n) {
        const std::vector<uint8_t> px = random_bytes(3 * n, n + 90);
        for (size_t out_c : {1u, 3u}) {
            std::vector<uint8_t> want(n * out_c);
            for (size_t p = 0; p < n; ++p)
                for (size_t k = 0; k < out_c; ++k)
                    want[p * out_c + k] = static_cast<uint8_t>(cl::luma_u8(px[3 * p], px[3 * p + 1], px[3 * p + 2]));
            const Array<uint8_t> img = array_of<uint8_t>(1, n, 3, px);
            EXPECT_EQ(elements(cl::to_gray_u8(img, GrayMethod::WeightedAverage, out_c)), want) << n << " " << out_c;
            std::vector<uint8_t> direct(n * out_c, 7);
            ops::color::gray_rgb(px.data(), px.size(), direct.data(), out_c);
            const size_t done = n / 8 * 8 * out_c;
            EXPECT_TRUE(std::equal(direct.begin(), direct.begin() + done, want.begin())) << n << " " << out_c;
            EXPECT_TRUE(std::all_of(direct.begin() + done, direct.end(), [](uint8_t v) { return v == 7; }));
        }
    }
}

TEST(GrayKernel, F32RgbRoutineEqualsTheScalarLuma) {
    if (!ops::simd::avx2_available()) GTEST_SKIP() << "no AVX2 routines here";
    for (size_t n = 1; n <= 70; ++n) {
        const std::vector<uint8_t> bytes = random_bytes(3 * n, n + 300);
        std::vector<float> px(3 * n);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>(bytes[i]) / 97.0f - 0.5f;
        if (n == 9) px[4] = kNaN;  // stays in its own pixel
        for (size_t out_c : {1u, 3u}) {
            std::vector<float> want(n * out_c);
            for (size_t p = 0; p < n; ++p)
                for (size_t k = 0; k < out_c; ++k) want[p * out_c + k] = cl::luma_f32(px[3 * p], px[3 * p + 1], px[3 * p + 2]);
            const Array<float> img = array_of<float>(n, 1, 3, px);
            expect_same_floats(elements(cl::to_gray_f32(img, GrayMethod::WeightedAverage, out_c)), want);
        }
    }
}

TEST(GrayKernel, LumaSumRoutineEqualsScalarSum) {
    if (!ops::simd::avx2_available()) GTEST_SKIP() << "no AVX2 routines here";
    // 1 to 70 pixels, then enough pixels to cross the 32768-pixel lane widening.
    std::vector<size_t> counts;
    for (size_t n = 1; n <= 70; ++n) counts.push_back(n);
    counts.push_back(32768 * 2 + 13);
    for (size_t n : counts) {
        std::vector<uint8_t> px = random_bytes(3 * n, n);
        if (n > 70) std::fill(px.begin(), px.begin() + 3 * 40000, uint8_t{255});  // the largest lane values
        uint64_t want = 0;
        for (size_t p = 0; p < n / 8 * 8; ++p) want += cl::luma_u8(px[3 * p], px[3 * p + 1], px[3 * p + 2]);
        EXPECT_EQ(ops::color::gray_sum_rgb(px.data(), px.size()), want) << n << " pixels";
    }
}

// ---- contrast ------------------------------------------------------------------

TEST(ContrastKernel, U8TablesAroundTheMeanLuma) {
    // Lumas 18 and 124: mean 71.
    struct Case {
        double factor;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {1.0, {10, 20, 30, 200, 100, 50}},  // exactly 1: nothing read or changed
        {0.0, {71, 71, 71, 71, 71, 71}},    // every element becomes the mean, rounded half up
        {2.0, {0, 0, 0, 255, 129, 29}},     // i*2 - 71 + 0.5, truncated and clamped
        {std::nan(""), {0, 0, 0, 0, 0, 0}}, // NaN entries become 0
    };
    for (const Case& k : cases) {
        Array<uint8_t> img = array_of<uint8_t>(1, 2, 3, {10, 20, 30, 200, 100, 50});
        cl::contrast_u8(img, k.factor);
        EXPECT_EQ(elements(img), k.want) << k.factor;
    }
    // Mean 70.5 rounds up through the +0.5: (70.5 + 0.5) = 71.
    Array<uint8_t> one = array_of<uint8_t>(1, 2, 1, {70, 71});
    cl::contrast_u8(one, 0.0);
    EXPECT_EQ(elements(one), (std::vector<uint8_t>{71, 71}));
}

TEST(ContrastKernel, U8ChannelsUsedForTheMeanAndChanged) {
    // Four channels: the luma of 0-2 is the mean, and the alpha changes too.
    Array<uint8_t> rgba = array_of<uint8_t>(1, 2, 4, {10, 20, 30, 255, 200, 100, 50, 0});
    cl::contrast_u8(rgba, 0.0);
    EXPECT_EQ(elements(rgba), std::vector<uint8_t>(8, 71));
    // Two channels: channel 0 alone gives the mean (100 + 50) / 2 = 75.
    Array<uint8_t> two = array_of<uint8_t>(1, 2, 2, {100, 0, 50, 255});
    cl::contrast_u8(two, 0.0);
    EXPECT_EQ(elements(two), std::vector<uint8_t>(4, 75));
    // An image without pixels takes a mean of 0; nothing to change, nothing read.
    Array<uint8_t> empty = array_of<uint8_t>(0, 3, 3, {});
    cl::contrast_u8(empty, 0.5);
    EXPECT_EQ(empty.len(), 0u);
}

TEST(ContrastKernel, F32ClampsEvenAtFactorOne) {
    Array<float> img = array_of<float>(1, 2, 3, {1.5f, -0.25f, 0.5f, 0.0f, 0.2f, 0.7f});
    cl::contrast_f32(img, 1.0);
    EXPECT_EQ(elements(img), (std::vector<float>{1.0f, 0.0f, 0.5f, 0.0f, 0.2f, 0.7f}));
    // A NaN element makes the mean NaN, and (1 - f) * NaN is NaN even for
    // f = 1: every element of the image becomes NaN.
    Array<float> nan_img = array_of<float>(1, 2, 3, {0.5f, 0.5f, 0.5f, kNaN, 0.2f, 0.7f});
    cl::contrast_f32(nan_img, 1.0);
    expect_same_floats(elements(nan_img), std::vector<float>(6, kNaN));

    // Factor 0.5 on two pixels of lumas Y0, Y1: x*0.5 + 0.5*mean in single precision.
    Array<float> two = array_of<float>(1, 2, 3, {0.2f, 0.4f, 0.6f, 1.0f, 0.0f, 0.0f});
    const float y0 = cl::luma_f32(0.2f, 0.4f, 0.6f), y1 = cl::luma_f32(1.0f, 0.0f, 0.0f);
    const float mean = static_cast<float>((static_cast<double>(y0) + static_cast<double>(y1)) / 2.0);
    const float t = 0.5f * mean;
    cl::contrast_f32(two, 0.5);
    EXPECT_EQ(elements(two), (std::vector<float>{0.2f * 0.5f + t, 0.4f * 0.5f + t, 0.6f * 0.5f + t, 1.0f * 0.5f + t,
                                                 0.0f * 0.5f + t, 0.0f * 0.5f + t}));
    // One channel: channel 0 is the mean; every element moves toward it.
    Array<float> gray = array_of<float>(1, 2, 1, {0.0f, 1.0f});
    cl::contrast_f32(gray, 0.0);
    EXPECT_EQ(elements(gray), (std::vector<float>{0.5f, 0.5f}));
}

// ---- saturation ----------------------------------------------------------------

namespace {

// The blend with exact 64-bit arithmetic, for any Q12 factor.
std::vector<uint8_t> saturation_reference(const std::vector<uint8_t>& px, size_t C, int64_t s) {
    std::vector<uint8_t> out = px;
    for (size_t i = 0; i + C <= px.size(); i += C) {
        const int64_t y = cl::luma_u8(px[i], px[i + 1], px[i + 2]);
        for (size_t k = 0; k < 3; ++k) {
            const int64_t v = (s * px[i + k] + (4096 - s) * y + 2048) >> 12;
            out[i + k] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
        }
    }
    return out;
}

}  // namespace

TEST(SaturationKernel, U8PixelTable) {
    struct Case {
        double factor;
        std::vector<uint8_t> px;
        std::vector<uint8_t> want;
    };
    const std::vector<uint8_t> px{10, 20, 30, 200, 100, 50, 0, 0, 255, 77, 77, 77};
    const Case cases[] = {
        {1.5, px, {6, 21, 36, 238, 88, 13, 0, 0, 255, 77, 77, 77}},
        {0.0, {10, 20, 30, 200, 100, 50}, {18, 18, 18, 124, 124, 124}},  // the luma itself
        {-1.0, {10, 20, 30, 200, 100, 50}, {26, 16, 6, 48, 148, 198}},
        {1.0, px, px},                                                  // exactly 1: untouched
        {2319.7, {0, 0, 255}, {0, 0, 255}},  // beyond 32-bit lanes without the factor clamp
        {3000.0, {0, 0, 255, 1, 2, 3}, {0, 0, 255, 0, 2, 255}},  // luma 2: G stays
        {-1e9, {0, 0, 255, 255, 0, 0}, {255, 255, 0, 0, 255, 255}},
        {1e300, {9, 9, 9, 10, 9, 9}, {9, 9, 9, 255, 9, 9}},
        {std::nan(""), {10, 20, 30}, {18, 18, 18}},  // NaN is a factor of 0
    };
    for (const Case& k : cases) {
        Array<uint8_t> img = array_of<uint8_t>(1, k.px.size() / 3, 3, k.px);
        cl::saturation_u8(img, k.factor);
        EXPECT_EQ(elements(img), k.want) << k.factor;
    }
    EXPECT_EQ(cl::saturation_q12(0.5), 2048);
    EXPECT_EQ(cl::saturation_q12(0.0001220703125), 1);  // 0.5 of a step rounds away from zero
    EXPECT_EQ(cl::saturation_q12(-0.0001220703125), -1);
    EXPECT_EQ(cl::saturation_q12(1e12), cl::kSatQ12Limit);
    EXPECT_EQ(cl::saturation_q12(-1e12), -cl::kSatQ12Limit);
}

TEST(SaturationKernel, GrayPixelsAlphaAndNarrowImages) {
    // A gray pixel keeps its value for every factor.
    for (double f : {-1e12, -3.0, 0.0, 0.37, 2.0, 5000.0, 1e12}) {
        Array<uint8_t> g = array_of<uint8_t>(1, 3, 3, {0, 0, 0, 128, 128, 128, 255, 255, 255});
        cl::saturation_u8(g, f);
        EXPECT_EQ(elements(g), (std::vector<uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255})) << f;
    }
    // A fourth channel keeps its value; one or two channels change nothing.
    Array<uint8_t> rgba = array_of<uint8_t>(1, 1, 4, {10, 20, 30, 40});
    cl::saturation_u8(rgba, 0.0);
    EXPECT_EQ(elements(rgba), (std::vector<uint8_t>{18, 18, 18, 40}));
    Array<uint8_t> two = array_of<uint8_t>(1, 1, 2, {10, 200});
    cl::saturation_u8(two, 0.0);
    EXPECT_EQ(elements(two), (std::vector<uint8_t>{10, 200}));

    Array<float> f2 = array_of<float>(1, 1, 2, {1.5f, -1.0f});
    cl::saturation_f32(f2, 0.0);
    EXPECT_EQ(elements(f2), (std::vector<float>{1.5f, -1.0f}));
    Array<float> f4 = array_of<float>(1, 1, 4, {1.5f, -1.0f, 0.5f, 7.0f});
    cl::saturation_f32(f4, 1.0);  // factor 1 still clamps channels 0-2
    EXPECT_EQ(elements(f4), (std::vector<float>{1.0f, 0.0f, 0.5f, 7.0f}));
    // A NaN channel makes the pixel's luma NaN, and with it all three channels.
    Array<float> fn = array_of<float>(1, 2, 3, {kNaN, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    cl::saturation_f32(fn, 1.0);
    expect_same_floats(elements(fn), {kNaN, kNaN, kNaN, 0.5f, 0.5f, 0.5f});
    Array<float> f3 = array_of<float>(1, 1, 3, {0.2f, 0.4f, 0.6f});
    const float t = cl::luma_f32(0.2f, 0.4f, 0.6f) * (1.0f - 2.0f);
    cl::saturation_f32(f3, 2.0);
    EXPECT_EQ(elements(f3), (std::vector<float>{0.2f * 2.0f + t, 0.4f * 2.0f + t, 0.6f * 2.0f + t}));
}

TEST(SaturationKernel, BuildsAndRoutineGiveTheExactBytes) {
    // 1 to 70 pixels (whole and partial groups of 8, and of the 64-pixel
    // lanes), factors from every range, against exact 64-bit arithmetic.
    const double factors[] = {-3000.0, -1.0, 0.0, 0.3, 1.7, 2047.9, 2319.7, 1e6};
    for (size_t n = 1; n <= 70; ++n) {
        for (double f : factors) {
            const std::vector<uint8_t> px = random_bytes(3 * n, n * 31 + 7);
            const std::vector<uint8_t> want = saturation_reference(px, 3, cl::saturation_q12(f));
            for (const SimdPath& path : simd_paths()) {
                ops::simd::testing::Override use(path.build, path.routines);
                Array<uint8_t> a = array_of<uint8_t>(1, n, 3, px);
                cl::saturation_u8(a, f);
                ASSERT_EQ(elements(a), want) << n << " pixels, factor " << f << ", " << path.name;
            }
            if (!ops::simd::avx2_available()) continue;
            std::vector<uint8_t> c = px;
            ops::color::saturation_rgb(c.data(), c.size(), cl::saturation_q12(f));
            // The routine does whole groups of 8 and leaves the rest.
            const size_t done = n / 8 * 24;
            std::vector<uint8_t> expect(want.begin(), want.begin() + done);
            expect.insert(expect.end(), px.begin() + done, px.end());
            ASSERT_EQ(c, expect) << n << " pixels, factor " << f;
        }
    }
    // Four channels through the general loop.
    const std::vector<uint8_t> px = random_bytes(4 * 37, 5);
    Array<uint8_t> a = array_of<uint8_t>(37, 1, 4, px);
    cl::saturation_u8(a, 1.3);
    EXPECT_EQ(elements(a), saturation_reference(px, 4, cl::saturation_q12(1.3)));
}

// ---- hue -----------------------------------------------------------------------

TEST(HueKernel, RotatesKeepingValueAndChroma) {
    struct Case {
        std::vector<float> px;
        double shift;
        std::vector<float> want;
    };
    const Case cases[] = {
        {{1, 0, 0}, 1.0 / 3.0, {0, 1, 0}},                     // red a third of a turn: green
        {{1, 0, 0}, -1.0 / 3.0, {0, 0, 1}},
        {{0.2f, 0.6f, 0.4f}, 0.5, {0.6f, 0.19999999f, 0.4f}},  // up to rounding, not clamped
        {{0.8f, 0.2f, 0.4f}, -0.25, {0.3000002f, 0.19999999f, 0.8f}},
        {{0.3f, 0.3f, 0.3f}, 0.37, {0.3f, 0.3f, 0.3f}},        // gray stays gray
        {{0.9f, 0.9f, 0.1f}, 1.0, {0.9f, 0.9f, 0.100000024f}},  // a whole turn, up to rounding
        {{2.0f, -1.0f, 0.5f}, 0.0, {2.0f, -1.0f, 0.5f}},       // shift 0: untouched
        {{0.5f, 0.1f, 0.2f, 9.0f}, 0.5, {0.099999994f, 0.5f, 0.4f, 9.0f}},  // alpha kept
        {{0.5f, 0.1f}, 0.5, {0.5f, 0.1f}},                                   // C < 3: nothing
    };
    for (const Case& k : cases) {
        Array<float> img = array_of<float>(1, 1, k.px.size(), k.px);
        cl::hue_f32(img, k.shift);
        EXPECT_EQ(elements(img), k.want) << k.px[0] << " " << k.shift;
    }
    // Gray pixels keep their value for every shift.
    for (double sh : {-0.9, -0.5, 0.1, 0.25, 0.5, 0.77}) {
        Array<float> g = array_of<float>(1, 2, 3, {0.0f, 0.0f, 0.0f, 0.61f, 0.61f, 0.61f});
        cl::hue_f32(g, sh);
        EXPECT_EQ(elements(g), (std::vector<float>{0, 0, 0, 0.61f, 0.61f, 0.61f})) << sh;
    }
}

// ---- element maps, tables, mean -------------------------------------------------

namespace {

// A 2x2x1 view of a 2x2 array stored transposed: element (y, x) at x*2 + y.
template <class T>
Array<T> transposed_2x2(const std::vector<T>& stored) {
    Array<T> a = array_of<T>(2, 2, 1, stored);
    a.s0 = 1;
    a.s1 = 2;
    return a;
}

}  // namespace

TEST(ElementMaps, F32ValuesAndNaN) {
    const std::vector<float> in{-0.5f, 0.25f, 0.5f, 2.0f, kNaN, kInf};
    struct Case {
        const char* name;
        void (*run)(Array<float>&);
        std::vector<float> want;
    };
    const Case cases[] = {
        {"brightness 1", [](Array<float>& a) { cl::brightness_f32(a, 1.0); }, {0, 0.25f, 0.5f, 1, kNaN, 1}},
        {"brightness 1.5", [](Array<float>& a) { cl::brightness_f32(a, 1.5); }, {0, 0.375f, 0.75f, 1, kNaN, 1}},
        {"multiply_add", [](Array<float>& a) { cl::multiply_add_f32(a, 0.5, 0.1); },
         {0, static_cast<float>(0.25 * 0.5 + 0.1), static_cast<float>(0.5 * 0.5 + 0.1), 1, kNaN, 1}},
        {"gamma 0.5", [](Array<float>& a) { cl::gamma_f32(a, 0.5); }, {0, 0.5f, std::sqrt(0.5f), std::sqrt(2.0f), 0, kInf}},
        {"gamma 2", [](Array<float>& a) { cl::gamma_f32(a, 2.0); }, {0, 0.0625f, 0.25f, 4.0f, 0, kInf}},
        {"gamma 0", [](Array<float>& a) { cl::gamma_f32(a, 0.0); }, {1, 1, 1, 1, 1, 1}},  // powf(0, 0) = 1
    };
    for (const Case& k : cases) {
        Array<float> a = array_of<float>(1, 2, 3, in);
        k.run(a);
        SCOPED_TRACE(k.name);
        expect_same_floats(elements(a), k.want);
    }
}

TEST(ElementMaps, StridedArraysAreMappedInPlace) {
    Array<float> f = transposed_2x2<float>({0.1f, 0.2f, 0.3f, 0.4f});
    cl::brightness_f32(f, 2.0);
    EXPECT_EQ(std::vector<float>(f.data.begin(), f.data.end()), (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f}));
    Array<uint8_t> u = transposed_2x2<uint8_t>({1, 2, 3, 4});
    cl::Lut inv{};
    for (int i = 0; i < 256; ++i) inv[i] = static_cast<uint8_t>(255 - i);
    cl::lut_apply(u, inv);
    EXPECT_EQ(std::vector<uint8_t>(u.data.begin(), u.data.end()), (std::vector<uint8_t>{254, 253, 252, 251}));
    // A standard array of every length up to a few words.
    for (size_t n = 0; n < 11; ++n) {
        std::vector<uint8_t> px = random_bytes(n, n);
        Array<uint8_t> a = array_of<uint8_t>(1, n, 1, px);
        cl::lut_apply(a, inv);
        for (uint8_t& v : px) v = static_cast<uint8_t>(255 - v);
        EXPECT_EQ(elements(a), px);
    }
}

TEST(MeanAll, EveryElementType) {
    EXPECT_EQ(cl::mean_all(array_of<uint8_t>(1, 2, 2, {1, 2, 3, 5})), 11.0 / 4.0);
    EXPECT_EQ(cl::mean_all(array_of<uint16_t>(1, 1, 3, {65535, 1, 2})), 65538.0 / 3.0);
    // i32 values are rounded to single precision first: 16777217 counts as 16777216.
    EXPECT_EQ(cl::mean_all(array_of<int32_t>(1, 1, 2, {16777217, 0})), 16777216.0 / 2.0);
    EXPECT_EQ(cl::mean_all(array_of<float>(1, 1, 2, {0.1f, 0.2f})),
              (static_cast<double>(0.1f) + static_cast<double>(0.2f)) / 2.0);
    EXPECT_EQ(cl::mean_all(array_of<float>(0, 5, 3, {})), 0.0);
    EXPECT_TRUE(std::signbit(cl::mean_all(array_of<float>(1, 1, 1, {-0.0f}))));
    EXPECT_EQ(cl::mean_all(transposed_2x2<uint8_t>({1, 2, 3, 4})), 2.5);
}

TEST(ElementMaps, LookUpRoutineEqualsTheTable) {
    if (!ops::simd::avx2_available()) GTEST_SKIP() << "no AVX2 routines here";
    const std::vector<uint8_t> tb = random_bytes(256, 77);
    cl::Lut table;
    std::copy(tb.begin(), tb.end(), table.begin());
    for (size_t n = 0; n <= 100; ++n) {
        std::vector<uint8_t> px = random_bytes(n, n + 500);
        if (n == 100)
            for (size_t i = 0; i < 100; ++i) px[i] = static_cast<uint8_t>(i * 37 % 256);
        std::vector<uint8_t> got = px;
        ops::color::lut_bytes(got.data(), n, table.data());
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(got[i], i < n / 32 * 32 ? table[px[i]] : px[i]) << n << " " << i;
    }
    // Every byte value through the kernel.
    Array<uint8_t> all = array_of<uint8_t>(1, 256, 1, [] {
        std::vector<uint8_t> v(256);
        for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
        return v;
    }());
    cl::lut_apply(all, table);
    EXPECT_EQ(elements(all), tb);
}

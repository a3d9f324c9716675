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
#include "buffer.h"
#include "ops/color.h"
#include "ops/simd.h"
#include "rng.h"

using namespace kelvo;
namespace cl = kelvo::ops::color;

namespace {

using kelvo::test::array_of;
using kelvo::test::elements;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// n pseudo-random bytes from one seed.
std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
    Rng rng = Rng::seed_from_u64(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng.next_u64() >> 56);
    return v;
}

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
        EXPECT_EQ(e.message(), "chunk size must be non-zero");
    }
    Array<uint8_t> strided = array_of<uint8_t>(2, 2, 1, {1, 2, 3, 4});
    strided.s0 = 1;
    strided.s1 = 2;  // a transposed view: not standard
    EXPECT_THROW((void)cl::to_gray_u8(strided, GrayMethod::Max, 1), Invariant);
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
        EXPECT_EQ(ops::simd::x86::gray_sum_rgb(px.data(), px.size()), want) << n << " pixels";
    }
}

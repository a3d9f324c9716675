// The normalisation kernel: list expansion, the arithmetic of each element
// type, and the equality of its plain build, AVX2 build and AVX2 routine.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "sample/buffer.h"
#include "array_fixtures.h"
#include "ops/normalize.h"
#include "ops/simd.h"
#include "transforms/apply.h"
#include "sample/value.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "simd_paths.h"

using namespace kelvo;
namespace nz = kelvo::ops::normalize;

namespace {

using kelvo::test::array_of;
using kelvo::test::buf_of;
using kelvo::test::elements;
using kelvo::test::simd_paths;
using kelvo::test::SimdPath;

bool same_bytes(const float* a, const float* b, size_t n) { return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0; }

const std::vector<double> kMean{0.485, 0.456, 0.406};
const std::vector<double> kStd{0.229, 0.224, 0.225};

}  // namespace

TEST(NormalizeKernel, PerChannelLengths) {
    struct Case {
        std::vector<double> values;
        size_t channels;
        bool ok;
        std::vector<double> expect;
    };
    const Case cases[] = {
        {{0.5}, 4, true, {0.5, 0.5, 0.5, 0.5}},  // one value broadcasts
        {{0.5}, 1, true, {0.5}},                 // one value, one channel: broadcast rule
        {{1, 2, 3}, 3, true, {1, 2, 3}},         // one per channel
        {{1, 2}, 3, false, {}},
        {{1, 2, 3, 4}, 3, false, {}},
    };
    for (const Case& k : cases) {
        auto r = nz::per_channel(k.values, k.channels, "mean");
        ASSERT_EQ(r.ok(), k.ok);
        if (k.ok) {
            EXPECT_EQ(r.value(), k.expect);
        }
    }
    auto r = nz::per_channel({1, 2}, 3, "std");
    EXPECT_EQ(r.error(), KelError::param("Normalize: std has 2 values but the image has 3 channels"));
}

TEST(NormalizeKernel, MeanIsCheckedBeforeStd) {
    const Array<uint8_t> img = array_of<uint8_t>(1, 1, 3, {1, 2, 3});
    auto r = nz::normalize(img, {0.1, 0.2}, {1, 2}, 255);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), KelError::param("Normalize: mean has 2 values but the image has 3 channels"));
    EXPECT_EQ(r.error().display(), "invalid parameter: Normalize: mean has 2 values but the image has 3 channels");
    auto s = nz::normalize(img, {0.1}, {1, 2}, 255);
    EXPECT_EQ(s.error(), KelError::param("Normalize: std has 2 values but the image has 3 channels"));
}

TEST(NormalizeKernel, F32StandardExample) {
    // mean 0.5, std 0.25, max 1: 1.0 -> 2.0, 0.0 -> -2.0 in every channel.
    const Array<float> img = array_of<float>(1, 2, 3, {1, 1, 1, 0, 0, 0});
    auto r = nz::normalize(img, {0.5}, {0.25}, 1.0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(elements(*r), (std::vector<float>{2, 2, 2, -2, -2, -2}));
    EXPECT_EQ(r->h, 1u);
    EXPECT_EQ(r->w, 2u);
    EXPECT_EQ(r->c, 3u);
}

TEST(NormalizeKernel, U8ThreeChannelsIsSinglePrecisionAffine) {
    std::vector<uint8_t> px(256 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i / 3);
    const Array<uint8_t> img = array_of<uint8_t>(16, 16, 3, px);
    auto r = nz::normalize(img, kMean, kStd, 255);
    ASSERT_TRUE(r.ok());
    const std::vector<float> got = elements(*r);
    for (size_t c = 0; c < 3; ++c) {
        const double inv = 1.0 / (kStd[c] * 255);
        const float scale = static_cast<float>(inv);
        const float bias = static_cast<float>(inv * -(kMean[c] * 255));
        EXPECT_EQ(got[c], bias) << "byte 0 gives the bias of channel " << c;
        for (size_t x = 0; x < 256; ++x) {
            const float p = static_cast<float>(x) * scale;
            EXPECT_EQ(got[x * 3 + c], p + bias) << "byte " << x << " channel " << c;
        }
    }
    // 255 maps to about (1 - 0.485) / 0.229.
    EXPECT_NEAR(got[255 * 3], (1 - 0.485) / 0.229, 1e-5);
}

TEST(NormalizeKernel, U8OtherChannelCountsRoundTheDoubleOnce) {
    // The same bytes in a 4-channel image: channels 0-2 take the double formula
    // rounded once (may differ in the last bit from the 3-channel path).
    std::vector<uint8_t> px(256 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i / 4);
    const Array<uint8_t> img = array_of<uint8_t>(1, 256, 4, px);
    const std::vector<double> mean{0.485, 0.456, 0.406, 0.5}, std{0.229, 0.224, 0.225, 0.3};
    auto r = nz::normalize(img, mean, std, 255);
    ASSERT_TRUE(r.ok());
    const std::vector<float> got = elements(*r);
    for (size_t x = 0; x < 256; ++x)
        for (size_t c = 0; c < 4; ++c) {
            const double m = mean[c] * 255, inv = 1.0 / (std[c] * 255);
            EXPECT_EQ(got[x * 4 + c], static_cast<float>((static_cast<double>(x) - m) * inv));
        }
    // A one-channel image with one value per list takes the broadcast rule.
    auto one = nz::normalize(array_of<uint8_t>(1, 2, 1, {0, 255}), {0.5}, {0.5}, 255);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(elements(*one), (std::vector<float>{-1, 1}));
}

TEST(NormalizeKernel, WideTypesUseDoublePrecision) {
    // i32 beyond 2^24 loses its low bits before the subtraction.
    auto i = nz::normalize(array_of<int32_t>(1, 1, 2, {16777217, -16777219}), {0.0}, {1.0}, 1.0);
    ASSERT_TRUE(i.ok());
    EXPECT_EQ(elements(*i), (std::vector<float>{16777216.0f, -16777220.0f}));
    // i32 with a mean: (f32(x) - m) * inv in double.
    auto j = nz::normalize(array_of<int32_t>(1, 1, 1, {16777217}), {16777216.0}, {1.0}, 1.0);
    EXPECT_EQ(elements(*j), (std::vector<float>{0.0f}));
    // u16 exactly, then (x - m) * inv rounded once.
    auto u = nz::normalize(array_of<uint16_t>(1, 1, 2, {65535, 3}), {0.5, 0.1}, {0.5, 0.3}, 65535);
    ASSERT_TRUE(u.ok());
    const double inv0 = 1.0 / (0.5 * 65535), inv1 = 1.0 / (0.3 * 65535);
    EXPECT_EQ(elements(*u), (std::vector<float>{static_cast<float>((65535 - 0.5 * 65535) * inv0),
                                              static_cast<float>((3 - 0.1 * 65535) * inv1)}));
}

TEST(NormalizeKernel, EmptyImageGivesEmptyF32Array) {
    for (auto [h, w] : {std::pair<size_t, size_t>{0, 5}, {4, 0}}) {
        auto r = nz::normalize(buffer::uninit<uint8_t>(h, w, 3), kMean, kStd, 255);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->h, h);
        EXPECT_EQ(r->w, w);
        EXPECT_EQ(r->c, 3u);
        EXPECT_EQ(r->len(), 0u);
    }
}

TEST(NormalizeKernel, PlainAndAvx2BuildsAndRoutineGiveTheSameBytes) {
    // 1 to 100 pixels (widths 1 to 50 on one row and on two): every remainder
    // of the 8- and 4-pixel groups, odd counts (3- and 9-byte tails) included.
    const double m[3] = {0.485 * 255, 0.456 * 255, 0.406 * 255};
    const double inv[3] = {1 / (0.229 * 255), 1 / (0.224 * 255), 1 / (0.225 * 255)};
    const nz::AffineRuns k = nz::affine_runs(m, inv);
    for (size_t pixels = 1; pixels <= 100; ++pixels) {
        const size_t n = pixels * 3;
        std::vector<uint8_t> src(n);
        for (size_t i = 0; i < n; ++i) src[i] = static_cast<uint8_t>((i * 97 + pixels * 13) & 0xff);
        // The formula written out here, against every build this processor runs.
        std::vector<float> ref(n);
        for (size_t i = 0; i < n; ++i) {
            const float p = static_cast<float>(src[i]) * k.scale[i % 12];
            ref[i] = p + k.bias[i % 12];
        }
        for (const SimdPath& path : simd_paths()) {
            ops::simd::testing::Override use(path.build, path.routines);
            const PixelVec<float> built = nz::affine_u8x12(src.data(), n, k);
            EXPECT_TRUE(same_bytes(ref.data(), built.data(), n)) << "pixels " << pixels << ", " << path.name;
        }
        const PixelVec<float> chosen = nz::affine_u8x12(src.data(), n, k);
        EXPECT_TRUE(same_bytes(ref.data(), chosen.data(), n)) << "pixels " << pixels;
        if (!ops::simd::avx2_available()) continue;
        // The routine alone: whole groups of 24 bytes, nothing after them.
        std::vector<float> direct(n, -7.0f);
        ops::normalize::affine_u8_rgb(src.data(), n, direct.data(), n, k.scale, k.bias);
        const size_t done = n / 24 * 24;
        EXPECT_TRUE(same_bytes(ref.data(), direct.data(), done)) << "pixels " << pixels;
        for (size_t i = done; i < n; ++i) EXPECT_EQ(direct[i], -7.0f) << "pixels " << pixels << " byte " << i;
    }
}

TEST(NormalizeKernel, RoutineStopsAtTheShorterLength) {
    if (!ops::simd::avx2_available()) GTEST_SKIP() << "no AVX2 routines here";
    const nz::AffineRuns k = nz::affine_runs(std::array<double, 3>{0, 0, 0}.data(), std::array<double, 3>{1, 1, 1}.data());
    std::vector<uint8_t> src(72, 9);
    std::vector<float> dst(50, -1.0f);  // room for two groups only
    ops::normalize::affine_u8_rgb(src.data(), src.size(), dst.data(), dst.size(), k.scale, k.bias);
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(dst[i], 9.0f);
    EXPECT_EQ(dst[48], -1.0f);
    EXPECT_EQ(dst[49], -1.0f);
}

// ---- per-image modes -----------------------------------------------------------------

namespace {

namespace tr = kelvo::transforms;

// The per-image modes on a buffer of any element type.
Array<float> per_image(const Buf& b, NormMode mode) {
    return b.visit([&]<class T>(const Array<T>& a) { return nz::normalize_per_image(a, mode); });
}

}  // namespace

TEST(NormalizePerImage, ConstantImages) {
    // Every mode maps a constant image to zeros; image_per_channel on a
    // constant f32 image (epsilon 0) too: a group without deviation gives 0,
    // not 0/0.
    const Buf u8 = buf_of<uint8_t>(2, 2, 3, std::vector<uint8_t>(12, 77));
    const Buf f32 = buf_of<float>(2, 2, 3, std::vector<float>(12, 0.1f));
    const Buf f32_1 = buf_of<float>(3, 1, 1, std::vector<float>(3, 0.7f));
    for (NormMode mode : {NormMode::Image, NormMode::ImagePerChannel, NormMode::MinMax, NormMode::MinMaxPerChannel})
        for (const Buf* b : {&u8, &f32, &f32_1}) {
            const Array<float> out = per_image(*b, mode);
            EXPECT_EQ(elements(out), std::vector<float>(b->h() * b->w() * b->c(), 0.0f))
                << "mode " << static_cast<int>(mode) << " dtype " << dtype_name(b->tag());
        }
}

TEST(NormalizePerImage, ImageModeClampsAtTwenty) {
    // 1000 pixels, one 255: mean 0.255, deviation about 8.06; the bright pixel
    // (about 31.6) clamps to 20.
    std::vector<uint8_t> px(1000, 0);
    px[123] = 255;
    const Array<float> out = nz::normalize_per_image(array_of<uint8_t>(10, 100, 1, px), NormMode::Image);
    const double mean = 0.255, sd = std::sqrt((255.0 * 255.0 / 1000) - mean * mean);
    EXPECT_NEAR(sd, 8.06, 0.01);
    EXPECT_EQ(elements(out)[123], 20.0f);
    EXPECT_FLOAT_EQ(elements(out)[0], static_cast<float>(-mean / (sd + 0.0001)));
}

TEST(NormalizePerImage, MinMaxModes) {
    // min_max: 10 -> 0 and 210 -> 1 exactly.
    const Array<float> a = nz::normalize_per_image(array_of<uint8_t>(1, 3, 1, {10, 110, 210}), NormMode::MinMax);
    EXPECT_EQ(elements(a), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    // min_max_per_channel, one channel: exactly as min_max.
    const Array<float> b =
        nz::normalize_per_image(array_of<uint8_t>(1, 3, 1, {10, 110, 210}), NormMode::MinMaxPerChannel);
    EXPECT_EQ(elements(b), elements(a));
    // Three channels: each divided by its own (hi - lo + 0.0001).
    const Array<float> c = nz::normalize_per_image(array_of<float>(1, 2, 3, {0, 10, 5, 1, 30, 5}),
                                                   NormMode::MinMaxPerChannel);
    EXPECT_EQ(elements(c), (std::vector<float>{0.0f, 0.0f, 0.0f, static_cast<float>(1 / 1.0001),
                                             static_cast<float>(20 / 20.0001), 0.0f}));
    EXPECT_LT(elements(c)[3], 1.0f);
}

TEST(NormalizePerImage, PerChannelGroupsAndNaN) {
    // image_per_channel: channel 0 holds a NaN and becomes NaN everywhere;
    // channel 1 is normalised by itself: values 1 and 3 -> -1 and 1.
    const Array<float> a =
        nz::normalize_per_image(array_of<float>(1, 2, 2, {NAN, 1, 5, 3}), NormMode::ImagePerChannel);
    const std::vector<float> v = elements(a);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[1], -1.0f);
    EXPECT_EQ(v[3], 1.0f);
    // min_max skips NaN values when it looks for the extremes.
    const Array<float> b = nz::normalize_per_image(array_of<float>(1, 3, 1, {NAN, 2, 4}), NormMode::MinMax);
    EXPECT_TRUE(std::isnan(elements(b)[0]));
    EXPECT_EQ(elements(b)[1], 0.0f);
    EXPECT_EQ(elements(b)[2], 1.0f);
    // i32 values are rounded to single precision first.
    const Array<float> c =
        nz::normalize_per_image(array_of<int32_t>(1, 2, 1, {16777217, 16777216}), NormMode::MinMax);
    EXPECT_EQ(elements(c), (std::vector<float>{0.0f, 0.0f}));
}

TEST(NormalizePerImage, GroupsAndEpsilonPerModeAndType) {
    // One 1x2 image with two channels, memory order [c0 p0, c1 p0, c0 p1, c1 p1]
    // = [1, 10, 3, 30]. Statistics worked out by hand:
    //   all four values: mean 11, squared deviations 100 + 64 + 1 + 361 = 526,
    //                    variance 131.5; min 1, max 30;
    //   channel 0 {1, 3}: mean 2, deviation 1; channel 1 {10, 30}: mean 20,
    //                    deviation 10.
    // image and min_max take one group over every channel; the per-channel
    // modes one group per channel. Epsilon is 0.0001 except for
    // image_per_channel on buffers other than u8 (0 there, u16 included).
    const double sd_all = std::sqrt(131.5);
    auto f = [](std::initializer_list<double> v) {
        std::vector<float> out;
        for (double d : v) out.push_back(static_cast<float>(d));
        return out;
    };
    struct Case {
        const char* why;
        NormMode mode;
        DType type;
        std::vector<float> expect;
    };
    const double e = 0.0001;
    const Case cases[] = {
        {"image, u8: one group, eps", NormMode::Image, DType::U8,
         f({-10 / (sd_all + e), -1 / (sd_all + e), -8 / (sd_all + e), 19 / (sd_all + e)})},
        {"image, f32: eps also for f32", NormMode::Image, DType::F32,
         f({-10 / (sd_all + e), -1 / (sd_all + e), -8 / (sd_all + e), 19 / (sd_all + e)})},
        {"image_per_channel, u8: per channel, eps", NormMode::ImagePerChannel, DType::U8,
         f({-1 / (1 + e), -10 / (10 + e), 1 / (1 + e), 10 / (10 + e)})},
        {"image_per_channel, f32: no eps", NormMode::ImagePerChannel, DType::F32, f({-1, -1, 1, 1})},
        {"image_per_channel, u16: no eps (not u8)", NormMode::ImagePerChannel, DType::U16, f({-1, -1, 1, 1})},
        {"min_max: one group, no eps", NormMode::MinMax, DType::U8, f({0, 9.0 / 29, 2.0 / 29, 1})},
        {"min_max_per_channel: per channel, eps", NormMode::MinMaxPerChannel, DType::F32,
         f({0, 0, 2 / (2 + e), 20 / (20 + e)})},
    };
    for (const Case& k : cases) {
        Buf b;
        switch (k.type) {
            case DType::U8: b = buf_of<uint8_t>(1, 2, 2, {1, 10, 3, 30}); break;
            case DType::U16: b = buf_of<uint16_t>(1, 2, 2, {1, 10, 3, 30}); break;
            case DType::F32: b = buf_of<float>(1, 2, 2, {1, 10, 3, 30}); break;
            default: FAIL();
        }
        const Array<float> out = per_image(b, k.mode);
        EXPECT_EQ(out.h, 1u);
        EXPECT_EQ(out.w, 2u);
        EXPECT_EQ(out.c, 2u);
        EXPECT_EQ(elements(out), k.expect) << k.why;
    }
}

// ---- the transform ---------------------------------------------------------------------

TEST(NormalizeTransform, ConvertsImageAndExtrasAndRecords) {
    Sample s;
    s.image = buf_of<uint8_t>(1, 2, 3, {0, 0, 0, 255, 255, 255});
    s.extra_images.push_back(buf_of<float>(1, 2, 1, {1, 3}));
    s.masks.push_back(buf_of<uint8_t>(1, 2, 1, {1, 2}));
    s.applied.emplace();
    Rng rng = Rng::seed_from_u64(1);
    const Rng start = rng;
    // Per-image mode: each buffer with its own statistics.
    tr::Normalize t{.normalization = NormMode::ImagePerChannel};
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    EXPECT_EQ(std::memcmp(start.s, rng.s, sizeof rng.s), 0) << "draws nothing";
    ASSERT_EQ(s.applied->size(), 1u);
    EXPECT_EQ((*s.applied)[0].name, "Normalize");
    EXPECT_EQ((*s.applied)[0].params, json::Value(json::Object{}));
    ASSERT_EQ(s.image.tag(), DType::F32);
    EXPECT_EQ(s.extra_images[0].tag(), DType::F32);
    EXPECT_EQ(elements(*s.extra_images[0].get<float>()), (std::vector<float>{-1, 1}));
    EXPECT_EQ(s.masks[0].tag(), DType::U8) << "masks are not touched";
    // Standard mode on u8: 255 -> about 2, 0 -> about -2, output f32.
    Sample u;
    u.image = buf_of<uint8_t>(1, 2, 3, {0, 0, 0, 255, 255, 255});
    tr::Normalize st{.mean = {0.5}, .std = {0.25}, .max_pixel_value = 255};
    ASSERT_TRUE(tr::apply(st, u, rng).ok());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(elements(*u.image.get<float>())[i], -2.0f, 1e-6);
        EXPECT_NEAR(elements(*u.image.get<float>())[3 + i], 2.0f, 1e-6);
    }
}

TEST(NormalizeTransform, FailingExtraImageLeavesEarlierBuffersConverted) {
    Sample s;
    s.image = buf_of<uint8_t>(1, 1, 2, {1, 2});
    s.extra_images.push_back(buf_of<uint8_t>(1, 1, 3, {1, 2, 3}));
    s.applied.emplace();
    Rng rng = Rng::seed_from_u64(1);
    const Status st = tr::apply(tr::Normalize{.mean = {0.1, 0.2}, .std = {0.5}}, s, rng);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), KelError::param("Normalize: mean has 2 values but the image has 3 channels"));
    EXPECT_EQ(s.image.tag(), DType::F32);
    EXPECT_EQ(s.extra_images[0].tag(), DType::U8);
    EXPECT_EQ(s.applied->size(), 1u) << "the record stays";
}

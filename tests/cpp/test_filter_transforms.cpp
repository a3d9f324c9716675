// GaussNoise, ToGray, GaussianBlur and CLAHE as transforms: draw counts,
// records, the buffers they change and their failures.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "transforms/apply.h"
#include "array_fixtures.h"
#include "sample/buffer.h"
#include "sample/value.h"
#include "ops/blur.h"
#include "ops/clahe.h"
#include "ops/convert.h"
#include "ops/noise.h"
#include "base/rng.h"
#include "sample/sample.h"

using namespace kelvo;
namespace tr = kelvo::transforms;
using kelvo::test::array_of;
using kelvo::test::buf_of;
using kelvo::test::draws_since;
using kelvo::test::elements;
using kelvo::test::ramp_values;

namespace {

// Pairs the image with an empty `applied` list; each transform appends its record there and
// params() reads it back.
Sample sample_of(Buf image) {
    Sample s;
    s.image = std::move(image);
    s.applied.emplace();
    return s;
}

// Returns the params of the newest record; it is only valid once a transform has appended one, as
// back() on an empty list is undefined.
const json::Value& params(const Sample& s) { return s.applied->back().params; }

}  // namespace

// ---- GaussNoise ---------------------------------------------------------------------

TEST(GaussNoiseTransform, ThreeDrawsAndTheSameNoiseForEveryBuffer) {
    // A 3 x 4 RGB u8 ramp, an identical copy and a float image at 0.5 all take noise from one
    // seed, and the mask must come back unchanged.
    Sample s = sample_of(buf_of<uint8_t>(3, 4, 3, ramp_values<uint8_t>(36, 7, 0, 251)));
    s.extra_images.push_back(buf_of<uint8_t>(3, 4, 3, ramp_values<uint8_t>(36, 7, 0, 251)));
    s.extra_images.push_back(buf_of<float>(3, 4, 3, std::vector<float>(36, 0.5f)));
    s.masks.push_back(buf_of<uint8_t>(3, 4, 1, std::vector<uint8_t>(12, 9)));
    const tr::GaussNoise t{.std_range = {0.1, 0.3}, .mean_range = {-0.05, 0.05}};
    Rng rng = Rng::seed_from_u64(21), ref = rng;
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    // Three outputs: sigma from std_range, then mean from mean_range, then one raw output that
    // seeds the noise.
    EXPECT_EQ(draws_since(ref, rng), 3u);
    const double sigma = ref.uniform(0.1, 0.3), mean = ref.uniform(-0.05, 0.05);
    const uint64_t seed = ref.next_u64();
    // The record stores mean and sigma as drawn, as fractions of the value range, not multiplied
    // by 255.
    EXPECT_EQ(params(s), json::Value(json::Object{{"mean", mean}, {"sigma", sigma}}));
    // u8: (x + n) + 0.5 truncated into 0..255, with mean and sigma times 255.
    Rng fresh = Rng::seed_from_u64(seed);
    std::vector<float> n(36);
    ops::noise::fill_normal(fresh, n, static_cast<float>(mean * 255), static_cast<float>(sigma * 255));
    const std::vector<uint8_t> in = ramp_values<uint8_t>(36, 7, 0, 251);
    std::vector<uint8_t> expect(36);
    for (size_t i = 0; i < 36; ++i) expect[i] = sat_cast<uint8_t>((static_cast<float>(in[i]) + n[i]) + 0.5f);
    EXPECT_EQ(elements<uint8_t>(s.image), expect);
    EXPECT_EQ(elements<uint8_t>(s.extra_images[0]), expect) << "same noise for the extra image";
    // f32: the same standard normal draws scaled by 1.
    Rng fresh_f = Rng::seed_from_u64(seed);
    std::vector<float> nf(36);
    ops::noise::fill_normal(fresh_f, nf, static_cast<float>(mean), static_cast<float>(sigma));
    std::vector<float> expect_f(36);
    // Float results are clamped to [0, 1].
    for (size_t i = 0; i < 36; ++i) expect_f[i] = clamp_keep_nan(0.5f + nf[i], 0.0f, 1.0f);
    EXPECT_EQ(elements<float>(s.extra_images[1]), expect_f);
    EXPECT_EQ(elements<uint8_t>(s.masks[0]), std::vector<uint8_t>(12, 9)) << "masks untouched";
}

// With per_channel off, the three channels of a pixel share one noise value, so equal inputs stay
// equal while neighbouring pixels differ.
TEST(GaussNoiseTransform, OneValuePerPixelWithoutPerChannel) {
    Sample s = sample_of(buf_of<float>(4, 4, 3, std::vector<float>(48, 0.5f)));
    Rng rng = Rng::seed_from_u64(5);
    ASSERT_TRUE(tr::apply(tr::GaussNoise{.std_range = {0.1, 0.1}, .per_channel = false}, s, rng).ok());
    const std::vector<float> v = elements<float>(s.image);
    for (size_t p = 0; p < 16; ++p) {
        EXPECT_EQ(v[p * 3], v[p * 3 + 1]);
        EXPECT_EQ(v[p * 3], v[p * 3 + 2]);
    }
    EXPECT_NE(v[0], v[3]);
    // On a one-channel image both settings agree.
    std::vector<std::vector<uint8_t>> results;
    // On one channel, a value per channel and a value per pixel are the same field, so equal seeds
    // give equal bytes.
    for (bool per_channel : {true, false}) {
        Sample g = sample_of(buf_of<uint8_t>(4, 4, 1, ramp_values<uint8_t>(16, 13, 0, 256)));
        Rng r = Rng::seed_from_u64(6);
        ASSERT_TRUE(tr::apply(tr::GaussNoise{.std_range = {0.2, 0.2}, .per_channel = per_channel}, g, r).ok());
        results.push_back(elements<uint8_t>(g.image));
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(GaussNoiseTransform, ZeroNoiseAndClamping) {
    // u8 with mean 0 and sigma 0: + 0.5 and truncation keep every byte.
    const std::vector<uint8_t> bytes = ramp_values<uint8_t>(27, 37, 0, 256);
    Sample s = sample_of(buf_of<uint8_t>(3, 3, 3, bytes));
    // f32 out of [0, 1] is clamped even then.
    s.extra_images.push_back(buf_of<float>(3, 3, 1, {-0.5f, 0.25f, 1.5f, 0, 0, 0, 1, 1, 1}));
    Rng rng = Rng::seed_from_u64(1);
    ASSERT_TRUE(tr::apply(tr::GaussNoise{.std_range = {0, 0}, .mean_range = {0, 0}}, s, rng).ok());
    EXPECT_EQ(elements<uint8_t>(s.image), bytes);
    // -0.5 clamps to 0 and 1.5 clamps to 1; in-range values pass through unchanged.
    EXPECT_EQ(elements<float>(s.extra_images[0]), (std::vector<float>{0, 0.25f, 1, 0, 0, 0, 1, 1, 1}));
}

TEST(GaussNoiseTransform, EveryBufferAddsTheNoiseMapOfItsOwnGenerator) {
    // Images larger than one run of the full-resolution field (2048 pixels),
    // with and without a value per channel, and coarse grids: each buffer gets
    // noise_map of a generator seeded with the third draw, paired with its
    // elements (one value per element for m = C, per pixel for m = 1).
    struct Case {
        size_t h, w, c;
        bool per_channel;
        double scale;
    };
    const Case cases[] = {
        {50, 61, 3, true, 1.0},   // 3050 pixels: a second, partial run
        {50, 61, 3, false, 1.0},  // one value per pixel across the run boundary
        {45, 50, 1, true, 1.0},   // 2250 values
        {64, 64, 3, true, 1.0},   // whole runs only
        {50, 61, 3, false, 0.3},  // a 15 x 18 grid, enlarged
        {37, 29, 3, true, 0.5},
    };
    for (const Case& k : cases) {
        // n elements in all, with m noise values per pixel: C when per_channel is on, 1 when it is
        // off.
        const size_t n = k.h * k.w * k.c, m = k.per_channel ? k.c : 1;
        const std::vector<uint8_t> bytes = ramp_values<uint8_t>(n, 37, 0, 256);
        const std::vector<float> unit = ramp_values<float>(n, 1, 0, 2);  // 0, 1, 0, 1, ...
        Sample s = sample_of(buf_of<uint8_t>(k.h, k.w, k.c, bytes));
        s.extra_images.push_back(buf_of<float>(k.h, k.w, k.c, unit));
        const tr::GaussNoise t{.std_range = {0.1, 0.3},
                               .mean_range = {-0.05, 0.05},
                               .per_channel = k.per_channel,
                               .noise_scale_factor = k.scale};
        Rng rng = Rng::seed_from_u64(17), ref = rng;
        ASSERT_TRUE(tr::apply(t, s, rng).ok());
        const double sigma = ref.uniform(0.1, 0.3), mean = ref.uniform(-0.05, 0.05);
        const uint64_t seed = ref.next_u64();
        // Two generators from one seed, one for each buffer, since each buffer uses its own copy
        // of the stream.
        Rng g8 = Rng::seed_from_u64(seed), gf = Rng::seed_from_u64(seed);
        // The u8 field has mean and sigma multiplied by 255; the float field uses them unscaled.
        // Apart from that, both come from the same draws.
        const PixelVec<float> n8 = ops::noise::noise_map(g8, k.h, k.w, m, static_cast<float>(mean * 255),
                                                         static_cast<float>(sigma * 255), k.scale);
        const PixelVec<float> nf =
            ops::noise::noise_map(gf, k.h, k.w, m, static_cast<float>(mean), static_cast<float>(sigma), k.scale);
        std::vector<uint8_t> want8(n);
        std::vector<float> wantf(n);
        for (size_t i = 0; i < n; ++i) {
            // Maps element i to its noise value: i itself with one value per channel, otherwise
            // pixel i / C, so i = 7 with C = 3 reads pixel 2.
            const size_t j = m == k.c ? i : i / k.c;
            // Adds the noise and 0.5, clamps to 0..255, then casts; for example 100 + 2.4 + 0.5 =
            // 102.9 gives 102.
            want8[i] = sat_cast<uint8_t>(clamp_keep_nan((static_cast<float>(bytes[i]) + n8[j]) + 0.5f, 0.0f, 255.0f));
            wantf[i] = clamp_keep_nan(unit[i] + nf[j], 0.0f, 1.0f);
        }
        EXPECT_EQ(elements<uint8_t>(s.image), want8) << k.h << "x" << k.w << "x" << k.c << " scale " << k.scale;
        EXPECT_EQ(elements<float>(s.extra_images[0]), wantf) << k.h << "x" << k.w << "x" << k.c << " scale " << k.scale;
    }
}

TEST(GaussNoiseTransform, WideTypesFailAfterTheRecord) {
    for (const char* name : {"uint16", "int32"}) {
        // The first letter of the name picks the element type.
        Sample s = sample_of(name[0] == 'u' ? buf_of<uint16_t>(1, 1, 1, {3}) : buf_of<int32_t>(1, 1, 1, {3}));
        Rng rng = Rng::seed_from_u64(1);
        const Status st = tr::apply(tr::GaussNoise{}, s, rng);
        // Both wide types fail with an input error naming the dtype, and the size check below
        // shows the record was appended before the failure.
        EXPECT_EQ(st.error(), KelError::input(std::string("GaussNoise: unsupported image dtype ") + name));
        EXPECT_EQ(s.applied->size(), 1u);
    }
}

// ---- ToGray --------------------------------------------------------------------------

TEST(ToGrayTransform, CheckOrder) {
    using GM = GrayMethod;
    struct Case {
        Buf buf;
        uint64_t n;
        GM method;
        std::string error;  // empty: success
        const char* why;
    };
    // 3e9 output channels push a 1 x 1 result past the element limit quoted in the expected
    // message.
    const uint64_t huge = 3000000000ULL;
    const std::string over = "ToGray would be 1x1x3000000000, over kelvo's size limit (1048576 px per side, "
                             "2147483647 elements)";
    // Each case proves one step of a fixed check order. One channel in and one out checks nothing;
    // otherwise the method's channel need comes first, then the output size, then the dtype. So a
    // one-channel uint16 image asked for 3 channels fails only on dtype.
    Case cases[] = {
        {buf_of<int32_t>(1, 1, 1, {5}), 1, GM::Max, "", "1 -> 1 channel: untouched, no type or size check"},
        {buf_of<int32_t>(1, 1, 2, {5, 6}), huge, GM::WeightedAverage, "ToGray: weighted_average needs 3 channels, got 2",
         "the channel check comes first"},
        {buf_of<int32_t>(1, 1, 3, {5, 6, 7}), huge, GM::Average, over, "then the size"},
        {buf_of<int32_t>(1, 1, 3, {5, 6, 7}), 3, GM::Average, "ToGray: unsupported image dtype int32", "then the type"},
        {buf_of<uint16_t>(1, 1, 1, {5}), 3, GM::Max, "ToGray: unsupported image dtype uint16", ""},
        {buf_of<uint8_t>(1, 1, 2, {5, 6}), 3, GM::Average, "", "other methods take 2 channels"},
        {buf_of<uint8_t>(1, 1, 1, {5}), 3, GM::WeightedAverage, "", "1 channel never fails"},
    };
    for (Case& k : cases) {
        Sample s = sample_of(std::move(k.buf));
        Rng rng = Rng::seed_from_u64(1), start = rng;
        const Status st = tr::apply(tr::ToGray{.num_output_channels = k.n, .method = k.method}, s, rng);
        if (k.error.empty()) {
            EXPECT_TRUE(st.ok()) << k.why;
        } else {
            EXPECT_EQ(st.error(), KelError::input(k.error)) << k.why;
        }
        // ToGray spends no randomness and records empty params, even when it fails.
        EXPECT_EQ(draws_since(start, rng), 0u);
        EXPECT_EQ(params(s), json::Value(json::Object{}));
    }
}

TEST(ToGrayTransform, ImageAndExtraImages) {
    // 1 -> 3 channels copies the channel, whatever the method; RGB takes the luma.
    Sample s = sample_of(buf_of<uint8_t>(1, 2, 1, {10, 200}));
    s.extra_images.push_back(buf_of<float>(1, 2, 3, {1, 0, 0, 0, 1, 0}));
    Rng rng = Rng::seed_from_u64(1);
    ASSERT_TRUE(tr::apply(tr::ToGray{.num_output_channels = 3}, s, rng).ok());
    // With the method left at its default, 1 -> 3 copies each value into the three channels.
    EXPECT_EQ(elements<uint8_t>(s.image), (std::vector<uint8_t>{10, 10, 10, 200, 200, 200}));
    ASSERT_EQ(s.extra_images[0].c(), 3u);
    // Pure red and pure green become their luma weights 0.299 and 0.587, repeated across the 3
    // channels.
    EXPECT_EQ(elements<float>(s.extra_images[0]),
              (std::vector<float>{0.299f, 0.299f, 0.299f, 0.587f, 0.587f, 0.587f}));
}

// ---- GaussianBlur --------------------------------------------------------------------

TEST(GaussianBlurTransform, DrawsAndRecordedSizes) {
    struct Case {
        uint64_t lo, hi;
        double sigma;
        size_t h, w;
        size_t draws;
        uint64_t ksize;
    };
    // Each case gives the blur_limit lo..hi, sigma, image h x w, expected draws and recorded
    // kernel size. A 0..0 limit takes the size from sigma and skips the size draw; the 2 x 2 image
    // caps sizes at 5, the 19 x 19 image at 39, and the 4 x 3 image keeps the derived 7.
    const Case cases[] = {
        {3, 3, 1.0, 6, 6, 2, 3},    // one draw for the size, one for sigma
        {0, 0, 1.0, 4, 3, 1, 7},    // size from sigma: only the sigma draw
        {0, 0, 1.0, 2, 2, 1, 5},    // derived 7 > 2 * 2: capped to 5
        {9, 9, 1.0, 2, 2, 2, 5},    // capped to 2 * 2 + 1
        {0, 2, 0.5, 8, 8, 2, 3},    // lo and hi below 3 give 3
        {39, 39, 75, 19, 19, 2, 39},  // fits the cap: the 8-bit float path
        {0, 0, 75, 19, 19, 1, 39},    // derived 525 taps capped to 39: the float path too
    };
    for (const Case& k : cases) {
        // The same ramp is rebuilt below and blurred by hand with a kernel of the recorded size
        // and sigma.
        Sample s = sample_of(buf_of<uint8_t>(k.h, k.w, 1, ramp_values<uint8_t>(k.h * k.w, 17, 0, 256)));
        Rng rng = Rng::seed_from_u64(4), start = rng;
        const tr::GaussianBlur t{.blur_limit = {k.lo, k.hi}, .sigma_limit = {k.sigma, k.sigma}};
        ASSERT_TRUE(tr::apply(t, s, rng).ok());
        // Sigma is drawn even when its range holds a single value; the size draw happens only when
        // the limit is not 0..0.
        EXPECT_EQ(draws_since(start, rng), k.draws) << k.lo << ".." << k.hi;
        EXPECT_EQ(params(s), json::Value(json::Object{{"ksize", k.ksize}, {"sigma", k.sigma}})) << k.lo << ".." << k.hi;
        const Array<uint8_t> img = array_of<uint8_t>(k.h, k.w, 1, ramp_values<uint8_t>(k.h * k.w, 17, 0, 256));
        EXPECT_EQ(elements<uint8_t>(s.image),
                  elements(ops::blur::gaussian_blur_u8(img, ops::blur::gaussian_kernel_1d(k.ksize, k.sigma))));
    }
}

TEST(GaussianBlurTransform, OddSizesInTheRangeAreEquallyDrawn) {
    // blur_limit (4, 6): sizes 5 and 7.
    std::set<uint64_t> seen;
    // Counting 5s over 200 seeds checks that both odd sizes come up at close to even odds.
    size_t fives = 0;
    for (uint64_t seed = 0; seed < 200; ++seed) {
        Sample s = sample_of(buf_of<uint8_t>(8, 8, 1, std::vector<uint8_t>(64, 1)));
        Rng rng = Rng::seed_from_u64(seed);
        ASSERT_TRUE(tr::apply(tr::GaussianBlur{.blur_limit = {4, 6}, .sigma_limit = {1, 2}}, s, rng).ok());
        // Reads ksize back out of the record's JSON variants.
        const uint64_t k = std::get<uint64_t>(std::get<json::Object>(params(s).v).at("ksize").v);
        seen.insert(k);
        fives += k == 5;
    }
    EXPECT_EQ(seen, (std::set<uint64_t>{5, 7}));
    // 60..140 out of 200 is a wide band around the expected 100.
    EXPECT_GT(fives, 60u);
    EXPECT_LT(fives, 140u);
}

TEST(GaussianBlurTransform, OneKernelForEveryImageNoMasks) {
    Sample s = sample_of(buf_of<uint8_t>(5, 6, 3, ramp_values<uint8_t>(90, 29, 0, 256)));
    s.extra_images.push_back(buf_of<float>(5, 6, 1, std::vector<float>(30, 0.25f)));
    // A single bright element at index 7 gives the float blur something to spread.
    s.extra_images.back().get<float>()->data[7] = 1.0f;
    s.masks.push_back(buf_of<uint8_t>(5, 6, 1, ramp_values<uint8_t>(30, 50, 0, 256)));
    Rng rng = Rng::seed_from_u64(2);
    ASSERT_TRUE(tr::apply(tr::GaussianBlur{.blur_limit = {5, 5}, .sigma_limit = {1.5, 1.5}}, s, rng).ok());
    // Both images use the one kernel: u8 goes through gaussian_blur_u8 and float through
    // gaussian_blur.
    const std::vector<float> k = ops::blur::gaussian_kernel_1d(5, 1.5);
    EXPECT_EQ(elements<uint8_t>(s.image),
              elements(ops::blur::gaussian_blur_u8(array_of<uint8_t>(5, 6, 3, ramp_values<uint8_t>(90, 29, 0, 256)), k)));
    std::vector<float> f(30, 0.25f);
    f[7] = 1.0f;
    EXPECT_EQ(elements<float>(s.extra_images[0]), elements(ops::blur::gaussian_blur(array_of<float>(5, 6, 1, f), k)));
    // The mask is not blurred.
    EXPECT_EQ(elements<uint8_t>(s.masks[0]), ramp_values<uint8_t>(30, 50, 0, 256));
}

// ---- CLAHE -----------------------------------------------------------------------------

TEST(ClaheTransform, GridOrderRecordAndRoundTrip) {
    // tile_grid_size is (across, down): a 2 x 4 grid differs from 4 x 2 here.
    std::vector<uint8_t> bytes = ramp_values<uint8_t>(12 * 16, 45, 0, 256);
    Sample s = sample_of(buf_of<uint8_t>(12, 16, 1, bytes));
    std::vector<float> unit(12 * 16 * 3);
    // (i * 37) mod 101, over 100, gives float values from 0 to 1 in steps of 0.01.
    for (size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<float>((i * 37) % 101) / 100.0f;
    s.extra_images.push_back(buf_of<float>(12, 16, 3, unit));
    Rng rng = Rng::seed_from_u64(12), ref = rng;
    ASSERT_TRUE(tr::apply(tr::CLAHE{.clip_limit = {1, 4}, .tile_grid_size = {2, 4}}, s, rng).ok());
    // A single draw: the clip limit.
    EXPECT_EQ(draws_since(ref, rng), 1u);
    const double clip = ref.uniform(1, 4);
    EXPECT_EQ(params(s), json::Value(json::Object{{"clip_limit", clip}}));
    const Array<uint8_t> img = array_of<uint8_t>(12, 16, 1, bytes);
    EXPECT_EQ(elements<uint8_t>(s.image), elements(ops::clahe::clahe_u8(img, 2, 4, clip)));
    // On this image the two grid orders give different bytes, so the check above can tell (2, 4)
    // from (4, 2).
    EXPECT_NE(elements(ops::clahe::clahe_u8(img, 2, 4, clip)), elements(ops::clahe::clahe_u8(img, 4, 2, clip)));
    // f32 through the u8 round trip: quantised to multiples of 1/255.
    const Array<uint8_t> q = ops::convert::u8_from_unit_f32(array_of<float>(12, 16, 3, unit));
    EXPECT_EQ(elements<float>(s.extra_images[0]),
              elements(ops::convert::unit_f32_from_u8(ops::clahe::clahe_u8(q, 2, 4, clip))));
}

TEST(ClaheTransform, ChannelCountsAndTypes) {
    struct Case {
        Buf buf;
        std::string error;
    };
    // The main image is valid u8 and each bad buffer is the extra image, so every error comes from
    // the second buffer.
    Case cases[] = {
        {buf_of<uint8_t>(2, 2, 4, std::vector<uint8_t>(16, 3)), "CLAHE expects 1- or 3-channel images, got 4 channels"},
        {buf_of<float>(2, 2, 2, std::vector<float>(8, 0.5f)), "CLAHE expects 1- or 3-channel images, got 2 channels"},
        {buf_of<uint16_t>(2, 2, 1, std::vector<uint16_t>(4, 3)), "unsupported image dtype uint16"},
        {buf_of<int32_t>(2, 2, 3, std::vector<int32_t>(12, 3)), "unsupported image dtype int32"},
    };
    for (Case& k : cases) {
        Sample s = sample_of(buf_of<uint8_t>(2, 2, 1, {1, 2, 3, 4}));
        s.extra_images.push_back(std::move(k.buf));
        Rng rng = Rng::seed_from_u64(1);
        const Status st = tr::apply(tr::CLAHE{}, s, rng);
        EXPECT_EQ(st.error(), KelError::input(k.error));
        // By the time the extra image fails, the record is already in place.
        EXPECT_EQ(s.applied->size(), 1u);
        EXPECT_NE(elements<uint8_t>(s.image), (std::vector<uint8_t>{1, 2, 3, 4})) << "the image before it changed";
    }
}

// The resizing transforms: their draws, records, sizes and what they do to
// the buffers, boxes and keypoints of a sample.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transforms/apply.h"
#include "sample/buffer.h"
#include "geo/geo.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "ops/resize.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/tree.h"
#include "transform_fixtures.h"

using namespace kelvo;
namespace tr = kelvo::transforms;

namespace {

using test::byte_ramp;
using test::advanced;
using test::same_state;
using test::sample_of;

// Builds a JSON object from name and unsigned pairs, for comparing the params recorded in applied.
json::Value obj(std::initializer_list<std::pair<const char*, uint64_t>> kv) {
    json::Object o;
    for (const auto& [k, v] : kv) o[k] = json::Value(v);
    return json::Value(std::move(o));
}

}  // namespace

TEST(ResizeTransforms, MaxSizeRounding) {
    struct Case {
        bool longest;
        size_t h, w;
        std::vector<uint64_t> max_size;
        uint64_t want_h, want_w;
    } cases[] = {
        {true, 300, 200, {150}, 150, 100},  // longest side to 150
        {false, 5, 2, {1}, 2, 1},           // 2.5 rounds to the even 2
        {false, 300, 200, {100}, 150, 100},
        {true, 3, 1000, {10}, 1, 10},       // 0.03 rounds to 0, kept at 1
        {true, 7, 9, {9}, 7, 9},            // same size: a plain copy
    };
    for (const auto& c : cases) {
        // The test assumes the starting image is byte_ramp(h, w, 3), which it compares against
        // below.
        Sample s = sample_of(c.h, c.w);
        const auto before = s.image.get<uint8_t>()->data.size();
        Rng rng = Rng::seed_from_u64(1);
        const Rng start = rng;
        // The cases show the scale and rounding. With Longest on 300x200 to 150, the factor is
        // 0.5, giving 150x100. With Smallest on 5x2 to 1, the height is 2.5, which rounds
        // half-even to 2. With Longest on 3x1000 to 10, the height is 0.03, which rounds to 0 and
        // is raised to 1.
        Status st = c.longest ? tr::apply(tr::LongestMaxSize{.max_size = c.max_size}, s, rng)
                              : tr::apply(tr::SmallestMaxSize{.max_size = c.max_size}, s, rng);
        ASSERT_TRUE(st.ok());
        EXPECT_EQ(s.image.h(), c.want_h);
        EXPECT_EQ(s.image.w(), c.want_w);
        ASSERT_EQ(s.applied->size(), 1u);
        EXPECT_EQ((*s.applied)[0].name, c.longest ? "LongestMaxSize" : "SmallestMaxSize");
        EXPECT_EQ((*s.applied)[0].params, obj({{"height", c.want_h}, {"width", c.want_w}}));
        EXPECT_TRUE(same_state(rng, start)) << "one candidate draws nothing";
        if (c.want_h == c.h && c.want_w == c.w) {
            const auto orig = byte_ramp(c.h, c.w, 3);
            // When the size is unchanged, the bytes must equal the starting ramp.
            EXPECT_EQ(std::memcmp(s.image.get<uint8_t>()->data.data(), orig.data.data(), before), 0);
        }
    }
}

TEST(ResizeTransforms, MaxSizeWithSeveralCandidatesDrawsOnce) {
    const std::vector<uint64_t> sizes{4, 8, 16, 32, 64};
    for (uint64_t seed = 0; seed < 20; ++seed) {
        Sample s = sample_of(10, 20);
        Rng rng = Rng::seed_from_u64(seed);
        Rng twin = rng;
        // The twin makes the same draw to learn which of the five candidates the transform picks.
        const uint64_t want = sizes[static_cast<size_t>(twin.int_inclusive(0, 4))];
        ASSERT_TRUE(tr::apply(tr::LongestMaxSize{.max_size = sizes}, s, rng).ok());
        EXPECT_EQ(s.image.w(), want);
        // The source is 10x20, so the longer side is the width. It becomes the candidate, and the
        // height becomes half of it.
        EXPECT_EQ(s.image.h(), want / 2);
        // Exactly one draw: the transform's Rng ends where the twin's does.
        EXPECT_TRUE(same_state(rng, twin));
    }
}

TEST(ResizeTransforms, RandomResizedCropFallbacks) {
    struct Case {
        size_t h, w;
        tr::Range scale, ratio;
        uint64_t x0, y0, x1, y1;
    } cases[] = {
        {4, 6, {1, 1}, {1, 1}, 1, 0, 5, 4},   // 5x5 never fits: q > ratio.hi, centred 4x4
        {10, 2, {1, 1}, {1, 1}, 0, 4, 2, 6},  // q < ratio.lo: w = W, h = round(W / ratio.lo)
        {3, 3, {1, 1}, {2, 2}, 0, 0, 3, 2},   // q < ratio.lo: h = round(1.5) = 2, y0 = floor(1/2)
        {2, 2, {4, 4}, {1, 1}, 0, 0, 2, 2},   // within the ratio range: the whole image
    };
    for (const auto& c : cases) {
        Sample s = sample_of(c.h, c.w);
        Rng rng = Rng::seed_from_u64(3);
        const Rng start = rng;
        // The requested scale and ratio ranges are chosen so that no attempt fits. The crop is
        // then resized to 3x5 whatever rectangle is chosen.
        tr::RandomResizedCrop t{.height = 3, .width = 5, .scale = c.scale, .ratio = c.ratio};
        ASSERT_TRUE(tr::apply(t, s, rng).ok());
        // For the first case, the 4x6 image has W/H = 1.5 above ratio.hi = 1. The crop is 4x4,
        // centred at x0 = (6 - 4)/2 = 1. The last case, scale 4, can never fit in the image, and
        // W/H = 1 lies within the ratio range, so the whole image is taken.
        EXPECT_EQ((*s.applied)[0].params, obj({{"x_max", c.x1}, {"x_min", c.x0}, {"y_max", c.y1}, {"y_min", c.y0}}))
            << c.h << "x" << c.w;
        EXPECT_TRUE(same_state(rng, advanced(start, 20))) << "ten attempts of two draws, then none";
        EXPECT_EQ(s.image.h(), 3u);
        EXPECT_EQ(s.image.w(), 5u);
    }
}

TEST(ResizeTransforms, RandomResizedCropAcceptedAttempt) {
    // scale 1/4 and ratio 1 on 8x8: the first attempt gives a 4x4 crop, then y0 and x0.
    Sample s = sample_of(8, 8, 1);
    Rng rng = Rng::seed_from_u64(17);
    // Skips the attempt's two draws. Both have equal bounds, so the accepted crop is 4x4.
    Rng twin = advanced(rng, 2);
    // y0 and x0 are drawn in 0..8-4, in that order, after the crop size.
    const uint64_t y0 = static_cast<uint64_t>(twin.int_inclusive(0, 4));
    const uint64_t x0 = static_cast<uint64_t>(twin.int_inclusive(0, 4));
    tr::RandomResizedCrop t{.height = 4, .width = 4, .scale = {0.25, 0.25}, .ratio = {1, 1}};
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    EXPECT_EQ((*s.applied)[0].params, obj({{"x_max", x0 + 4}, {"x_min", x0}, {"y_max", y0 + 4}, {"y_min", y0}}));
    EXPECT_TRUE(same_state(rng, twin));
    // Same size as the crop: the pixels are the rectangle's, unchanged.
    const auto src = byte_ramp(8, 8, 1);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) EXPECT_EQ(s.image.get<uint8_t>()->at(i, j, 0), src.at(y0 + i, x0 + j, 0));
}

TEST(ResizeTransforms, ResizeMovesEveryTarget) {
    Sample s = sample_of(4, 6, 3);
    s.extra_images.push_back(Buf(byte_ramp(4, 6, 1)));
    s.masks.push_back(Buf(byte_ramp(4, 6, 1)));
    // The box runs from x 1 to 3 and y 1 to 2. Scaling by 12/6 and 8/4 gives 2, 2, 6, 4, as
    // checked below.
    s.bboxes.push_back(BBox{1, 1, 3, 2, 1.0, 0});
    s.keypoints.push_back(Keypoint{3, 2, 0.5, 1.0, 0});
    Rng rng = Rng::seed_from_u64(0);
    const Rng start = rng;
    // The image and extra images use Linear, and masks use Nearest, as the expected arrays below
    // show.
    tr::Resize t{.height = 8, .width = 12, .interpolation = Interp::Linear, .mask_interpolation = Interp::Nearest};
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    EXPECT_TRUE(same_state(rng, start));
    EXPECT_EQ((*s.applied)[0].name, "Resize");
    EXPECT_EQ((*s.applied)[0].params, obj({{"height", 8}, {"width", 12}}));
    const auto img = byte_ramp(4, 6, 3);
    const auto one = byte_ramp(4, 6, 1);
    auto as_vec = [](const Buf& b) {
        auto sp = buffer::as_std_slice(*b.get<uint8_t>());
        return std::vector<uint8_t>(sp.begin(), sp.end());
    };
    auto vec_of = [](const Array<uint8_t>& a) { return std::vector<uint8_t>(a.data.begin(), a.data.end()); };
    // Each buffer must equal a direct resize_u8 of the whole 6x4 source to 12x8 with its own
    // interpolation.
    EXPECT_EQ(as_vec(s.image), vec_of(ops::resize::resize_u8(img, 0, 0, 6, 4, 8, 12, Interp::Linear)));
    EXPECT_EQ(as_vec(s.extra_images[0]), vec_of(ops::resize::resize_u8(one, 0, 0, 6, 4, 8, 12, Interp::Linear)));
    EXPECT_EQ(as_vec(s.masks[0]), vec_of(ops::resize::resize_u8(one, 0, 0, 6, 4, 8, 12, Interp::Nearest)));
    ASSERT_EQ(s.bboxes.size(), 1u);
    EXPECT_DOUBLE_EQ(s.bboxes[0].x_min, 2);
    EXPECT_DOUBLE_EQ(s.bboxes[0].y_min, 2);
    EXPECT_DOUBLE_EQ(s.bboxes[0].x_max, 6);
    EXPECT_DOUBLE_EQ(s.bboxes[0].y_max, 4);
    ASSERT_EQ(s.keypoints.size(), 1u);
    EXPECT_DOUBLE_EQ(s.keypoints[0].x, 6);
    EXPECT_DOUBLE_EQ(s.keypoints[0].y, 4);
}

TEST(ResizeTransforms, EmptyOutputFailsAfterRecording) {
    Sample s = sample_of(4, 6);
    Rng rng = Rng::seed_from_u64(0);
    // A zero height is refused.
    const Status st = tr::apply(tr::Resize{.height = 0, .width = 5}, s, rng);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "invalid input: transform would produce an empty 0x5 image");
    // The record is appended before the failure, but the image keeps its 4 rows.
    EXPECT_EQ(s.applied->size(), 1u);
    EXPECT_EQ(s.image.h(), 4u);
}

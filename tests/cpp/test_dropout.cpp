// CoarseDropout: hole drawing, hole filling for every fill kind, and the
// handling of boxes and keypoints under the holes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sample/buffer.h"
#include "array_fixtures.h"
#include "base/rng.h"
#include "ops/dropout.h"
#include "transforms/tree.h"
#include "transforms/apply.h"
#include "sample/value.h"
#include "sample/sample.h"
#include "transforms/pixel.h"

using namespace kelvo;
using namespace kelvo::transforms;
namespace dr = kelvo::ops::dropout;

namespace {

using kelvo::test::array_of;
using kelvo::test::buf_of;
using kelvo::test::elements;

// Raw outputs a generator has spent since `start`, found by replaying.
size_t draws_since(Rng start, const Rng& now) {
    // Steps the copy one output at a time until its whole state equals `now`, so the result counts
    // raw 64-bit outputs whatever calls spent them; the cap ends the search when `now` cannot be
    // reached from `start`, which returns SIZE_MAX and fails any count check.
    for (size_t k = 0; k < 100000; ++k) {
        if (std::memcmp(start.s, now.s, sizeof start.s) == 0) return k;
        start.next_u64();
    }
    return SIZE_MAX;
}

// Sets only the hole count, hole height and hole width ranges; fill, mask, box and keypoint
// handling keep whatever CoarseDropout defaults to.
CoarseDropout dropout(CountRange holes, Range hh, Range ww) {
    CoarseDropout t;
    t.num_holes_range = holes;
    t.hole_height_range = hh;
    t.hole_width_range = ww;
    return t;
}

}  // namespace

TEST(DropoutHoles, DrawRulesAndCounts) {
    struct Case {
        const char* why;
        CoarseDropout t;
        uint64_t H, W;
        // expectations on every hole
        uint64_t min_h, max_h, min_w, max_w;
        bool x_at_0, y_at_0;
    };
    // Each case gives a count range, a height range, a width range and an image H x W, then bounds
    // that every hole must meet. In the fraction case, heights 0.5..0.9 of H = 20 give 10..18
    // rows, while widths 5..10 times W = 30 run past W and stop at 30 columns, so the only start
    // left is x = 0. Pixel heights 40..50 on H = 30 likewise leave y = 0. A pixel height range
    // with a fractional width range gives zero-width holes.
    const Case cases[] = {
        {"no holes", dropout({0, 0}, {1, 5}, {1, 5}), 20, 30, 0, 0, 0, 0, false, false},
        {"(1, 1) is pixel mode: one-pixel holes", dropout({3, 3}, {1, 1}, {1, 1}), 20, 30, 1, 1, 1, 1, false, false},
        {"fraction mode for both: widths 5..10 x W limited to W", dropout({4, 4}, {0.5, 0.9}, {5, 10}), 20, 30, 10, 18,
         30, 30, true, false},
        {"pixel heights beyond the image: 40 limited to 30", dropout({2, 2}, {40, 50}, {2, 2}), 30, 10, 30, 30, 2, 2,
         false, true},
        {"pixel mode with fractional widths: empty holes", dropout({3, 3}, {2, 4}, {0.2, 0.4}), 20, 30, 2, 4, 0, 0,
         false, false},
    };
    for (const Case& k : cases) {
        Rng rng = Rng::seed_from_u64(99);
        const Rng start = rng;
        const std::vector<Hole> holes = sample_holes(k.t, k.H, k.W, rng);
        // Every case has lo equal to hi, so exactly lo holes come back.
        ASSERT_EQ(holes.size(), k.t.num_holes_range.lo) << k.why;
        // One draw for the count plus four per hole, counting the empty holes of the last case
        // too: 3 holes spend 13 outputs.
        EXPECT_EQ(draws_since(start, rng), 1 + 4 * holes.size()) << k.why;
        for (const Hole& h : holes) {
            EXPECT_GE(h.y2 - h.y1, k.min_h) << k.why;
            EXPECT_LE(h.y2 - h.y1, k.max_h) << k.why;
            EXPECT_GE(h.x2 - h.x1, k.min_w) << k.why;
            EXPECT_LE(h.x2 - h.x1, k.max_w) << k.why;
            EXPECT_LE(h.x2, k.W) << k.why;
            EXPECT_LE(h.y2, k.H) << k.why;
            // A hole as wide as the image fits only at x1 = 0; the same holds for y1 when a hole
            // is as tall as the image.
            if (k.x_at_0) {
                EXPECT_EQ(h.x1, 0u) << k.why;
            }
            if (k.y_at_0) {
                EXPECT_EQ(h.y1, 0u) << k.why;
            }
        }
    }
}

TEST(DropoutHoles, HoleIsHeightWidthTopLeftInThatOrder) {
    const CoarseDropout t = dropout({1, 1}, {2, 5}, {3, 6});
    // `ref` replays the same seed by hand, which pins down the order of draws inside sample_holes.
    Rng rng = Rng::seed_from_u64(5), ref = rng;
    const std::vector<Hole> holes = sample_holes(t, 10, 12, rng);
    ASSERT_EQ(holes.size(), 1u);
    // The count draw spends an output even though its range holds a single value.
    EXPECT_EQ(ref.int_inclusive(1, 1), 1);
    const int64_t h = ref.int_inclusive(2, 5), w = ref.int_inclusive(3, 6);
    // The top-left range ends at the image size minus the hole size, so y2 <= 10 and x2 <= 12 hold
    // with no further limiting.
    const int64_t y = ref.int_inclusive(0, 10 - h), x = ref.int_inclusive(0, 12 - w);
    // Hole fields run x1, y1, x2, y2 and are half-open, so the drawn height is y2 - y1.
    EXPECT_EQ(holes[0], (Hole{uint64_t(x), uint64_t(y), uint64_t(x + w), uint64_t(y + h)}));
}

TEST(DropoutFillHoles, ConstantValuesPerElementType) {
    const std::vector<Hole> one{{1, 0, 2, 1}};  // the second pixel of the first row
    Rng rng = Rng::seed_from_u64(1);
    // One generator serves every fill below; the check at the end shows that none of them spent an
    // output.
    const Rng start = rng;
    {
        Array<uint8_t> b = array_of<uint8_t>(1, 3, 3, std::vector<uint8_t>(9, 7));
        dr::fill_holes(b, one, dr::FillMode::Values, {10, 20}, rng);  // last value repeats
        // Pixel 1 gets channels 10, 20, 20, because the second value is reused for the third
        // channel.
        EXPECT_EQ(elements<uint8_t>(b), (std::vector<uint8_t>{7, 7, 7, 10, 20, 20, 7, 7, 7}));
    }
    struct U8Case {
        double fill;
        uint8_t expect;
    };
    // Fill values reach uint8 by saturation and rounding: 300 becomes 255, -5 becomes 0, 0.4
    // rounds down to 0 and 0.5 rounds up to 1.
    for (U8Case k : {U8Case{300, 255}, {-5, 0}, {0.4, 0}, {0.5, 1}}) {
        Array<uint8_t> b = array_of<uint8_t>(1, 3, 1, {9, 9, 9});
        dr::fill_holes(b, one, dr::FillMode::Values, {k.fill}, rng);
        EXPECT_EQ(elements<uint8_t>(b), (std::vector<uint8_t>{9, k.expect, 9})) << k.fill;
    }
    Array<float> f = array_of<float>(1, 3, 1, {0, 0, 0});
    dr::fill_holes(f, one, dr::FillMode::Values, {300}, rng);
    // A float image keeps 300 as given; no range limit applies to float fills.
    EXPECT_EQ(elements<float>(f), (std::vector<float>{0, 300, 0}));
    Array<int32_t> i = array_of<int32_t>(1, 3, 2, {0, 0, 0, 0, 0, 0});
    dr::fill_holes(i, one, dr::FillMode::Values, {2.5, -2.5}, rng);
    // int32 rounds halves away from zero, 2.5 to 3 and -2.5 to -3, and each channel takes its own
    // value.
    EXPECT_EQ(elements<int32_t>(i), (std::vector<int32_t>{0, 0, 3, -3, 0, 0}));
    Array<uint16_t> u = array_of<uint16_t>(1, 3, 1, {0, 0, 0});
    dr::fill_holes(u, one, dr::FillMode::Values, {70000}, rng);
    // uint16 saturates 70000 at 65535.
    EXPECT_EQ(elements<uint16_t>(u), (std::vector<uint16_t>{0, 65535, 0}));
    EXPECT_EQ(draws_since(start, rng), 0u) << "constant fills draw nothing";
}

TEST(DropoutFillHoles, RandomModesDrawInMemoryOrder) {
    // Two holes on a 3x4 RGB u8 image; the second overlaps the first.
    const std::vector<Hole> holes{{0, 0, 2, 2}, {1, 1, 3, 2}, {2, 2, 2, 3}};  // last one empty
    {
        Array<uint8_t> b = array_of<uint8_t>(3, 4, 3, std::vector<uint8_t>(36, 0));
        Rng rng = Rng::seed_from_u64(8), ref = rng;
        dr::fill_holes(b, holes, dr::FillMode::Random, {}, rng);
        std::vector<uint8_t> expect(36, 0);
        // Random mode spends one int_inclusive(0, 255) per element, going hole by hole, row by
        // row, pixel by pixel and channel by channel. Pixel (1, 1) lies in both holes, so it is
        // drawn twice and keeps the second draw.
        for (const Hole& h : holes)
            for (uint64_t y = h.y1; y < h.y2; ++y)
                for (uint64_t x = h.x1; x < h.x2; ++x)
                    for (size_t c = 0; c < 3; ++c) expect[(y * 4 + x) * 3 + c] = uint8_t(ref.int_inclusive(0, 255));
        EXPECT_EQ(elements<uint8_t>(b), expect);
        // 4 pixels in the first hole plus 2 in the second, at 3 channels each, make 18 outputs.
        EXPECT_EQ(draws_since(Rng::seed_from_u64(8), rng), (4u + 2u) * 3u) << "an empty hole draws nothing";
    }
    {
        Array<float> b = array_of<float>(3, 4, 2, std::vector<float>(24, -1));
        Rng rng = Rng::seed_from_u64(8), ref = rng;
        dr::fill_holes(b, holes, dr::FillMode::RandomUniform, {}, rng);
        std::vector<float> expect(24, -1);
        for (const Hole& h : holes) {
            // random_uniform draws one uniform(0, 1) per channel before it visits the hole's
            // pixels, which is why the zero-width hole still spends its two draws.
            const float c0 = float(ref.uniform(0, 1)), c1 = float(ref.uniform(0, 1));
            for (uint64_t y = h.y1; y < h.y2; ++y)
                for (uint64_t x = h.x1; x < h.x2; ++x) {
                    expect[(y * 4 + x) * 2] = c0;
                    expect[(y * 4 + x) * 2 + 1] = c1;
                }
        }
        EXPECT_EQ(elements<float>(b), expect);
        EXPECT_EQ(draws_since(Rng::seed_from_u64(8), rng), 3u * 2u) << "one colour per hole, also when empty";
    }
}

TEST(DropoutBoxesAndKeypoints, BoxTable) {
    struct Case {
        const char* why;
        BBox box;
        std::vector<Hole> holes;
        bool shrink;
        bool kept;
        BBox expect;
    };
    // A 10 x 10 box with full visibility and index 4, on the 20 x 20 image passed below.
    const BBox b10{0, 0, 10, 10, 1.0, 4};
    // Visibility is the box's uncovered pixels over all its pixels, times the old visibility.
    // Shrink moves the edges onto the tightest box around the uncovered pixels and never past the
    // old edges. For example, box 2.5..7.5 spans pixel columns 2..7, which is 60 pixels; the hole
    // covers columns 2..3, which is 20 pixels, leaving 40 / 60 and x_min 4. The middle hole covers
    // 16 of 100 pixels, giving 0.84, and no edge can move.
    const Case cases[] = {
        {"visibility halves, edges stay", b10, {{0, 0, 5, 10}}, false, true, {0, 0, 10, 10, 0.5, 4}},
        {"shrink moves x_min to 5", b10, {{0, 0, 5, 10}}, true, true, {5, 0, 10, 10, 0.5, 4}},
        {"shrink from the right", b10, {{7, 0, 20, 20}}, true, true, {0, 0, 7, 10, 0.7, 4}},
        {"wholly covered: removed (shrink)", {2, 2, 4, 4, 1.0, 0}, {{0, 0, 5, 5}}, true, false, {}},
        {"wholly covered: removed (visibility)", {2, 2, 4, 4, 1.0, 0}, {{0, 0, 5, 5}}, false, false, {}},
        {"zero width: area 0, unchanged", {5, 5, 5, 8, 0.9, 1}, {{0, 0, 20, 20}}, true, true, {5, 5, 5, 8, 0.9, 1}},
        {"never outward: x_min stays 2.5", {2.5, 0, 7.5, 10, 1.0, 2}, {{15, 15, 16, 16}}, true, true,
         {2.5, 0, 7.5, 10, 1.0, 2}},
        {"pixel columns 2..7 (area 60), columns 2..3 covered", {2.5, 0, 7.5, 10, 1.0, 2}, {{0, 0, 4, 10}}, true, true,
         {4, 0, 7.5, 10, 40.0 / 60.0, 2}},
        {"visibility multiplies the old one", {0, 0, 4, 1, 0.5, 3}, {{0, 0, 1, 1}}, false, true, {0, 0, 4, 1, 0.375, 3}},
        {"edges past the image: pixel range limited to 20x20 (area 400, 200 uncovered)", {-3, -2, 25, 30, 1.0, 5},
         {{0, 0, 10, 20}}, true, true, {10, 0, 20, 20, 0.5, 5}},
        {"wholly right of the image: area 0, unchanged", {30, 30, 40, 40, 1.0, 6}, {{0, 0, 20, 20}}, true, true,
         {30, 30, 40, 40, 1.0, 6}},
        {"overlapping holes cover a pixel once: columns 0..7 covered", b10, {{0, 0, 6, 10}, {4, 0, 8, 10}}, true, true,
         {8, 0, 10, 10, 0.2, 4}},
        {"hole in the middle: edges stay, visibility drops", b10, {{3, 3, 7, 7}}, true, true, {0, 0, 10, 10, 0.84, 4}},
    };
    for (const Case& k : cases) {
        std::vector<BBox> boxes{k.box};
        dropout_boxes(boxes, k.holes, 20, 20, k.shrink);
        ASSERT_EQ(boxes.size(), k.kept ? 1u : 0u) << k.why;
        if (!k.kept) continue;
        EXPECT_EQ(boxes[0].x_min, k.expect.x_min) << k.why;
        EXPECT_EQ(boxes[0].y_min, k.expect.y_min) << k.why;
        EXPECT_EQ(boxes[0].x_max, k.expect.x_max) << k.why;
        EXPECT_EQ(boxes[0].y_max, k.expect.y_max) << k.why;
        // DOUBLE_EQ is used because values such as 40.0 / 60.0 come from division.
        EXPECT_DOUBLE_EQ(boxes[0].visibility, k.expect.visibility) << k.why;
        EXPECT_EQ(boxes[0].index, k.expect.index) << k.why;
    }
    // Survivors keep their order and indices.
    std::vector<BBox> boxes{{0, 0, 2, 2, 1, 0}, {5, 5, 6, 6, 1, 1}, {8, 8, 9, 9, 1, 2}};
    // The hole matches the middle box exactly, covering all of its pixels and none of the others.
    dropout_boxes(boxes, {{5, 5, 6, 6}}, 10, 10, true);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].index, 0u);
    EXPECT_EQ(boxes[1].index, 2u);
}

TEST(DropoutBoxesAndKeypoints, KeypointsInHolesAreRemoved) {
    // The hole spans 5 up to but not including 6 on both axes. (5, 5) and (5.5, 5.99) lie inside;
    // (6, 5) and (4.99, 5) sit just outside; (-1, -1) is outside the image yet kept, since only
    // the holes are passed in.
    std::vector<Keypoint> kps{{5, 5, 0, 1, 0}, {6, 5, 0, 1, 1}, {5.5, 5.99, 0, 1, 2}, {4.99, 5, 0, 1, 3}, {-1, -1, 0, 1, 4}};
    dropout_keypoints(kps, {{5, 5, 6, 6}});
    std::vector<uint64_t> left;
    for (const Keypoint& k : kps) left.push_back(k.index);
    EXPECT_EQ(left, (std::vector<uint64_t>{1, 3, 4}));
}

// ---- the transform ---------------------------------------------------------------

namespace {

// Starts the `applied` list empty; the tests read the CoarseDropout record back from it.
Sample sample_with(Buf image) {
    Sample s;
    s.image = std::move(image);
    s.applied.emplace();
    return s;
}

// Builds the record CoarseDropout is expected to write: {"holes": [[x1, y1, x2, y2], ...]}, in the
// order the holes were drawn.
json::Value holes_json(const std::vector<Hole>& holes) {
    json::Array a;
    for (const Hole& h : holes) a.emplace_back(json::Array{h.x1, h.y1, h.x2, h.y2});
    return json::Object{{"holes", json::Value(std::move(a))}};
}

}  // namespace

TEST(DropoutTransform, NoHolesRecordsAnEmptyListAndChangesNothing) {
    CoarseDropout t = dropout({0, 0}, {2, 3}, {2, 3});
    // A mask fill value is set, yet with no holes the mask must stay all zero.
    t.fill_mask = std::vector<double>{1};
    Sample s = sample_with(buf_of<uint8_t>(2, 2, 1, {1, 2, 3, 4}));
    s.masks.push_back(buf_of<uint8_t>(2, 2, 1, {0, 0, 0, 0}));
    s.keypoints.push_back({0.5, 0.5, 0, 1, 0});
    Rng rng = Rng::seed_from_u64(3);
    const Rng start = rng;
    ASSERT_TRUE(apply(t, s, rng).ok());
    // Two outputs with no holes, one for the count and one for the fill seed: the 4n + 2 rule with
    // n = 0.
    EXPECT_EQ(draws_since(start, rng), 2u);
    ASSERT_EQ(s.applied->size(), 1u);
    EXPECT_EQ((*s.applied)[0].name, "CoarseDropout");
    EXPECT_EQ((*s.applied)[0].params, holes_json({}));
    EXPECT_EQ(elements<uint8_t>(s.image), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(elements<uint8_t>(s.masks[0]), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(s.keypoints.size(), 1u);
}

TEST(DropoutTransform, SameHolesEverywhereAndFillStreamsPerImage) {
    // random_uniform: each hole one flat colour, the same in the RGB extra
    // image; a 1-channel extra image splits the same stream differently.
    CoarseDropout t = dropout({3, 3}, {2, 4}, {2, 4});
    t.fill = DropoutFill::mode("random_uniform");
    Sample s = sample_with(buf_of<uint8_t>(8, 9, 3, std::vector<uint8_t>(8 * 9 * 3, 0)));
    s.extra_images.push_back(buf_of<uint8_t>(8, 9, 3, std::vector<uint8_t>(8 * 9 * 3, 0)));
    s.extra_images.push_back(buf_of<uint8_t>(8, 9, 1, std::vector<uint8_t>(8 * 9, 0)));
    s.masks.push_back(buf_of<uint8_t>(8, 9, 1, std::vector<uint8_t>(8 * 9, 7)));
    Rng rng = Rng::seed_from_u64(12), ref = rng;
    ASSERT_TRUE(apply(t, s, rng).ok());
    // Replays the same draws by hand: first the holes, then one raw output that seeds the fill.
    const std::vector<Hole> holes = sample_holes(t, 8, 9, ref);
    const uint64_t fill_seed = ref.next_u64();
    // With 3 holes that is 13 outputs for the holes plus the seed, 14 in all.
    EXPECT_EQ(std::memcmp(rng.s, ref.s, sizeof rng.s), 0) << "4n + 2 draws in all";
    EXPECT_EQ((*s.applied)[0].params, holes_json(holes));
    // Expected images: a fresh stream from the fill seed for each.
    auto expect_rgb = array_of<uint8_t>(8, 9, 3, std::vector<uint8_t>(8 * 9 * 3, 0));
    // Each image restarts a generator from the fill seed, so the two RGB images get equal fills.
    // The one-channel image spends one draw per hole instead of three, so its hole 2 takes the
    // value that was hole 1's second channel in RGB.
    Rng f1 = Rng::seed_from_u64(fill_seed);
    dr::fill_holes(expect_rgb, holes, dr::FillMode::RandomUniform, {}, f1);
    auto expect_gray = array_of<uint8_t>(8, 9, 1, std::vector<uint8_t>(8 * 9, 0));
    Rng f2 = Rng::seed_from_u64(fill_seed);
    dr::fill_holes(expect_gray, holes, dr::FillMode::RandomUniform, {}, f2);
    EXPECT_EQ(elements<uint8_t>(s.image), elements<uint8_t>(expect_rgb));
    EXPECT_EQ(elements<uint8_t>(s.extra_images[0]), elements<uint8_t>(expect_rgb));
    EXPECT_EQ(elements<uint8_t>(s.extra_images[1]), elements<uint8_t>(expect_gray));
    // Without fill_mask the masks keep their content, whatever the fill.
    EXPECT_EQ(elements<uint8_t>(s.masks[0]), std::vector<uint8_t>(8 * 9, 7));
}

TEST(DropoutTransform, RandomF32ImagesGetIdenticalNoise) {
    CoarseDropout t = dropout({2, 2}, {3, 3}, {3, 3});
    t.fill = DropoutFill::mode("random");
    // Two 3 x 3 holes on a 5 x 5 two-channel float image that starts at -1, so any element still
    // at -1 lies outside every hole.
    Sample s = sample_with(buf_of<float>(5, 5, 2, std::vector<float>(50, -1)));
    s.extra_images.push_back(buf_of<float>(5, 5, 2, std::vector<float>(50, -1)));
    Rng rng = Rng::seed_from_u64(40);
    ASSERT_TRUE(apply(t, s, rng).ok());
    const std::vector<float> a = elements<float>(s.image);
    // Both float images restart from the same fill seed, so their noise matches element for
    // element.
    EXPECT_EQ(a, elements<float>(s.extra_images[0]));
    EXPECT_NE(a, std::vector<float>(50, -1));
    // Random float fills lie in [0, 1).
    for (float v : a) EXPECT_TRUE(v == -1 || (v >= 0 && v < 1));
}

TEST(DropoutTransform, BoxAndKeypointHandling) {
    // One hole over the whole 6x6 image.
    struct Case {
        DropoutBboxes boxes;
        DropoutKeypoints kps;
        bool drop_outside;
        size_t boxes_left, kps_left;
    };
    // A wholly covered box is removed by Shrink and by Visibility and left in place by Keep; Auto
    // follows drop_outside, while Remove and Keep ignore it.
    const Case cases[] = {
        {DropoutBboxes::Shrink, DropoutKeypoints::Auto, true, 0, 0},
        {DropoutBboxes::Visibility, DropoutKeypoints::Auto, false, 0, 1},  // auto keeps when not dropping outside
        {DropoutBboxes::Keep, DropoutKeypoints::Remove, false, 1, 0},
        {DropoutBboxes::Keep, DropoutKeypoints::Keep, true, 1, 1},
    };
    for (const Case& k : cases) {
        // Count 1 and a 6 x 6 hole on a 6 x 6 image leave (0, 0) as the only top-left, so the
        // hole's place does not depend on the seed.
        CoarseDropout t = dropout({1, 1}, {6, 6}, {6, 6});
        t.bbox_handling = k.boxes;
        t.keypoint_handling = k.kps;
        t.fill_mask = std::vector<double>{2.5};
        Sample s = sample_with(buf_of<uint8_t>(6, 6, 1, std::vector<uint8_t>(36, 0)));
        s.masks.push_back(buf_of<int32_t>(6, 6, 1, std::vector<int32_t>(36, 0)));
        s.bboxes.push_back({1, 1, 3, 3, 1.0, 0});
        s.keypoints.push_back({2, 2, 0, 1, 0});
        s.drop_outside = k.drop_outside;
        Rng rng = Rng::seed_from_u64(1);
        ASSERT_TRUE(apply(t, s, rng).ok());
        EXPECT_EQ(s.bboxes.size(), k.boxes_left);
        EXPECT_EQ(s.keypoints.size(), k.kps_left);
        EXPECT_EQ(elements<int32_t>(s.masks[0]), std::vector<int32_t>(36, 3)) << "fill_mask 2.5 gives 3 in i32";
    }
}

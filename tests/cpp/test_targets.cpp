// Boxes and keypoints: settings validation, conversion in and out of every
// format, the final filter and the messages of bad rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sample/targets.h"

using namespace kelvo;
using namespace kelvo::targets;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

// Only format and clip differ from a default BboxParams, and defaults pass validation, so every
// threshold here is inactive.
BboxParams bparams(BboxFormat f, bool clip = false) {
    BboxParams p;
    p.format = f;
    p.clip = clip;
    return p;
}

// The braces put remove before degrees, the reverse of this helper's parameter order, so callers
// pass degrees second and remove third.
KeypointParams kparams(KeypointFormat f, bool degrees = false, bool remove = false, bool pixel = false) {
    return KeypointParams{f, remove, degrees, pixel};
}

// An accepted list maps to the empty string, so one string comparison checks both acceptance and
// the exact message.
std::string in_error(const std::vector<Row>& rows, const BboxParams& p, size_t h, size_t w) {
    auto r = boxes_in(rows, p, h, w);
    return r.ok() ? std::string() : r.error().display();
}

}  // namespace

// Each case expects the message of the first failing check. The cases with two bad fields show
// that visibility is checked before the minimums and the minimums before the ratio. NaN and inf
// fail every check, -0.0 passes the >= 0 test, and the ratio message appends the rejected value as
// text.
TEST(BboxParamsValidation, MessagesInOrder) {
    const std::string vis = "invalid parameter: BboxParams.min_visibility must be in [0, 1]";
    const std::string mins = "invalid parameter: BboxParams.min_area/min_width/min_height must be finite and >= 0";
    const std::string ratio = "invalid parameter: BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got ";
    struct Case {
        const char* why;
        BboxParams p;
        std::string expected;
    };
    // Starts from the defaults and applies one edit, so each case differs from BboxParams{} only
    // in the fields it names.
    auto P = [](auto edit) {
        BboxParams p;
        edit(p);
        return p;
    };
    const std::vector<Case> cases = {
        {"defaults", BboxParams{}, ""},
        {"visibility ends", P([](BboxParams& p) { p.min_visibility = 1.0; }), ""},
        {"visibility above 1", P([](BboxParams& p) { p.min_visibility = 1.5; }), vis},
        {"visibility NaN", P([](BboxParams& p) { p.min_visibility = kNaN; }), vis},
        {"visibility before minimums", P([](BboxParams& p) { p.min_visibility = -0.1; p.min_area = -1; }), vis},
        {"negative area", P([](BboxParams& p) { p.min_area = -1; }), mins},
        {"infinite width", P([](BboxParams& p) { p.min_width = kInf; }), mins},
        {"NaN height", P([](BboxParams& p) { p.min_height = kNaN; }), mins},
        {"negative zero passes", P([](BboxParams& p) { p.min_area = -0.0; p.min_height = -0.0; }), ""},
        {"minimums before ratio", P([](BboxParams& p) { p.min_width = -2; p.max_accept_ratio = 0; }), mins},
        {"ratio 0", P([](BboxParams& p) { p.max_accept_ratio = 0.0; }), ratio + "0"},
        {"ratio -1", P([](BboxParams& p) { p.max_accept_ratio = -1.0; }), ratio + "-1"},
        {"ratio 0.5 passes", P([](BboxParams& p) { p.max_accept_ratio = 0.5; }), ""},
        {"ratio NaN", P([](BboxParams& p) { p.max_accept_ratio = kNaN; }), ratio + "NaN"},
        {"ratio inf", P([](BboxParams& p) { p.max_accept_ratio = kInf; }), ratio + "inf"},
    };
    // An ok status becomes "", which is what the passing cases expect.
    for (const Case& c : cases) {
        Status s = validate_bbox_params(c.p);
        EXPECT_EQ(s.ok() ? std::string() : s.error().display(), c.expected) << c.why;
    }
}

TEST(BoxesInOut, RoundTripEveryFormat) {
    // A 100 (H) x 200 (W) image; values exact in binary so the trip is exact.
    struct Case {
        BboxFormat f;
        Row row;
        BBox working;
    };
    // Coco is x, y, w, h: (10, 20, 40, 60) gives corners up to 50 and 80. Yolo is centre and size
    // as fractions of W = 200 and H = 100: x runs (0.15 ± 0.1) * 200 = 10..50 and y runs (0.5 ±
    // 0.3) * 100 = 20..80. Kelvo is fractional corners: 0.25 * 200 = 50 and 1.0 * 100 = 100.
    const std::vector<Case> cases = {
        {BboxFormat::PascalVoc, {10, 20, 50, 80}, {10, 20, 50, 80}},
        {BboxFormat::Coco, {10, 20, 40, 60}, {10, 20, 50, 80}},
        {BboxFormat::Yolo, {0.15, 0.5, 0.2, 0.6}, {10, 20, 50, 80}},
        {BboxFormat::Yolo, {0.5, 0.5, 1, 1}, {0, 0, 200, 100}},
        {BboxFormat::Kelvo, {0.25, 0.5, 0.75, 1.0}, {50, 50, 150, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bbox_format_message_name(c.f));
        const BboxParams p = bparams(c.f);
        auto in = boxes_in({Row{}, c.row}, p, 100, 200);  // a zero row first: index 1 is kept
        ASSERT_TRUE(in.ok()) << in.error().display();
        ASSERT_EQ(in->size(), 2u);
        const BBox& b = (*in)[1];
        EXPECT_NEAR(b.x_min, c.working.x_min, 1e-12);
        EXPECT_NEAR(b.y_min, c.working.y_min, 1e-12);
        EXPECT_NEAR(b.x_max, c.working.x_max, 1e-12);
        EXPECT_NEAR(b.y_max, c.working.y_max, 1e-12);
        // A freshly read box has visibility 1 and keeps its row position as its index.
        EXPECT_EQ(b.visibility, 1.0);
        EXPECT_EQ(b.index, 1u);

        // The zero-size row 0 is accepted on input and dropped on output.
        auto [rows, ids] = boxes_out(*in, p, 100, 200);
        ASSERT_EQ(ids, std::vector<uint64_t>{1});
        // The output rows must match the input rows to 1e-15, so conversion out inverts conversion
        // in for every format.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(rows[0][k], c.row[k], 1e-15) << k;
    }
}

TEST(BoxesInOut, WorkedExamples) {
    // coco (10, 20, 30, 40) on 100 x 100: stored as corners, returned as given.
    auto in = boxes_in({{10, 20, 30, 40}}, bparams(BboxFormat::Coco), 100, 100);
    ASSERT_TRUE(in.ok());
    // The corners are x_max = 10 + 30 and y_max = 20 + 40.
    EXPECT_EQ((*in)[0].x_max, 40.0);
    EXPECT_EQ((*in)[0].y_max, 60.0);
    EXPECT_EQ(boxes_out(*in, bparams(BboxFormat::Coco), 100, 100).first[0], (Row{10, 20, 30, 40}));

    // Fractions come back relative to the final image size.
    const std::vector<BBox> moved = {{10, 20, 30, 60, 1.0, 4}};
    // boxes_out takes H = 80 and W = 40. For Kelvo, 10/40 = 0.25, 20/80 = 0.25, 30/40 = 0.75 and
    // 60/80 = 0.75. For Yolo, the centre (20, 40) gives (0.5, 0.5) and the size 20 x 40 gives 0.5
    // and 0.5.
    EXPECT_EQ(boxes_out(moved, bparams(BboxFormat::Kelvo), 80, 40).first[0], (Row{0.25, 0.25, 0.75, 0.75}));
    EXPECT_EQ(boxes_out(moved, bparams(BboxFormat::Yolo), 80, 40).first[0], (Row{0.5, 0.5, 0.5, 0.5}));

    // Within the tolerance (eps = 0.001 on 1000 x 1000): accepted without clip, stored clamped.
    auto near = boxes_in({{0, 0, 1000.0005, 10}}, bparams(BboxFormat::PascalVoc), 1000, 1000);
    ASSERT_TRUE(near.ok());
    EXPECT_EQ((*near)[0].x_max, 1000.0);
    EXPECT_EQ(in_error({{0, 0, 1000.002, 10}}, bparams(BboxFormat::PascalVoc), 1000, 1000),
              "invalid input: bbox 0 [0.0, 0.0, 1000.002, 10.0] lies outside the 1000x1000 image "
              "(set clip=True to clip it)");

    // With clip, a box entirely left of the image is clamped to zero width and never returned.
    auto left = boxes_in({{-20, 10, -5, 30}}, bparams(BboxFormat::PascalVoc, true), 100, 100);
    ASSERT_TRUE(left.ok());
    const BBox& b = (*left)[0];
    // Both x edges, -20 and -5, clamp to 0. Visibility stays 1 even though no area is left.
    EXPECT_EQ((Row{b.x_min, b.y_min, b.x_max, b.y_max}), (Row{0, 10, 0, 30}));
    EXPECT_EQ(b.visibility, 1.0);
    // The output filter removes the zero-width result, as it does for any box of zero width.
    EXPECT_TRUE(boxes_out(*left, bparams(BboxFormat::PascalVoc), 100, 100).first.empty());

    // A yolo row of zero width is no negative width: accepted, then dropped.
    auto flat = boxes_in({{0.5, 0.5, 0, 0.2}}, bparams(BboxFormat::Yolo), 100, 100);
    ASSERT_TRUE(flat.ok());
    EXPECT_TRUE(boxes_out(*flat, bparams(BboxFormat::Yolo), 100, 100).first.empty());

    // Empty lists.
    EXPECT_TRUE(boxes_in({}, bparams(BboxFormat::Coco), 10, 10)->empty());
    auto [rows, ids] = boxes_out({}, bparams(BboxFormat::Coco), 10, 10);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(ids.empty());
}

// Each message quotes the row as given, not as converted. Only the negative-size message names the
// format, and only the outside message gives the image as W x H.
TEST(BoxesInOut, InputErrors) {
    struct Case {
        const char* why;
        std::vector<Row> rows;
        BboxParams p;
        size_t h, w;
        std::string expected;
    };
    // Only the first bad row in list order is reported, whatever kind of error it has. The last
    // case shows a finite row rejected as non-finite once its converted edges stop being numbers.
    const std::vector<Case> cases = {
        {"non-finite values", {{10, 20.5, kNaN, kInf}}, bparams(BboxFormat::PascalVoc, true), 100, 100,
         "invalid input: bbox 0 has non-finite values: [10.0, 20.5, NaN, inf]"},
        {"negative width", {{10, 0, 5, 5}}, bparams(BboxFormat::PascalVoc, true), 100, 100,
         "invalid input: bbox 0 [10.0, 0.0, 5.0, 5.0] (PascalVoc) has negative width or height"},
        {"negative coco height", {{1, 1, 2, -1}}, bparams(BboxFormat::Coco), 100, 100,
         "invalid input: bbox 0 [1.0, 1.0, 2.0, -1.0] (Coco) has negative width or height"},
        {"negative yolo width", {{0.5, 0.5, -0.1, 0.2}}, bparams(BboxFormat::Yolo), 100, 100,
         "invalid input: bbox 0 [0.5, 0.5, -0.1, 0.2] (Yolo) has negative width or height"},
        {"reversed fractions", {{0.5, 0.1, 0.4, 0.2}}, bparams(BboxFormat::Kelvo), 100, 100,
         "invalid input: bbox 0 [0.5, 0.1, 0.4, 0.2] (Kelvo) has negative width or height"},
        {"outside names width first", {{0, 0, 10, 51}}, bparams(BboxFormat::PascalVoc), 50, 80,
         "invalid input: bbox 0 [0.0, 0.0, 10.0, 51.0] lies outside the 80x50 image (set clip=True to clip it)"},
        {"only the first bad row, with its index",
         {{0, 0, 1, 1}, {1, 2, 3, kNaN}, {5, 0, 1, 1}, {0, 0, 500, 500}},
         bparams(BboxFormat::PascalVoc), 100, 100,
         "invalid input: bbox 1 has non-finite values: [1.0, 2.0, 3.0, NaN]"},
        {"first bad row of another kind", {{0, 0, 1, 1}, {0, 0, 500, 500}, {1, 2, 3, kNaN}},
         bparams(BboxFormat::PascalVoc), 100, 100,
         "invalid input: bbox 1 [0.0, 0.0, 500.0, 500.0] lies outside the 100x100 image (set clip=True to clip it)"},
        // Finite values whose conversion overflows into inf - inf leave no edge.
        {"conversion overflow", {{1e308, 0.5, 1e308, 0.1}}, bparams(BboxFormat::Yolo, true), 10, 10,
         "invalid input: bbox 0 has non-finite values: [1e308, 0.5, 1e308, 0.1]"},
    };
    for (const Case& c : cases) EXPECT_EQ(in_error(c.rows, c.p, c.h, c.w), c.expected) << c.why;
}

// On 1000 x 1000, eps is 0.001, so 0.0009 beyond an edge is accepted and 0.0011 is rejected. On 10
// x 10, eps is 1e-5, so 10.0009 is rejected and 10.000009 is accepted.
TEST(BoxesInOut, ToleranceOnEverySide) {
    // eps = max(W, H, 1) * 1e-6, the larger side whichever it is; each edge is
    // compared strictly and a box within eps is stored clamped.
    struct Case {
        const char* why;
        Row row;
        size_t h, w;
        bool accepted;
        Row stored;  // when accepted
    };
    const std::vector<Case> cases = {
        {"left within", {-0.0009, 0, 5, 5}, 1000, 1000, true, {0, 0, 5, 5}},
        {"left beyond", {-0.0011, 0, 5, 5}, 1000, 1000, false, {}},
        {"top within", {0, -0.0009, 5, 5}, 1000, 1000, true, {0, 0, 5, 5}},
        {"top beyond", {0, -0.0011, 5, 5}, 1000, 1000, false, {}},
        {"right within", {0, 0, 1000.0009, 5}, 1000, 1000, true, {0, 0, 1000, 5}},
        {"bottom beyond", {0, 0, 5, 1000.0011}, 1000, 1000, false, {}},
        // The wide side sets eps for the short one too.
        {"short side, eps from width", {0, 0, 5, 10.0009}, 10, 1000, true, {0, 0, 5, 10}},
        {"short side, eps from height", {0, 0, 10.0009, 5}, 1000, 10, true, {0, 0, 10, 5}},
        {"small image, small eps", {0, 0, 5, 10.0009}, 10, 10, false, {}},
        {"small image within", {0, 0, 5, 10.000009}, 10, 10, true, {0, 0, 5, 10}},
    };
    // Only accepted rows reach the stored check, and each edge within eps is clamped exactly onto
    // the image side.
    for (const Case& c : cases) {
        auto in = boxes_in({c.row}, bparams(BboxFormat::PascalVoc), c.h, c.w);
        ASSERT_EQ(in.ok(), c.accepted) << c.why;
        if (!c.accepted) continue;
        const BBox& b = (*in)[0];
        EXPECT_EQ((Row{b.x_min, b.y_min, b.x_max, b.y_max}), c.stored) << c.why;
        EXPECT_EQ(b.visibility, 1.0) << c.why;
    }
}

TEST(BoxesInOut, InfiniteEdgesAreClampedWithClip) {
    // c0 + c2 overflows to inf: outside the image, so clip clamps it to the side.
    auto in = boxes_in({{5, 0, 1.7e308, 1}, {1e308, 0, 1e308, 1}}, bparams(BboxFormat::Coco, true), 10, 10);
    ASSERT_TRUE(in.ok());
    for (const BBox& b : *in) {
        EXPECT_TRUE(std::isfinite(b.x_min) && std::isfinite(b.x_max));
        EXPECT_LE(b.x_max, 10.0);
    }
    // The first row keeps its left edge at 5, and its right edge is clamped to W = 10.
    EXPECT_EQ((*in)[0].x_min, 5.0);
    EXPECT_EQ((*in)[0].x_max, 10.0);
    // Without clip the same row is an outside error, and the message prints the input value
    // 1.7e308 as given.
    EXPECT_EQ(in_error({{5, 0, 1.7e308, 1}}, bparams(BboxFormat::Coco), 10, 10),
              "invalid input: bbox 0 [5.0, 0.0, 1.7e308, 1.0] lies outside the 10x10 image (set clip=True to clip it)");
}

// A box is dropped only when it falls below a minimum, so a value equal to the threshold survives.
// A box of zero width or height is dropped even with every threshold at its default.
TEST(BoxesInOut, FilterThresholdsAreStrict) {
    struct Case {
        const char* why;
        BBox box;
        void (*edit)(BboxParams&);
        bool kept;
    };
    auto none = [](BboxParams&) {};
    // A 10 x 10 box: area 100, visibility 1, index 0.
    const BBox b10{0, 0, 10, 10, 1.0, 0};
    // The ratio cases show the limit applies to the longer side over the shorter, whatever the
    // orientation. 30/10 = 3 passes a limit of 3, and both 30 x 10 and 10 x 30 fail a limit of
    // 2.9.
    const std::vector<Case> cases = {
        {"plain box", b10, none, true},
        {"zero width", {5, 0, 5, 10, 1.0, 0}, none, false},
        {"zero height", {0, 5, 10, 5, 1.0, 0}, none, false},
        {"area at threshold", b10, [](BboxParams& p) { p.min_area = 100; }, true},
        {"area below threshold", b10, [](BboxParams& p) { p.min_area = 100.0001; }, false},
        {"visibility at threshold", {0, 0, 10, 10, 0.5, 0}, [](BboxParams& p) { p.min_visibility = 0.5; }, true},
        {"visibility below", {0, 0, 10, 10, 0.5, 0}, [](BboxParams& p) { p.min_visibility = 0.50001; }, false},
        {"fresh box has visibility 1", b10, [](BboxParams& p) { p.min_visibility = 1.0; }, true},
        {"width at threshold", b10, [](BboxParams& p) { p.min_width = 10; }, true},
        {"width below", b10, [](BboxParams& p) { p.min_width = 10.5; }, false},
        {"height at threshold", b10, [](BboxParams& p) { p.min_height = 10; }, true},
        {"height below", b10, [](BboxParams& p) { p.min_height = 10.5; }, false},
        {"30x10 with ratio 3", {0, 0, 30, 10, 1.0, 0}, [](BboxParams& p) { p.max_accept_ratio = 3.0; }, true},
        {"30x10 with ratio 2.9", {0, 0, 30, 10, 1.0, 0}, [](BboxParams& p) { p.max_accept_ratio = 2.9; }, false},
        {"10x30 with ratio 2.9", {0, 0, 10, 30, 1.0, 0}, [](BboxParams& p) { p.max_accept_ratio = 2.9; }, false},
    };
    for (const Case& c : cases) {
        BboxParams p = bparams(BboxFormat::PascalVoc);
        c.edit(p);
        // Every box lies inside the 100 x 100 image, so only the filter settings decide whether it
        // is kept.
        EXPECT_EQ(boxes_out({c.box}, p, 100, 100).first.size(), c.kept ? 1u : 0u) << c.why;
    }

    // Survivors keep working order and carry their input indices.
    const std::vector<BBox> boxes = {{0, 0, 5, 5, 1, 5}, {0, 0, 0, 5, 1, 2}, {1, 1, 2, 2, 1, 7}};
    auto [rows, ids] = boxes_out(boxes, bparams(BboxFormat::PascalVoc), 10, 10);
    EXPECT_EQ(ids, (std::vector<uint64_t>{5, 7}));
    EXPECT_EQ(rows, (std::vector<Row>{{0, 0, 5, 5}, {1, 1, 2, 2}}));
}

TEST(KeypointsInOut, RoundTripEveryFormat) {
    // Columns beyond a format's count hold NaN: they are neither read nor checked.
    struct Case {
        KeypointFormat f;
        Row row;
        Keypoint working;
        Row out;
    };
    // The working point is x, y, angle, scale, index. A format without angle or scale gets angle 0
    // and scale 1. Yx swaps on the way in, so (5, 7) becomes x = 7 and y = 5. Xysa reads scale
    // before angle. Output rows are always four wide, with unused columns written as 0, even
    // though the working scale is 1 for Xy.
    const std::vector<Case> cases = {
        {KeypointFormat::Xy, {3, 4, kNaN, kNaN}, {3, 4, 0, 1, 0}, {3, 4, 0, 0}},
        {KeypointFormat::Yx, {5, 7, kNaN, kNaN}, {7, 5, 0, 1, 0}, {5, 7, 0, 0}},
        {KeypointFormat::Xya, {3, 4, 0.5, kNaN}, {3, 4, 0.5, 1, 0}, {3, 4, 0.5, 0}},
        {KeypointFormat::Xys, {3, 4, 2.5, kNaN}, {3, 4, 0, 2.5, 0}, {3, 4, 2.5, 0}},
        {KeypointFormat::Xyas, {3, 4, 0.5, 2.5}, {3, 4, 0.5, 2.5, 0}, {3, 4, 0.5, 2.5}},
        {KeypointFormat::Xysa, {3, 4, 2.5, 0.5}, {3, 4, 0.5, 2.5, 0}, {3, 4, 2.5, 0.5}},
        {KeypointFormat::Xys, {1, 1, 0, kNaN}, {1, 1, 0, 0, 0}, {1, 1, 0, 0}},    // scale 0 accepted
        {KeypointFormat::Xys, {1, 1, -2, kNaN}, {1, 1, 0, -2, 0}, {1, 1, -2, 0}},  // negative scale accepted
    };
    // remove is off and the image is 10 x 10, so every point comes back with index 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.f));
        const KeypointParams p = kparams(c.f);
        auto in = keypoints_in({c.row}, p);
        ASSERT_TRUE(in.ok()) << in.error().display();
        const Keypoint& k = (*in)[0];
        EXPECT_EQ(k.x, c.working.x);
        EXPECT_EQ(k.y, c.working.y);
        EXPECT_EQ(k.angle, c.working.angle);
        EXPECT_EQ(k.scale, c.working.scale);
        auto [rows, ids] = keypoints_out(*in, p, 10, 10);
        ASSERT_EQ(ids, std::vector<uint64_t>{0});
        EXPECT_EQ(rows[0], c.out);
    }
    // keypoint_columns gives the number of leading columns a format reads.
    EXPECT_EQ(keypoint_columns(KeypointFormat::Xya), 3u);
    EXPECT_EQ(keypoint_columns(KeypointFormat::Xysa), 4u);
}

TEST(KeypointsInOut, DegreesAndPixelIndices) {
    // Degrees in, radians inside, degrees out; never wrapped.
    const KeypointParams deg = kparams(KeypointFormat::Xya, true);
    auto in = keypoints_in({{1, 1, 90, 0}, {1, 1, -30, 0}, {1, 1, 720, 0}}, deg);
    ASSERT_TRUE(in.ok());
    // 90 degrees becomes pi/2, and 720 becomes 4pi with no reduction into one turn.
    EXPECT_DOUBLE_EQ((*in)[0].angle, kPi / 2);
    EXPECT_DOUBLE_EQ((*in)[2].angle, 4 * kPi);
    auto out = keypoints_out(*in, deg, 10, 10).first;
    EXPECT_NEAR(out[0][2], 90, 1e-12);
    EXPECT_NEAR(out[1][2], -30, 1e-12);
    EXPECT_NEAR(out[2][2], 720, 1e-12);

    // Pixel indices: 0.5 added on input, taken off on output.
    const KeypointParams pix = kparams(KeypointFormat::Xy, false, true, true);
    // -0.5 + 0.5 gives x = 0 and 3 + 0.5 gives y = 3.5. The second point becomes x = 10, which
    // boxes_in's tolerance does not apply to, so it is accepted here and judged only on output.
    auto kp = keypoints_in({{-0.5, 3, 0, 0}, {9.5, 0, 0, 0}}, pix);  // W = 10
    ASSERT_TRUE(kp.ok());
    EXPECT_EQ((*kp)[0].x, 0.0);
    EXPECT_EQ((*kp)[0].y, 3.5);
    auto [rows, ids] = keypoints_out(*kp, pix, 10, 10);
    EXPECT_EQ(ids, std::vector<uint64_t>{0});  // working x = W is outside
    // Taking 0.5 off again restores the row as given: 0 becomes -0.5 and 3.5 becomes 3.
    EXPECT_EQ(rows[0], (Row{-0.5, 3, 0, 0}));
}

TEST(KeypointsInOut, RemoveInvisibleBoundaries) {
    // On a 20 (H) x 10 (W) image: [0, W) x [0, H), tested on the working position.
    const std::vector<Keypoint> kps = {
        {0, 0, 0, 1, 0},      // corner: kept
        {9.999, 19.999, 0, 1, 1},  // kept
        {10, 5, 0, 1, 2},     // x = W
        {5, 20, 0, 1, 3},     // y = H
        {-1e-9, 5, 0, 1, 4},  // just left
        {kNaN, 5, 0, 1, 5},   // NaN fails
        {5, 5, 0, 1, 6},      // kept
    };
    // The height 20 comes before the width 10. With remove on, x = W, y = H, a point just left of
    // 0 and a NaN x are all dropped.
    auto kept = keypoints_out(kps, kparams(KeypointFormat::Xy, false, true), 20, 10).second;
    EXPECT_EQ(kept, (std::vector<uint64_t>{0, 1, 6}));
    // Without remove, every point is returned, including the NaN one.
    auto all = keypoints_out(kps, kparams(KeypointFormat::Xy, false, false), 20, 10).second;
    EXPECT_EQ(all.size(), kps.size());
    // An empty list gives empty output.
    EXPECT_TRUE(keypoints_out({}, kparams(KeypointFormat::Xy), 20, 10).first.empty());
}

TEST(KeypointsInOut, InputErrors) {
    struct Case {
        const char* why;
        std::vector<Row> rows;
        KeypointFormat f;
        std::string expected;
    };
    // A message shows only as many values as the format reads: two for Xy and Yx, three for Xya.
    // Coordinates are checked before angle or scale, and the first bad row wins even when later
    // rows are also bad.
    const std::vector<Case> cases = {
        {"xy row cut to two values", {{1, kNaN, 3, 4}}, KeypointFormat::Xy,
         "invalid input: keypoint 0 has non-finite coordinates: [1.0, NaN]"},
        {"yx infinite", {{kInf, 1, 0, 0}}, KeypointFormat::Yx,
         "invalid input: keypoint 0 has non-finite coordinates: [inf, 1.0]"},
        {"xysa scale NaN, first bad row wins", {{1, 2, 1, 0}, {1, 2, kNaN, 1}, {kNaN, 0, 0, 0}}, KeypointFormat::Xysa,
         "invalid input: keypoint 1 has a non-finite angle or scale: [1.0, 2.0, NaN, 1.0]"},
        {"xya angle inf cut to three", {{1, 2, kInf, 9}}, KeypointFormat::Xya,
         "invalid input: keypoint 0 has a non-finite angle or scale: [1.0, 2.0, inf]"},
        {"coordinates checked before angle", {{kNaN, 2, kNaN, 0}}, KeypointFormat::Xya,
         "invalid input: keypoint 0 has non-finite coordinates: [NaN, 2.0, NaN]"},
    };
    for (const Case& c : cases) {
        auto r = keypoints_in(c.rows, kparams(c.f));
        ASSERT_FALSE(r.ok()) << c.why;
        EXPECT_EQ(r.error().display(), c.expected) << c.why;
    }
    // An empty list is accepted and gives an empty result.
    EXPECT_TRUE(keypoints_in({}, kparams(KeypointFormat::Xy))->empty());
}

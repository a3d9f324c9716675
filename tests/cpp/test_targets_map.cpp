// Boxes and keypoints through forward point maps: the affine bodies and the
// generic drivers' clipping, drop-outside test and in-place compaction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/geometry.h"
#include "geo/targets_map.h"

using namespace kelvo;
using targets::Bounds;

namespace {

constexpr double kPi = 3.141592653589793;

// The six values fill m.m in order. The cases below bear out x' = a*x + b*y + c and y' = d*x + e*y
// + f: the flip (-1, 0, 100, ...) sends x = 10 to 90.
Affine2 map6(double a, double b, double c, double d, double e, double f) {
    Affine2 m;
    const double v[6] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; ++i) m.m[i] = v[i];
    return m;
}

// The arguments run index before visibility, the reverse of the BBox field order used in the
// braces.
BBox box(double x0, double y0, double x1, double y1, uint64_t index = 0, double vis = 1.0) {
    return BBox{x0, y0, x1, y1, vis, index};
}

Keypoint kp(double x, double y, double angle = 0.0, double scale = 1.0, uint64_t index = 0) {
    return Keypoint{x, y, angle, scale, index};
}

// Two doubles within `ulps` units in the last place.
::testing::AssertionResult near_ulps(double a, double b, int ulps = 2) {
    // lo is stepped toward hi at most ulps times, and the values pass only if it reaches hi. A NaN
    // argument never compares equal, so it always fails.
    double lo = std::min(a, b), hi = std::max(a, b);
    for (int i = 0; i < ulps && lo < hi; ++i) lo = std::nextafter(lo, hi);
    if (lo == hi) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " and " << b << " differ by more than " << ulps << " ulps";
}

}  // namespace

TEST(TargetsMap, AffineBoxTable) {
    const double c = std::cos(kPi / 4), s = std::sin(kPi / 4);
    // The translation terms keep (50, 50) fixed: 50c + 50s + 50 - 50c - 50s = 50.
    const Affine2 rot45 = map6(c, s, 50 - 50 * c - 50 * s, -s, c, 50 + 50 * s - 50 * c);
    struct Row {
        const char* what;
        Affine2 map;
        BboxMethod method;
        uint64_t out_h, out_w;
        BBox in;
        bool kept;
        BBox want;  // bounds and visibility
        double tol;
    };
    // Quarter turn: x' = y and y' = 100 - x, so box (10, 5, 30, 15) maps to x 5..15 and y 70..90.
    // At 45 degrees, LargestBox bounds the four mapped corners, 50 ± 10√2, about 35.858..64.142.
    // Ellipse bounds the inscribed circle of radius 10, which stays at 40..60. The +20 shift puts
    // the box at 90..110, and clipping to 100 keeps half, so visibility is 0.5. The crop maps the
    // box to (-10, -5, 10, 5), which clips to 50 of 200, so visibility is 0.25.
    const Row rows[] = {
        {"horizontal flip", map6(-1, 0, 100, 0, 1, 0), BboxMethod::LargestBox, 50, 100, box(10, 20, 30, 40, 0, 0.75),
         true, box(70, 20, 90, 40, 0, 0.75), 0},
        {"quarter turn ccw on 100 wide, 50 high", map6(0, 1, 0, -1, 0, 100), BboxMethod::LargestBox, 100, 50,
         box(10, 5, 30, 15), true, box(5, 70, 15, 90), 0},
        {"quarter turn, ellipse method is the same box", map6(0, 1, 0, -1, 0, 100), BboxMethod::Ellipse, 100, 50,
         box(10, 5, 30, 15), true, box(5, 70, 15, 90), 0},
        {"45 degrees about the centre, largest box", rot45, BboxMethod::LargestBox, 100, 100, box(40, 40, 60, 60),
         true, box(35.857864376269, 35.857864376269, 64.142135623731, 64.142135623731), 1e-9},
        {"45 degrees about the centre, ellipse", rot45, BboxMethod::Ellipse, 100, 100, box(40, 40, 60, 60), true,
         box(40, 40, 60, 60), 1e-9},
        {"translated +20: half clipped away", map6(1, 0, 20, 0, 1, 0), BboxMethod::LargestBox, 10, 100,
         box(70, 0, 90, 10), true, box(90, 0, 100, 10, 0, 0.5), 0},
        {"translated +40: wholly outside", map6(1, 0, 40, 0, 1, 0), BboxMethod::LargestBox, 10, 100,
         box(70, 0, 90, 10), false, {}, 0},
        {"crop at (10, 10) cuts the box", map6(1, 0, -10, 0, 1, -10), BboxMethod::LargestBox, 20, 20,
         box(0, 5, 20, 15), true, box(0, 0, 10, 5, 0, 0.25), 0},
        {"zero width is removed", map6(1, 0, 0, 0, 1, 0), BboxMethod::LargestBox, 100, 100, box(5, 5, 5, 9), false,
         {}, 0},
        {"NaN map is removed", map6(NAN, 0, 0, 0, 1, 0), BboxMethod::LargestBox, 100, 100, box(5, 5, 9, 9), false,
         {}, 0},
        {"NaN in every mapped y of a rotating map is removed", map6(1, 1e-3, 0, NAN, 1, 0),
         BboxMethod::LargestBox, 100, 100, box(5, 5, 9, 9), false, {}, 0},
    };
    // Kept boxes are compared within each row's tolerance, and visibility as doubles.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<BBox> boxes{r.in};
        targets::transform_boxes(boxes, r.map, r.method, r.out_h, r.out_w);
        ASSERT_EQ(boxes.size(), r.kept ? 1u : 0u);
        if (!r.kept) continue;
        EXPECT_NEAR(boxes[0].x_min, r.want.x_min, r.tol);
        EXPECT_NEAR(boxes[0].y_min, r.want.y_min, r.tol);
        EXPECT_NEAR(boxes[0].x_max, r.want.x_max, r.tol);
        EXPECT_NEAR(boxes[0].y_max, r.want.y_max, r.tol);
        EXPECT_DOUBLE_EQ(boxes[0].visibility, r.want.visibility);
    }
}

TEST(TargetsMap, AxisAlignedNanCornerTakesTheOther) {
    // The first corner maps to (NaN, NaN) (0 * NaN is NaN): the second corner
    // serves for both bounds, so the area is 0 and the driver drops the box.
    const Affine2 m = map6(1, 0, 0, 0, 1, 0);
    targets::AffineBoxBody body(m, BboxMethod::LargestBox);
    // An identity map, with no cross terms, takes the axis-aligned path that maps only the two
    // corners.
    ASSERT_TRUE(body.axis_aligned);
    const Bounds b = body(box(NAN, 1, 4, 5));
    EXPECT_EQ(b, (Bounds{4, 5, 4, 5}));
    std::vector<BBox> boxes{box(NAN, 1, 4, 5)};
    targets::transform_boxes(boxes, m, BboxMethod::LargestBox, 10, 10);
    EXPECT_TRUE(boxes.empty());
}

TEST(TargetsMap, RemovalKeepsOrderAndIndices) {
    std::vector<BBox> boxes{box(1, 1, 5, 5, 0), box(200, 1, 210, 5, 1), box(2, 2, 3, 3, 2), box(6, 6, 9, 9, 3)};
    // Box 1 (200..210) lies wholly outside the 10-wide image and is removed. The survivors close
    // up in their original order.
    targets::transform_boxes(boxes, map6(1, 0, 0, 0, 1, 0), BboxMethod::LargestBox, 10, 10);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].index, 0u);
    EXPECT_EQ(boxes[1].index, 2u);
    EXPECT_EQ(boxes[2].index, 3u);

    std::vector<Keypoint> kps{kp(1, 1, 0, 1, 0), kp(-1, 1, 0, 1, 1), kp(2, 2, 0, 1, 2), kp(3, 30, 0, 1, 3)};
    // With drop_outside on, the points at x = -1 and y = 30 are removed.
    targets::transform_keypoints(kps, map6(1, 0, 0, 0, 1, 0), 10, 10, true);
    ASSERT_EQ(kps.size(), 2u);
    EXPECT_EQ(kps[0].index, 0u);
    EXPECT_EQ(kps[1].index, 2u);
}

TEST(TargetsMap, KeypointAnglesThroughAHorizontalFlip) {
    const Affine2 flip = map6(-1, 0, 100, 0, 1, 0);
    struct Row {
        double in, want;
    };
    // pi/2 comes out one ulp above pi/2 (cos(pi/2) is not exactly 0), and pi
    // as sin(pi), the float just above 0.
    const Row rows[] = {{0, kPi}, {kPi / 2, kPi / 2}, {-kPi / 2, 3 * kPi / 2}, {kPi, std::sin(kPi)}};
    // The flip maps a direction at angle a to pi - a, reduced into [0, 2pi]. For example, -pi/2
    // becomes 3pi/2 and 0 becomes pi.
    for (const Row& r : rows) {
        std::vector<Keypoint> kps{kp(10, 5, r.in)};
        targets::transform_keypoints(kps, flip, 50, 100, true);
        ASSERT_EQ(kps.size(), 1u);
        EXPECT_EQ(kps[0].x, 90);
        EXPECT_EQ(kps[0].y, 5);
        EXPECT_TRUE(near_ulps(kps[0].angle, r.want)) << "angle in " << r.in;
        EXPECT_GE(kps[0].angle, 0.0);
        EXPECT_LE(kps[0].angle, 2 * kPi);
    }
}

TEST(TargetsMap, AngleReductionRule) {
    // atan2's result reduced with the remainder modulo 2π, plus 2π when
    // negative: a direction just below the x axis comes out as exactly 2π
    // (the range is closed at 2π), a negative angle as its positive twin.
    struct Row {
        double in, want;
    };
    const Row rows[] = {{-1e-17, 6.283185307179586}, {-kPi / 2, 3 * kPi / 2}, {7.0, 7.0 - 2 * kPi}, {0.0, 0.0}};
    for (const Row& r : rows) {
        // The identity 2 x 2 part leaves the direction unchanged, so only the reduction acts. For
        // example, 7 becomes 7 - 2pi.
        const double got = targets::map_angle(r.in, 1, 0, 0, 1);
        EXPECT_TRUE(near_ulps(got, r.want)) << "angle in " << r.in;
        EXPECT_GE(got, 0.0);
        EXPECT_LE(got, 2 * kPi);
    }
}

TEST(TargetsMap, KeypointScaleTakesTheLongerColumn) {
    struct Row {
        Affine2 map;
        double want;
    };
    // The scale is multiplied by the length of the longer column (a, d) or (b, e). For example,
    // diag(2, 3) gives 1.5 * 3 = 4.5, and a quarter turn has unit columns, so it gives 1.5.
    const Row rows[] = {{map6(2, 0, 0, 0, 2, 0), 3.0},
                        {map6(2, 0, 0, 0, 3, 0), 4.5},
                        {map6(0, 1, 0, -1, 0, 9), 1.5},
                        {map6(3, NAN, 0, 4, NAN, 0), 7.5}};  // NaN second column: the first, 5
    for (const Row& r : rows) {
        std::vector<Keypoint> kps{kp(1, 1, 0, 1.5)};
        targets::transform_keypoints(kps, r.map, 100, 100, false);
        ASSERT_EQ(kps.size(), 1u);
        EXPECT_DOUBLE_EQ(kps[0].scale, r.want);
    }
}

TEST(TargetsMap, DropOutsideIsStrictAtTheFarEdges) {
    // Identity onto a 10 x 10 image.
    const Affine2 id = map6(1, 0, 0, 0, 1, 0);
    struct Row {
        double x, y;
        bool kept_when_dropping;
    };
    // With dropping on, a point is kept only when 0 <= x < 10 and 0 <= y < 10. Any NaN fails, and
    // x or y exactly 10 is outside.
    const Row rows[] = {{0, 0, true},    {10, 5, false},  {5, 10, false}, {9.999, 9.999, true},
                        {-1e-9, 5, false}, {NAN, 5, false}, {5, NAN, false}};
    for (const Row& r : rows) {
        for (bool drop : {true, false}) {
            std::vector<Keypoint> kps{kp(r.x, r.y)};
            targets::transform_keypoints(kps, id, 10, 10, drop);
            EXPECT_EQ(kps.size(), (!drop || r.kept_when_dropping) ? 1u : 0u) << r.x << "," << r.y << " drop " << drop;
        }
    }
}

TEST(TargetsMap, GenericDriversHonourTheBody) {
    // A rejecting keypoint body removes the point even without drop_outside.
    std::vector<Keypoint> kps{kp(1, 1, 0, 1, 0), kp(2, 2, 0, 1, 1), kp(300, 3, 0, 1, 2)};
    targets::transform_keypoints_with(kps, 10, 10, false, [](Keypoint& k) {
        k.y += 1;
        return k.index != 1;
    });
    ASSERT_EQ(kps.size(), 2u);
    // The body ran on each point before removal, so y went from 1 to 2.
    EXPECT_EQ(kps[0].y, 2);
    EXPECT_EQ(kps[1].index, 2u);  // outside, kept without drop_outside

    // Infinite bounds remove a box; the rest close up.
    std::vector<BBox> boxes{box(1, 1, 2, 2, 0), box(1, 1, 2, 2, 1)};
    const double inf = std::numeric_limits<double>::infinity();
    // The inverted infinite bounds of box 0 remove it. Box 1's bounds (-2, 1, 2, 3) clip to (0, 1,
    // 2, 3).
    targets::transform_boxes_with(boxes, 10, 10, [&](const BBox& b) {
        return b.index == 0 ? Bounds{inf, inf, -inf, -inf} : Bounds{-2, 1, 2, 3};
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].index, 1u);
    EXPECT_EQ(boxes[0].x_min, 0);
    // Half of the area 4 survives the clip, so visibility is 1 * 2/4 = 0.5.
    EXPECT_DOUBLE_EQ(boxes[0].visibility, 0.5);
}

// Displacement fields (sampling and inversion) and boxes and keypoints through
// perspective maps and displacement fields, alone and through the dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "array_fixtures.h"
#include "geo/geo.h"
#include "sample/sample.h"
#include "geo/targets_map.h"

using namespace kelvo;
using kelvo::test::elements;
using kelvo::test::ramp;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
using H9 = std::array<double, 9>;
const H9 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

DispField constant_field(uint64_t h, uint64_t w, float dx, float dy) {
    DispField f;
    f.h = h;
    f.w = w;
    f.dx.assign(h * w, dx);
    f.dy.assign(h * w, dy);
    return f;
}

std::vector<double> bounds_of(const std::array<double, 4>& r) { return {r[0], r[1], r[2], r[3]}; }

Geo::Perspective perspective(const H9& m, uint64_t out_h, uint64_t out_w) {
    Geo::Perspective p;
    p.matrix = m;
    p.out_h = out_h;
    p.out_w = out_w;
    return p;
}

}  // namespace

TEST(DispField, AtInterpolatesAroundPixelCentresAndClampsToTheEdges) {
    // 2 x 2 planes: dx 0 4 / 8 12, dy the negatives.
    DispField f;
    f.h = 2;
    f.w = 2;
    f.dx = {0, 4, 8, 12};
    f.dy = {0, -4, -8, -12};
    struct Row {
        double x, y, dx;
    };
    const Row rows[] = {
        {0.5, 0.5, 0},     // centre of pixel (0, 0)
        {1.0, 0.5, 2},     // halfway to pixel (1, 0)
        {1.5, 1.5, 12},    // centre of pixel (1, 1)
        {1.0, 1.0, 6},     // the middle of the four
        {-7, 0.5, 0},      // clamped to the first column
        {99, 99, 12},      // clamped to the last pixel
    };
    for (const Row& r : rows) {
        const auto [dx, dy] = f.at(r.x, r.y);
        EXPECT_EQ(dx, r.dx) << r.x << "," << r.y;
        EXPECT_EQ(dy, -r.dx) << r.x << "," << r.y;
    }
    EXPECT_TRUE(std::isnan(f.at(kNaN, 0.5).first));
    DispField empty;
    EXPECT_THROW((void)empty.at(0, 0), Invariant);
    DispField short_planes = f;
    short_planes.dy.pop_back();
    EXPECT_THROW((void)short_planes.at(0, 0), Invariant);
}

TEST(DispField, IterateAndForward) {
    // Zero field: the target itself after one step, residual 0.
    const DispField zero = constant_field(8, 8, 0, 0);
    const DispField::Step z = zero.iterate(3.25, 4.5, 3.25, 4.5);
    EXPECT_EQ(z.x, 3.25);
    EXPECT_EQ(z.y, 4.5);
    EXPECT_EQ(z.residual, 0);
    // Constant field (3, -2): (10, 10) comes from (7, 12); outside the field
    // the edge displacements hold, so (-50, -50) comes from (-53, -48).
    const DispField c = constant_field(20, 20, 3, -2);
    EXPECT_EQ(c.forward(10, 10, 3), (std::pair<double, double>{7, 12}));
    EXPECT_EQ(c.forward(-50, -50, 3), (std::pair<double, double>{-53, -48}));
    // All NaN: 32 steps, NaN residual, the search finds no cell and the first
    // result (NaN) stays.
    const DispField n = constant_field(4, 4, kNaNf, kNaNf);
    EXPECT_TRUE(std::isnan(n.iterate(1, 1, 1, 1).residual));
    const auto [nx, ny] = n.forward(1, 1, 0);
    EXPECT_TRUE(std::isnan(nx) && std::isnan(ny));
}

TEST(DispField, ForwardSearchesWhenTheIterationCycles) {
    // One row: dx 0 0 0 0 3 3 3 -3.5 -3.5 -3.5. From x = 4 the iteration
    // cycles between 4 and 2.5 (residual 1.5); the grid finds column 7, whose
    // displaced centre 7.5 - 3.5 is the target exactly.
    DispField f = constant_field(1, 10, 0, 0);
    f.dx = {0, 0, 0, 0, 3, 3, 3, -3.5f, -3.5f, -3.5f};
    EXPECT_EQ(f.iterate(4, 0.5, 4, 0.5).residual, 1.5);
    EXPECT_EQ(f.forward(4, 0.5, 3.5), (std::pair<double, double>{7.5, 0.5}));
    // Without the good column the search starts at column 3 and cycles with
    // the same residual: the tie keeps the first result.
    f.dx = {0, 0, 0, 0, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(f.forward(4, 0.5, 3), (std::pair<double, double>{4, 0.5}));
}

TEST(HomographyMaps, BoxesClipAtTheHorizon) {
    // The identity keeps a box.
    const BBox b{2, 3, 6, 8, 1.0, 0};
    EXPECT_EQ(bounds_of(geo::homography_box(b, kIdentity)), (std::vector<double>{2, 3, 6, 8}));
    // Every corner behind the horizon: nothing is projected, bounds stay infinite.
    const H9 behind{1, 0, 0, 0, 1, 0, 0, 0, -1};
    const auto r = geo::homography_box(b, behind);
    EXPECT_TRUE(std::isinf(r[0]) && std::isinf(r[2]));
    // w = 1 - x/10: corners at x = 20 are behind. The crossings at w = 1e-6
    // replace them and reach far right and down; the image clips the box.
    const H9 horizon{1, 0, 0, 0, 1, 0, -0.1, 0, 1};
    const BBox wide{0, 0, 20, 10, 1.0, 0};
    const auto h = geo::homography_box(wide, horizon);
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 0);
    EXPECT_NEAR(h[2] / 1e7, 1.0, 1e-5);
    EXPECT_NEAR(h[3] / 1e7, 1.0, 1e-5);
    Sample s;
    s.image = Buf(ramp<uint8_t>(100, 100, 1, 29, 3));
    s.bboxes = {wide, BBox{30, 1, 40, 2, 1.0, 1}};
    ASSERT_TRUE(geo::apply_geo(s, Geo{perspective(horizon, 100, 100)}).ok());
    ASSERT_EQ(s.bboxes.size(), 1u);  // the box wholly behind is gone
    EXPECT_EQ(s.bboxes[0].x_max, 100);
    EXPECT_EQ(s.bboxes[0].y_max, 100);
    EXPECT_LT(s.bboxes[0].visibility, 1e-8);
}

TEST(HomographyMaps, Keypoints) {
    // A uniform scale by 2 as a homography: position and scale double, the angle stays.
    Keypoint k{3, 4, 0.5, 1.5, 7};
    ASSERT_TRUE(geo::homography_keypoint(k, H9{2, 0, 0, 0, 2, 0, 0, 0, 1}));
    EXPECT_EQ(k.x, 6);
    EXPECT_EQ(k.y, 8);
    EXPECT_DOUBLE_EQ(k.angle, 0.5);
    EXPECT_EQ(k.scale, 3);
    EXPECT_EQ(k.index, 7u);
    // w = 1e-12 exactly is rejected, w slightly above is not.
    Keypoint at_horizon{0, 0, 0, 1, 0};
    EXPECT_FALSE(geo::homography_keypoint(at_horizon, H9{1, 0, 0, 0, 1, 0, 0, 0, 1e-12}));
    Keypoint in_front{0, 0, 0, 1, 0};
    EXPECT_TRUE(geo::homography_keypoint(in_front, H9{1, 0, 0, 0, 1, 0, 0, 0, 2e-12}));
    // Through the dispatch: x = W is outside, x = 0 inside; a point behind
    // the horizon is rejected whatever drop_outside says.
    for (bool drop : {true, false}) {
        Sample s;
        s.image = Buf(ramp<uint8_t>(10, 10, 1, 29, 3));
        s.keypoints = {Keypoint{10, 5, 0, 1, 0}, Keypoint{0, 5, 0, 1, 1}};
        s.drop_outside = drop;
        ASSERT_TRUE(geo::apply_geo(s, Geo{perspective(kIdentity, 10, 10)}).ok());
        std::vector<uint64_t> kept;
        for (const Keypoint& p : s.keypoints) kept.push_back(p.index);
        EXPECT_EQ(kept, (drop ? std::vector<uint64_t>{1} : std::vector<uint64_t>{0, 1})) << drop;
        s.keypoints = {Keypoint{2, 2, 0, 1, 0}};
        ASSERT_TRUE(geo::apply_geo(s, Geo{perspective(H9{1, 0, 0, 0, 1, 0, 0, 0, -1}, 10, 10)}).ok());
        EXPECT_TRUE(s.keypoints.empty()) << drop;
    }
}

TEST(HomographyMaps, KeypointScaleIgnoresANaNColumn) {
    // The non-affine keypoint rule takes the larger column length with a NaN
    // length ignored on either side (the affine factor only falls back from a
    // NaN second column).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Keypoint k{0, 0, 0, 1.5, 0};
    targets::map_keypoint_linear(k, nan, 0, 0, 2);
    EXPECT_EQ(k.scale, 3);
    Keypoint both{0, 0, 0, 1.5, 0};
    targets::map_keypoint_linear(both, nan, nan, 0, 0);
    EXPECT_TRUE(std::isnan(both.scale));
}

TEST(FieldMaps, ZeroFieldKeepsBoxesAndKeypoints) {
    const DispField zero = constant_field(10, 10, 0, 0);
    EXPECT_EQ(bounds_of(geo::field_box(BBox{2, 3, 6, 8, 1.0, 0}, zero, 0)), (std::vector<double>{2, 3, 6, 8}));
    Keypoint k{2.5, 7.25, 1.0, 2.0, 0};
    ASSERT_TRUE(geo::field_keypoint(k, zero, 0));
    EXPECT_EQ(k.x, 2.5);
    EXPECT_EQ(k.y, 7.25);
    EXPECT_EQ(k.scale, 2.0);
    EXPECT_NEAR(k.angle, 1.0, 1e-12);
}

TEST(FieldMaps, ConstantFieldMovesBoxesByTheInverse) {
    // (3, -2) everywhere: a source point p appears at p - (3, -2). A narrow
    // box (width 0.5: edges sampled at both ends only; height 1.5: one point
    // at mid-height) has no interior cell and is its outline moved.
    const DispField c = constant_field(10, 10, 3, -2);
    EXPECT_EQ(bounds_of(geo::field_box(BBox{2.25, 3, 2.75, 4.5, 1.0, 0}, c, 3)),
              (std::vector<double>{-0.75, 5, -0.25, 6.5}));
    // A wider box: the interior cells and the outline agree.
    EXPECT_EQ(bounds_of(geo::field_box(BBox{5, 1, 9, 4, 1.0, 0}, c, 3)), (std::vector<double>{2, 3, 6, 6}));
    Keypoint k{6, 2, kPi / 2, 1, 0};
    geo::field_keypoint(k, c, 3);
    EXPECT_EQ(k.x, 3);
    EXPECT_EQ(k.y, 4);
    EXPECT_DOUBLE_EQ(k.angle, kPi / 2);
    EXPECT_EQ(k.scale, 1);
}

TEST(FieldMaps, MaxDisplacementSkipsNaN) {
    DispField f = constant_field(1, 3, 0, 0);
    f.dx = {1, kNaNf, -2.5f};
    f.dy = {0.5f, 2, kNaNf};
    EXPECT_EQ(geo::max_displacement(f), 2.5);
    f.dx[0] = -std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isinf(geo::max_displacement(f)));
    EXPECT_EQ(geo::max_displacement(constant_field(2, 2, kNaNf, kNaNf)), 0);
}

TEST(GeoDispatchNonAffine, WholeSampleMovesTogether) {
    // A perspective map with determinant 1e-13 passes the singularity check.
    Sample s;
    s.image = Buf(ramp<uint8_t>(6, 6, 3, 29, 3));
    ASSERT_TRUE(geo::apply_geo(s, Geo{perspective(H9{1e-13, 0, 0, 0, 1, 0, 0, 0, 1}, 4, 5)}).ok());
    EXPECT_EQ(s.image.h(), 4u);
    EXPECT_EQ(s.image.w(), 5u);

    // A zero field returns every buffer and box unchanged; masks and images
    // alike, whatever the interpolation.
    Geo::Displace d;
    d.field = constant_field(5, 7, 0, 0);
    d.sampling.interpolation = Interp::Cubic;
    Sample z;
    z.image = Buf(ramp<uint8_t>(5, 7, 3, 29, 3));
    z.masks.push_back(Buf(ramp<uint8_t>(5, 7, 1, 29, 3)));
    z.bboxes = {BBox{1, 1, 4, 3, 0.5, 3}};
    z.keypoints = {Keypoint{2, 2, 0, 1, 4}};
    ASSERT_TRUE(geo::apply_geo(z, Geo{d}).ok());
    EXPECT_EQ(elements<uint8_t>(z.image), elements(ramp<uint8_t>(5, 7, 3, 29, 3)));
    EXPECT_EQ(elements<uint8_t>(z.masks[0]), elements(ramp<uint8_t>(5, 7, 1, 29, 3)));
    ASSERT_EQ(z.bboxes.size(), 1u);
    EXPECT_EQ(bounds_of({z.bboxes[0].x_min, z.bboxes[0].y_min, z.bboxes[0].x_max, z.bboxes[0].y_max}),
              (std::vector<double>{1, 1, 4, 3}));
    EXPECT_EQ(z.bboxes[0].visibility, 0.5);
    ASSERT_EQ(z.keypoints.size(), 1u);
    EXPECT_EQ(z.keypoints[0].x, 2);

    // A constant shift of the field moves masks with fill_mask under the
    // constant border: dx = -2 brings two fill columns in on the left.
    Geo::Displace shift;
    shift.field = constant_field(2, 4, -2, 0);
    shift.sampling.fill = {9};
    shift.sampling.fill_mask = {5};
    Sample m;
    m.image = Buf(kelvo::test::array_of<uint8_t>(2, 4, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    m.masks.push_back(Buf(kelvo::test::array_of<uint8_t>(2, 4, 1, {1, 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_TRUE(geo::apply_geo(m, Geo{shift}).ok());
    EXPECT_EQ(elements<uint8_t>(m.image), (std::vector<uint8_t>{9, 9, 1, 2, 9, 9, 5, 6}));
    EXPECT_EQ(elements<uint8_t>(m.masks[0]), (std::vector<uint8_t>{5, 5, 1, 2, 5, 5, 5, 6}));
}

TEST(GeoDispatchNonAffine, FieldSmallerThanTheImageStopsTheCall) {
    Geo::Displace d;
    d.field = constant_field(3, 3, 0, 0);
    Sample s;
    s.image = Buf(ramp<uint8_t>(4, 4, 1, 29, 3));
    EXPECT_THROW((void)geo::apply_geo(s, Geo{d}), Invariant);
}

// Rotate, Affine and ShiftScaleRotate: their draws, matrices, output sizes,
// records, what they hand to the warp, and the geometry helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "transforms/apply.h"
#include "array_fixtures.h"
#include "sample/buffer.h"
#include "geo/geo.h"
#include "sample/value.h"
#include "ops/warp.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/tree.h"
#include "transforms/affine.h"
#include "transform_fixtures.h"
#include "mpfr_reference.h"

using namespace kelvo;
namespace tr = kelvo::transforms;
using kelvo::test::elements;

namespace {

using test::byte_ramp;
using test::advanced;
using test::same_state;
using test::sample_of;

const json::Value& param(const Sample& s, const char* key) {
    return std::get<json::Object>(s.applied->back().params.v).at(key);
}
double num(const json::Value& v) { return std::get<double>(v.v); }

// A fixed rotation by `deg` degrees.
tr::Rotate rotate_by(double deg) {
    tr::Rotate t;
    t.limit = {deg, deg};
    return t;
}

// The case of `t` (one of the three affine transforms) on `s`.
Status apply_leaf(const Transform& t, Sample& s, Rng& rng) {
    return std::visit(
        [&](const auto& leaf) -> Status {
            if constexpr (requires { tr::apply(leaf, s, rng); })
                return tr::apply(leaf, s, rng);
            return error::input("not a leaf");
        },
        t.v);
}

}  // namespace

TEST(AffineTransforms, RotateOutputSizes) {
    // H x W in, H' x W' out. A turn by 90 degrees is not exact (cos is about
    // 6.1e-17): the crop width 99.99999999999999 floors to 99, while the fit's
    // smallest x 49.99999999999999 counts as 50 thanks to its 1e-6 margin.
    struct Row {
        const char* what;
        double deg;
        bool fit, crop;
        size_t h, w, want_h, want_w;
    } rows[] = {
        {"no change", 45, false, false, 100, 200, 100, 200},
        {"crop at 0 degrees keeps the size", 0, false, true, 100, 100, 100, 100},
        {"crop at 45 degrees", 45, false, true, 100, 100, 70, 70},
        {"crop at 90 degrees on a wide image", 90, false, true, 100, 200, 100, 99},
        {"fit at 90 degrees swaps the sides", 90, true, false, 100, 200, 200, 100},
        {"fit at 45 degrees", 45, true, false, 100, 200, 214, 214},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tr::Rotate t = rotate_by(r.deg);
        t.fit_output = r.fit;
        t.crop_border = r.crop;
        Sample s = sample_of(r.h, r.w);
        Rng rng = Rng::seed_from_u64(3);
        ASSERT_TRUE(tr::apply(t, s, rng).ok());
        EXPECT_EQ(s.image.h(), r.want_h);
        EXPECT_EQ(s.image.w(), r.want_w);
        EXPECT_EQ(s.applied->back().name, "Rotate");
        EXPECT_EQ(s.applied->back().params,
                  json::Value(json::Object{{"angle", json::Value(r.deg)},
                                           {"height", json::Value(uint64_t(r.want_h))},
                                           {"width", json::Value(uint64_t(r.want_w))}}));
    }
}

TEST(AffineTransforms, RotateWarpsEveryBufferThroughItsMatrix) {
    // 30 degrees about the centre of a 6 x 8 image: a = cs, b = sn,
    // c = cx - (cx cs + cy sn), d = -sn, e = cs, f = cy + (cx sn - cy cs); the
    // image goes through the inverse with `interpolation` and `fill`, the mask
    // with `mask_interpolation` and `fill_mask`.
    tr::Rotate t = rotate_by(30);
    t.sampling.fill = {9, 8, 7};
    t.sampling.fill_mask = {5};
    Sample s = sample_of(6, 8);
    s.masks.push_back(Buf(byte_ramp(6, 8, 1)));
    Rng rng = Rng::seed_from_u64(1);
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    kelvo::test::Reference ref;
    const double sn = ref.sin(30 * 0.017453292519943295), cs = ref.cos(30 * 0.017453292519943295);
    const double cx = 4, cy = 3;
    Geo::Affine g;
    g.matrix = {cs, sn, cx - (cx * cs + cy * sn), -sn, cs, cy + (cx * sn - cy * cs)};
    g.out_h = 6;
    g.out_w = 8;
    g.sampling.fill = t.sampling.fill;
    g.sampling.fill_mask = t.sampling.fill_mask;
    g.sampling.interpolation = Interp::Linear;
    g.sampling.mask_interpolation = Interp::Nearest;
    Sample want = sample_of(6, 8);
    want.masks.push_back(Buf(byte_ramp(6, 8, 1)));
    ASSERT_TRUE(geo::apply_geo(want, Geo{g}).ok());
    EXPECT_EQ(elements<uint8_t>(s.image), elements<uint8_t>(want.image));
    EXPECT_EQ(elements<uint8_t>(s.masks[0]), elements<uint8_t>(want.masks[0]));
    // The corners are outside: the image takes its fill, the mask its own.
    const std::vector<uint8_t> img = elements<uint8_t>(s.image);
    EXPECT_EQ((std::vector<uint8_t>(img.begin(), img.begin() + 3)), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(elements<uint8_t>(s.masks[0])[0], 5);
}

TEST(AffineTransforms, RotateMethodReachesTheBoxes) {
    // 45 degrees about (50, 50): the box (40, 40, 60, 60) becomes the box of
    // its turned corners, or stays as the box of its turned inscribed circle.
    for (BboxMethod m : {BboxMethod::LargestBox, BboxMethod::Ellipse}) {
        tr::Rotate t = rotate_by(45);
        t.rotate_method = m;
        Sample s = sample_of(100, 100, 1);
        s.bboxes = {BBox{40, 40, 60, 60, 1.0, 0}};
        Rng rng = Rng::seed_from_u64(1);
        ASSERT_TRUE(tr::apply(t, s, rng).ok());
        ASSERT_EQ(s.bboxes.size(), 1u);
        const double lo = m == BboxMethod::LargestBox ? 50 - 10 * std::sqrt(2.0) : 40;
        EXPECT_NEAR(s.bboxes[0].x_min, lo, 1e-9);
        EXPECT_NEAR(s.bboxes[0].y_min, lo, 1e-9);
        EXPECT_NEAR(s.bboxes[0].x_max, 100 - lo, 1e-9);
        EXPECT_NEAR(s.bboxes[0].y_max, 100 - lo, 1e-9);
        EXPECT_EQ(s.bboxes[0].visibility, 1.0);
    }
}

TEST(AffineTransforms, DrawCounts) {
    // Raw outputs each case consumes; a range with lo == hi still draws.
    tr::Affine keep;
    keep.keep_ratio = true;
    tr::Affine balanced_above;
    balanced_above.balanced_scale = true;
    balanced_above.scale_x = {1.2, 1.5};
    balanced_above.scale_y = {1.2, 1.5};
    tr::Affine balanced_across = balanced_above;
    balanced_across.scale_x = {0.5, 1.5};
    balanced_across.scale_y = {0.8, 1.1};
    tr::Affine px;
    px.translate_px = true;
    px.translate_x = {-3, 3};
    struct Row {
        const char* what;
        Transform t;
        int draws;
    } rows[] = {
        {"Rotate, lo == hi", Transform{rotate_by(5)}, 1},
        {"Affine, defaults", Transform{tr::Affine{}}, 7},
        {"Affine, keep_ratio", Transform{keep}, 6},
        {"Affine, balanced, above 1", Transform{balanced_above}, 7},
        {"Affine, balanced, across 1", Transform{balanced_across}, 9},
        {"Affine, translate_px", Transform{px}, 7},
        {"ShiftScaleRotate", Transform{tr::ShiftScaleRotate{}}, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sample s = sample_of(10, 12);
        Rng rng = Rng::seed_from_u64(77);
        const Rng start = rng;
        const Status st = apply_leaf(r.t, s, rng);
        ASSERT_TRUE(st.ok());
        EXPECT_TRUE(same_state(rng, advanced(start, r.draws)));
    }
}

TEST(AffineTransforms, SampleScale) {
    // One draw u1 picks the side of 1 when balanced and lo < 1 < hi; the second
    // places the value on that side. Otherwise lo + (hi - lo) u1.
    const Rng start = Rng::seed_from_u64(5);
    Rng peek = start;
    const double u1 = static_cast<double>(peek.next_u64() >> 11) * 0x1.0p-53;
    const double u2 = static_cast<double>(peek.next_u64() >> 11) * 0x1.0p-53;
    Rng r = start;
    const double across = tr::sample_scale(true, r, 0.5, 3.0);
    EXPECT_EQ(across, u1 >= 0.5 ? 1 + 2.0 * u2 : 0.5 + 0.5 * u2);
    EXPECT_TRUE(same_state(r, advanced(start, 2)));
    r = start;
    EXPECT_EQ(tr::sample_scale(true, r, 1.2, 1.5), 1.2 + (1.5 - 1.2) * u1);
    EXPECT_TRUE(same_state(r, advanced(start, 1)));
    r = start;
    EXPECT_EQ(tr::sample_scale(false, r, 0.5, 3.0), 0.5 + 2.5 * u1);
    r = start;
    EXPECT_EQ(tr::sample_scale(true, r, 1.0, 3.0), 1.0 + 2.0 * u1);  // lo = 1 is not below 1
    EXPECT_TRUE(same_state(r, advanced(start, 1)));
    r = start;
    EXPECT_EQ(tr::sample_scale(true, r, 0.7, 0.7), 0.7);
    EXPECT_TRUE(same_state(r, advanced(start, 1)));
}

TEST(AffineTransforms, AffineTranslationsAreWholePixels) {
    // translate_px bounds [-2.7, 2.7] truncate to [-2, 2]; fractions [-0.1,
    // 0.1] of a 25-pixel width truncate toward zero to [-2, 2]; both are
    // recorded as floats.
    for (bool in_px : {true, false}) {
        for (uint64_t seed = 0; seed < 40; ++seed) {
            tr::Affine t;
            t.translate_px = in_px;
            t.translate_x = in_px ? tr::Range{-2.7, 2.7} : tr::Range{-0.1, 0.1};
            t.translate_y = t.translate_x;
            Sample s = sample_of(25, 25, 1);
            Rng rng = Rng::seed_from_u64(seed);
            ASSERT_TRUE(tr::apply(t, s, rng).ok());
            const auto& tp = std::get<json::Array>(param(s, "translate_px").v);
            for (const json::Value& v : tp) {
                const double d = num(v);
                EXPECT_EQ(d, std::trunc(d));
                EXPECT_LE(std::fabs(d), 2.0);
            }
        }
    }
}

TEST(AffineTransforms, AffineMatrixAndRecord) {
    // Scale 2 about the centre of a 4 x 6 image plus a 1-pixel shift right:
    // M = (2, 0, -3 + 1; 0, 2, -2). The image equals the warp by its inverse.
    tr::Affine t;
    t.scale_x = {2, 2};
    t.keep_ratio = true;
    t.translate_px = true;
    t.translate_x = {1, 1};
    t.sampling.interpolation = Interp::Nearest;
    Sample s = sample_of(4, 6);
    Rng rng = Rng::seed_from_u64(2);
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    const std::vector<double> fill{0};
    EXPECT_EQ(elements<uint8_t>(s.image),
              elements(ops::warp::warp_affine_u8(byte_ramp(4, 6, 3), {0.5, 0, 1, 0, 0.5, 1}, 4, 6, Interp::Nearest,
                                                 BorderMode::Constant, fill)));
    json::Object want{{"scale", json::Value(json::Array{json::Value(2.0), json::Value(2.0)})},
                      {"translate_px", json::Value(json::Array{json::Value(1.0), json::Value(0.0)})},
                      {"rotate", json::Value(0.0)},
                      {"shear", json::Value(json::Array{json::Value(0.0), json::Value(0.0)})},
                      {"height", json::Value(uint64_t(4))},
                      {"width", json::Value(uint64_t(6))}};
    EXPECT_EQ(s.applied->back().params, json::Value(want));
}

TEST(AffineTransforms, AffineShearAndFit) {
    // A shear of 45 degrees along x (kx = tan(-45 deg) = -1) on a 10 x 10
    // image with fit_output: the corners span 20 columns and 10 rows.
    tr::Affine t;
    t.shear_x = {45, 45};
    t.fit_output = true;
    Sample s = sample_of(10, 10);
    Rng rng = Rng::seed_from_u64(2);
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    EXPECT_EQ(s.image.h(), 10u);
    EXPECT_EQ(s.image.w(), 20u);
    EXPECT_EQ(param(s, "width"), json::Value(uint64_t(20)));
}

TEST(AffineTransforms, ForwardMapsComposeInTheirOrder) {
    // Points of a 10 x 10 image (centre (5, 5)) through each case's forward
    // map, read off keypoints. A positive angle turns counter-clockwise as
    // displayed (y down): the point right of the centre moves up. Affine
    // scales first, turns second and shears last (Sh R S): scale (2, 1),
    // 90 degrees, shear_x 45 (kx = -1) send (6, 5) to (7, 3) and (5, 6) to
    // (6, 5); shearing before turning would give (5, 3) and (6, 6).
    tr::Affine affine;
    affine.scale_x = {2, 2};
    affine.scale_y = {1, 1};
    affine.rotate = {90, 90};
    affine.shear_x = {45, 45};
    tr::ShiftScaleRotate ssr;
    ssr.rotate_limit = {90, 90};
    ssr.scale_limit = {2, 2};
    ssr.shift_limit_x = {0.3, 0.3};
    ssr.shift_limit_y = {0, 0};
    struct Row {
        const char* what;
        Transform t;
        std::vector<std::pair<double, double>> want;  // images of (5, 5), (6, 5), (5, 6)
    } rows[] = {
        {"Rotate 90", Transform{rotate_by(90)}, {{5, 5}, {5, 4}, {6, 5}}},
        {"Affine: scale, turn, shear", Transform{affine}, {{5, 5}, {7, 3}, {6, 5}}},
        {"ShiftScaleRotate: scale and turn about the centre, then shift by trunc(0.3 * 10)",
         Transform{ssr}, {{8, 5}, {8, 3}, {10, 5}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sample s = sample_of(10, 10, 1);
        s.keypoints = {Keypoint{5, 5, 0, 1, 0}, Keypoint{6, 5, 0, 1, 1}, Keypoint{5, 6, 0, 1, 2}};
        s.drop_outside = false;
        Rng rng = Rng::seed_from_u64(9);
        const Status st = apply_leaf(r.t, s, rng);
        ASSERT_TRUE(st.ok());
        ASSERT_EQ(s.keypoints.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(s.keypoints[k].x, r.want[k].first, 1e-9) << k;
            EXPECT_NEAR(s.keypoints[k].y, r.want[k].second, 1e-9) << k;
        }
    }
}

TEST(AffineTransforms, ShiftScaleRotateKeepsTheSizeAndRecordsFloats) {
    tr::ShiftScaleRotate t;
    t.shift_limit_x = {0.25, 0.25};
    t.shift_limit_y = {-0.1, -0.1};
    t.scale_limit = {1, 1};
    t.rotate_limit = {0, 0};
    t.sampling.interpolation = Interp::Nearest;
    Sample s = sample_of(10, 8);
    Rng rng = Rng::seed_from_u64(4);
    ASSERT_TRUE(tr::apply(t, s, rng).ok());
    EXPECT_EQ(s.image.h(), 10u);
    EXPECT_EQ(s.image.w(), 8u);
    // dx = trunc(0.25 * 8) = 2, dy = trunc(-0.1 * 10) = -1: a plain shift.
    EXPECT_EQ(s.applied->back().params, json::Value(json::Object{{"angle", json::Value(0.0)},
                                                                 {"scale", json::Value(1.0)},
                                                                 {"dx_px", json::Value(2.0)},
                                                                 {"dy_px", json::Value(-1.0)}}));
    const auto src = byte_ramp(10, 8, 3);
    const auto out = elements<uint8_t>(s.image);
    EXPECT_EQ(out[(0 * 8 + 2) * 3], src.data[(1 * 8 + 0) * 3]);
    EXPECT_EQ(out[(0 * 8 + 0) * 3], 0);  // came from column -2: the fill
}

TEST(AffineTransforms, FailingWarpKeepsItsRecord) {
    struct Row {
        const char* what;
        Transform t;
        std::string want;
    };
    tr::Affine huge;
    huge.scale_x = {5000, 5000};
    huge.keep_ratio = true;
    huge.fit_output = true;
    tr::Affine tiny;
    tiny.scale_x = {1e-7, 1e-7};
    tiny.keep_ratio = true;
    const Row rows[] = {
        {"fit_output over the size limit", Transform{huge},
         "invalid input: the transformed image would be 50000x50000x3, over kelvo's size limit (1048576 px per "
         "side, 2147483647 elements)"},
        {"a tiny scale is singular", Transform{tiny}, "invalid input: affine transform is singular (zero scale?)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sample s = sample_of(10, 10);
        Rng rng = Rng::seed_from_u64(1);
        const Status st = tr::apply(std::get<tr::Affine>(r.t.v), s, rng);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().display(), r.want);
        ASSERT_EQ(s.applied->size(), 1u);
        EXPECT_EQ(s.applied->back().name, "Affine");
        EXPECT_EQ(s.image.h(), 10u);
    }
}

TEST(AffineGeometry, FitAffine) {
    struct Row {
        const char* what;
        Affine2 m;
        uint64_t h, w;
        Affine2 want;
        uint64_t want_h, want_w;
    } rows[] = {
        {"identity", Affine2{}, 7, 9, Affine2{}, 7, 9},
        {"a largest coordinate of 100.0000005 counts as 100", Affine2{{1.000000005, 0, 0, 0, 1, 0}}, 10, 100,
         Affine2{{1.000000005, 0, 0, 0, 1, 0}}, 10, 100},
        {"moved to the origin", Affine2{{1, 0, -3.5, 0, 2, 4}}, 10, 10, Affine2{{1, 0, 0.5, 0, 2, 0}}, 20, 11},
        {"at least one pixel", Affine2{{1e-9, 0, 0, 0, 1e-9, 0}}, 10, 10, Affine2{{1e-9, 0, 0, 0, 1e-9, 0}}, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const tr::Fitted f = tr::fit_affine(r.m, r.h, r.w);
        EXPECT_EQ(f.h, r.want_h);
        EXPECT_EQ(f.w, r.want_w);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(f.matrix.m[k], r.want.m[k]) << k;
    }
}

TEST(AffineGeometry, RotatedRectWithMaxArea) {
    const double pi = 3.141592653589793;
    struct Row {
        const char* what;
        double w, h, angle, want_w, want_h;
    } rows[] = {
        {"no turn", 200, 100, 0, 200, 100},
        {"empty side", 0, 100, 0.3, 0, 0},
        {"45 degrees, square: half constrained", 100, 100, pi / 4, 50 * std::sqrt(2.0), 50 * std::sqrt(2.0)},
        {"90 degrees, wide: fully constrained, just below 100", 200, 100, 90 * 0.017453292519943295,
         99.99999999999999, 100},
        {"small turn of a tall rectangle", 100, 200, 0.1, (100 * std::cos(0.1) - 200 * std::sin(0.1)) / std::cos(0.2),
         (200 * std::cos(0.1) - 100 * std::sin(0.1)) / std::cos(0.2)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto [wr, hr] = tr::rotated_rect_with_max_area(r.w, r.h, r.angle);
        EXPECT_NEAR(wr, r.want_w, 1e-9);
        EXPECT_NEAR(hr, r.want_h, 1e-9);
    }
    EXPECT_LT(tr::rotated_rect_with_max_area(200, 100, 90 * 0.017453292519943295).first, 100.0);
    // A NaN angle gives the sides.
    const auto [nw, nh] = tr::rotated_rect_with_max_area(30, 20, NAN);
    EXPECT_EQ(nw, 30);
    EXPECT_EQ(nh, 20);
}

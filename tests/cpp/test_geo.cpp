// The geometric dispatch: forward maps and output sizes, the checks of
// apply_geo in their order, every buffer of a sample moving together, and the
// padding geometry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "geo/geo.h"
#include "array_fixtures.h"
#include "ops/flip.h"
#include "ops/resize.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/padding.h"

using namespace kelvo;

namespace {

using kelvo::test::elements;
using kelvo::test::ramp;

// An image (u8, 3 channels), an extra image (f32, 3 channels) and two masks
// (u16 with 1 channel, i32 with 2) of one size.
Sample make_sample(size_t h, size_t w) {
    Sample s;
    s.image = Buf(ramp<uint8_t>(h, w, 3, 13, 5, 241));
    s.extra_images.push_back(Buf(ramp<float>(h, w, 3, 13, 6, 241)));
    s.masks.push_back(Buf(ramp<uint16_t>(h, w, 1, 13, 7, 241)));
    s.masks.push_back(Buf(ramp<int32_t>(h, w, 2, 13, 8, 241)));
    return s;
}

Geo::CropResize crop(uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1, Interp interp = Interp::Linear) {
    Geo::CropResize c;
    c.x0 = x0;
    c.y0 = y0;
    c.x1 = x1;
    c.y1 = y1;
    c.out_h = y1 - y0;
    c.out_w = x1 - x0;
    c.interpolation = interp;
    c.mask_interpolation = interp;
    return c;
}

Geo::Pad pad(uint64_t top, uint64_t bottom, uint64_t left, uint64_t right, BorderMode mode,
             std::vector<double> fill = {7}, std::vector<double> fill_mask = {3}) {
    Geo::Pad p;
    p.fill = std::move(fill);
    p.fill_mask = std::move(fill_mask);
    p.top = top;
    p.bottom = bottom;
    p.left = left;
    p.right = right;
    p.border_mode = mode;
    return p;
}

std::string err(const Status& st) { return st.ok() ? "ok" : st.error().display(); }

}  // namespace

// Each row is checked against the affine forward map with x' = m0 x + m1 y + m2 and y' = m3 x + m4
// y + m5, in edge coordinates where the image spans [0, W] by [0, H]. With W = 5, hflip sends x =
// 0 to 5 and x = 5 to 0, and pad(1, 2, 3, 4) shifts x by left = 3 and y by top = 1. The output is
// 3 + 1 + 2 = 6 rows by 5 + 3 + 4 = 12 columns.
TEST(GeoDispatch, ForwardMapAndOutputSizeTable) {
    // A 3 x 5 image (H = 3, W = 5).
    struct Row {
        const char* what;
        Geo g;
        uint64_t out_h, out_w;
        double m[6];
    };
    // For rot90 k = 1 the output is W x H = 5 x 3, and x' = y, y' = 5 - x. The top-right source
    // corner (5, 0) becomes (0, 0). This matches the flip kernel's rule output(i, j) = src(j, W -
    // 1 - i). Because k is taken mod 4, k = 4 gives the identity and k = 7 gives the same map as k
    // = 3.
    const Row rows[] = {
        {"hflip", Geo{Geo::Hflip{}}, 3, 5, {-1, 0, 5, 0, 1, 0}},
        {"vflip", Geo{Geo::Vflip{}}, 3, 5, {1, 0, 0, 0, -1, 3}},
        {"transpose", Geo{Geo::Transpose{}}, 5, 3, {0, 1, 0, 1, 0, 0}},
        {"rot90 k=1", Geo{Geo::Rot90{1}}, 5, 3, {0, 1, 0, -1, 0, 5}},
        {"rot90 k=2", Geo{Geo::Rot90{2}}, 3, 5, {-1, 0, 5, 0, -1, 3}},
        {"rot90 k=3", Geo{Geo::Rot90{3}}, 5, 3, {0, -1, 3, 1, 0, 0}},
        {"rot90 k=4 is the identity", Geo{Geo::Rot90{4}}, 3, 5, {1, 0, 0, 0, 1, 0}},
        {"rot90 k=7 is k=3", Geo{Geo::Rot90{7}}, 5, 3, {0, -1, 3, 1, 0, 0}},
        {"crop", Geo{crop(1, 1, 4, 3)}, 2, 3, {1, 0, -1, 0, 1, -1}},
        {"pad", Geo{pad(1, 2, 3, 4, BorderMode::Constant)}, 6, 12, {1, 0, 3, 0, 1, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const geo::Plan p = geo::plan(r.g, 3, 5);
        EXPECT_EQ(p.out_h, r.out_h);
        EXPECT_EQ(p.out_w, r.out_w);
        // Every kind listed, crop and pad included, must plan to the Affine alternative of the
        // forward map. ASSERT_NE ends the row before the pointer is read when it does not.
        const auto* a = std::get_if<ForwardMap::Affine>(&p.fwd.v);
        ASSERT_NE(a, nullptr);
        // Exact comparison works because every expected entry is a small integer or a product of
        // powers of two, so no rounding enters.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a->m.m[i], r.m[i]) << i;
    }
    // A crop-and-resize scales by out / extent.
    Geo::CropResize cr = crop(2, 0, 6, 4);
    // The rectangle is 4 wide and 4 tall. The scale is out_w / 4 = 0.5 in x and out_h / 4 = 2 in
    // y. The translations are -x0 * 0.5 = -1 and -y0 * 2 = -0.0. EXPECT_EQ treats -0.0 and 0.0 as
    // equal, so the sign of that zero is not pinned.
    cr.out_h = 8;
    cr.out_w = 2;
    const geo::Plan p = geo::plan(Geo{cr}, 4, 8);
    const auto& m = std::get<ForwardMap::Affine>(p.fwd.v).m.m;
    EXPECT_EQ(m[0], 0.5);
    EXPECT_EQ(m[2], -1.0);
    EXPECT_EQ(m[4], 2.0);
    EXPECT_EQ(m[5], -0.0);
}

TEST(GeoDispatch, EveryBufferMovesLikeTheImage) {
    // Each kind moves the extra image and both masks exactly as the layout
    // kernel moves that buffer on its own; pad gives masks fill_mask.
    const std::vector<Geo> ops = {Geo{Geo::Hflip{}},      Geo{Geo::Vflip{}},     Geo{Geo::Transpose{}},
                                  Geo{Geo::Rot90{1}},     Geo{Geo::Rot90{2}},    Geo{Geo::Rot90{3}},
                                  Geo{Geo::Rot90{4}},     Geo{crop(1, 2, 6, 4, Interp::Cubic)},
                                  Geo{pad(2, 1, 0, 3, BorderMode::Constant)},
                                  Geo{pad(1, 1, 4, 4, BorderMode::Reflect101)}};
    for (const Geo& g : ops) {
        SCOPED_TRACE(g.index());
        // Since apply_geo changes s in place, the expected buffers come from a second sample built
        // the same way.
        Sample s = make_sample(5, 7);
        const Sample before = make_sample(5, 7);
        // The crop in this list has an output size equal to its rectangle, so it is a copy and the
        // crop kernel stands in for it. The interpolation code plays no part.
        ASSERT_TRUE(geo::apply_geo(s, g).ok());
        // Expected: the kernel applied to each buffer alone.
        auto expect = [&](const auto& src, bool is_mask) {
            using A = std::remove_cvref_t<decltype(src)>;
            using T = std::remove_cvref_t<decltype(src.data[0])>;
            // The visit turns the Geo alternative into the matching layout kernel. Pad takes fill
            // for images and fill_mask for masks. The final else returns an empty array for kinds
            // that never appear in this list.
            return std::visit(
                [&](const auto& op) -> A {
                    using Op = std::remove_cvref_t<decltype(op)>;
                    if constexpr (std::is_same_v<Op, Geo::Hflip>) return ops::flip::hflip(src);
                    else if constexpr (std::is_same_v<Op, Geo::Vflip>) return ops::flip::vflip(src);
                    else if constexpr (std::is_same_v<Op, Geo::Transpose>) return ops::flip::transpose(src);
                    else if constexpr (std::is_same_v<Op, Geo::Rot90>) return ops::flip::rot90(src, op.k);
                    else if constexpr (std::is_same_v<Op, Geo::CropResize>)
                        return ops::flip::crop(src, op.x0, op.y0, op.x1, op.y1);
                    else if constexpr (std::is_same_v<Op, Geo::Pad>)
                        return ops::flip::pad<T>(src, op.top, op.bottom, op.left, op.right, op.border_mode,
                                                 is_mask ? op.fill_mask : op.fill);
                    else return A{};
                },
                g.v);
        };
        // Each buffer is compared through its own element type: u8 image, f32 extra image, u16 and
        // i32 masks. A kernel applied to the wrong buffer or with the wrong dtype would show up
        // here.
        EXPECT_EQ(elements<uint8_t>(s.image), elements(expect(*before.image.get<uint8_t>(), false)));
        EXPECT_EQ(elements<float>(s.extra_images[0]), elements(expect(*before.extra_images[0].get<float>(), false)));
        EXPECT_EQ(elements<uint16_t>(s.masks[0]), elements(expect(*before.masks[0].get<uint16_t>(), true)));
        EXPECT_EQ(elements<int32_t>(s.masks[1]), elements(expect(*before.masks[1].get<int32_t>(), true)));
        // The sizes of the image, masks and extra images must stay in step after every kind,
        // including the transposing ones.
        EXPECT_EQ(s.image.h(), s.masks[1].h());
        EXPECT_EQ(s.image.w(), s.extra_images[0].w());
    }
}

TEST(GeoDispatch, MasksTakeFillMask) {
    Sample s = make_sample(1, 1);
    // One column of constant border on the left of a 1 x 1 sample, so element 0 of each buffer is
    // the fill pixel. Images take the per-channel list {200, 201, 202}. Masks take the single
    // value 9, which the i32 mask repeats into its second channel as well.
    ASSERT_TRUE(geo::apply_geo(s, Geo{pad(0, 0, 1, 0, BorderMode::Constant, {200, 201, 202}, {9})}).ok());
    EXPECT_EQ(elements<uint8_t>(s.image)[0], 200);
    EXPECT_EQ(elements<uint8_t>(s.image)[2], 202);
    EXPECT_EQ(elements<float>(s.extra_images[0])[1], 201.0f);
    EXPECT_EQ(elements<uint16_t>(s.masks[0])[0], 9);
    EXPECT_EQ(elements<int32_t>(s.masks[1])[1], 9);
}

TEST(GeoDispatch, BoxesAndKeypointsFollow) {
    // Transposing a 3 x 5 image: x' = y, y' = x; output 5 x 3.
    Sample s = make_sample(3, 5);
    // The BBox fields read by these checks are x_min, y_min, x_max and y_max, then visibility and
    // index. Transposing swaps the axes, so (1, 0, 4, 2) becomes (0, 1, 2, 4).
    s.bboxes = {BBox{1, 0, 4, 2, 1.0, 0}};
    s.keypoints = {Keypoint{4.5, 0.5, 0, 1, 0}, Keypoint{1, 2, 0, 1, 1}};
    ASSERT_TRUE(geo::apply_geo(s, Geo{Geo::Transpose{}}).ok());
    ASSERT_EQ(s.bboxes.size(), 1u);
    EXPECT_EQ(s.bboxes[0].x_min, 0);
    EXPECT_EQ(s.bboxes[0].y_min, 1);
    EXPECT_EQ(s.bboxes[0].x_max, 2);
    EXPECT_EQ(s.bboxes[0].y_max, 4);
    ASSERT_EQ(s.keypoints.size(), 2u);
    EXPECT_EQ(s.keypoints[0].x, 0.5);
    EXPECT_EQ(s.keypoints[0].y, 4.5);

    // A crop that leaves keypoint 0 outside: dropped with drop_outside, kept without.
    for (bool drop : {true, false}) {
        Sample t = make_sample(4, 4);
        // crop(1, 1, 3, 3) keeps the square [1, 3] x [1, 3]. The first box overlaps it only in [1,
        // 2] x [1, 2], which shifts to (0, 0, 1, 1); one of its four square units survives, so
        // visibility reads 0.25. The second box lies entirely outside, so it goes whatever
        // drop_outside is.
        t.bboxes = {BBox{0, 0, 2, 2, 1.0, 0}, BBox{3, 3, 4, 4, 1.0, 1}};
        t.keypoints = {Keypoint{0.5, 0.5, 0, 1, 0}, Keypoint{2.5, 2.5, 0, 1, 1}};
        t.drop_outside = drop;
        ASSERT_TRUE(geo::apply_geo(t, Geo{crop(1, 1, 3, 3)}).ok());
        ASSERT_EQ(t.bboxes.size(), 1u);  // the second box lies outside the crop
        EXPECT_EQ(t.bboxes[0].x_max, 1);
        EXPECT_DOUBLE_EQ(t.bboxes[0].visibility, 0.25);
        // Keypoint 0 shifts to (-0.5, -0.5), outside the crop, so drop_outside decides its fate.
        // Keypoint 1 becomes (1.5, 1.5) and stays last either way.
        EXPECT_EQ(t.keypoints.size(), drop ? 1u : 2u);
        EXPECT_EQ(t.keypoints.back().x, 1.5);
    }

    // Rot90 with k = 4: identity map, boxes and keypoints unchanged.
    Sample u = make_sample(3, 5);
    u.bboxes = {BBox{1, 0, 4, 2, 0.5, 7}};
    u.keypoints = {Keypoint{4.5, 0.5, 1.0, 2.0, 3}};
    // k = 4 takes the identity map. Besides the coordinates, visibility, angle and scale must come
    // through unchanged.
    ASSERT_TRUE(geo::apply_geo(u, Geo{Geo::Rot90{4}}).ok());
    EXPECT_EQ(u.bboxes[0].x_max, 4);
    EXPECT_EQ(u.bboxes[0].visibility, 0.5);
    EXPECT_EQ(u.keypoints[0].x, 4.5);
    EXPECT_EQ(u.keypoints[0].angle, 1.0);
    EXPECT_EQ(u.keypoints[0].scale, 2.0);
}

TEST(GeoDispatch, ChecksInTheirOrderLeaveTheSampleUnchanged) {
    // crop(2, 0, 2, 10) has x0 = x1, giving a rectangle and output of zero width.
    Geo::CropResize empty_w = crop(2, 0, 2, 10);
    empty_w.out_h = 10;
    empty_w.out_w = 0;
    Geo::CropResize empty_and_huge = crop(0, 0, 1, 1);
    // The height alone is far past the side limit. The expected message names the empty size, so
    // the empty check runs before the size check.
    empty_and_huge.out_h = uint64_t(1) << 40;
    empty_and_huge.out_w = 0;
    Geo::Affine singular;
    singular.matrix = {1e-13, 0, 0, 0, 1, 0};
    singular.out_h = 4;
    singular.out_w = 4;
    Geo::Affine inf_det;
    // The determinant is 1e300 * 1e300, which overflows to infinity. It must be rejected as
    // singular just like a determinant near zero.
    inf_det.matrix = {1e300, 0, 0, 0, 1e300, 0};
    inf_det.out_h = 4;
    inf_det.out_w = 4;
    Geo::Perspective singular_p;
    singular_p.matrix = {1e-16, 0, 0, 0, 1, 0, 0, 0, 1};
    singular_p.out_h = 4;
    singular_p.out_w = 4;
    struct Row {
        const char* what;
        Geo g;
        std::string want;
    };
    // The size-limit row pads the 10 x 10 sample to 10 + 1048566 = 1048576 rows by 10 + 590 = 600
    // columns. The side is exactly at the limit, so only the element count fails: 1048576 * 600 *
    // 4 = 2516582400 exceeds 2147483647. The 4 in the message is the mask's channel count, not the
    // image's 3. In the 64-bit overflow row, the height is reported as UINT64_MAX rather than a
    // small wrapped value.
    const Row rows[] = {
        {"empty output", Geo{empty_w}, "invalid input: transform would produce an empty 10x0 image"},
        {"empty comes before size", Geo{empty_and_huge},
         "invalid input: transform would produce an empty 1099511627776x0 image"},
        {"size limit with the largest channel count (mask of 4)", Geo{pad(1048575 - 9, 0, 0, 600 - 10, BorderMode::Constant)},
         "invalid input: the transformed image would be 1048576x600x4, over kelvo's size limit (1048576 px per side, "
         "2147483647 elements)"},
        {"pad overflowing 64 bits", Geo{pad(UINT64_MAX, 1, 0, 0, BorderMode::Constant)},
         "invalid input: the transformed image would be 18446744073709551615x10x4, over kelvo's size limit (1048576 "
         "px per side, 2147483647 elements)"},
        {"affine determinant 1e-13", Geo{singular}, "invalid input: affine transform is singular (zero scale?)"},
        {"affine determinant infinite", Geo{inf_det}, "invalid input: affine transform is singular (zero scale?)"},
        {"perspective determinant 1e-16", Geo{singular_p}, "invalid input: perspective transform is singular"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sample s;
        s.image = Buf(ramp<uint8_t>(10, 10, 3, 13, 5, 241));
        // The mask has 4 channels against the image's 3, so the largest channel count of the
        // sample is 4.
        s.masks.push_back(Buf(ramp<uint8_t>(10, 10, 4, 13, 5, 241)));
        s.bboxes = {BBox{1, 1, 2, 2, 1.0, 0}};
        EXPECT_EQ(err(geo::apply_geo(s, r.g)), r.want);
        // After every rejected call, the size, the pixels and the box must still match the input.
        // All checks therefore have to finish before any buffer or annotation is touched.
        EXPECT_EQ(s.image.h(), 10u);
        EXPECT_EQ(s.image.w(), 10u);
        EXPECT_EQ(elements<uint8_t>(s.image), elements(ramp<uint8_t>(10, 10, 3, 13, 5, 241)));
        EXPECT_EQ(s.bboxes[0].x_max, 2);
    }
}

TEST(GeoDispatch, PadOfTheWidestImageHitsTheSideLimit) {
    Sample s;
    // The image is exactly at the 1048576-pixel side limit, so one column of padding goes one past
    // it. The element count, 1048577, is far below its own limit, which shows the side check
    // stands on its own. The border mode has no effect on the check.
    s.image = Buf(ramp<uint8_t>(1, 1048576, 1, 13, 5, 241));
    EXPECT_EQ(err(geo::apply_geo(s, Geo{pad(0, 0, 0, 1, BorderMode::Reflect)})),
              "invalid input: the transformed image would be 1x1048577x1, over kelvo's size limit (1048576 px per "
              "side, 2147483647 elements)");
}

TEST(GeoDispatch, CropOfTheOutputSizeCopiesEveryElementType) {
    // Whatever the interpolation codes, a crop of the output size is a copy.
    for (Interp interp : {Interp::Nearest, Interp::Linear, Interp::Cubic, Interp::Area, Interp::Lanczos}) {
        Sample s = make_sample(6, 6);
        // The rectangle is 4 wide and 3 tall, and crop() sets the output to that size, so each
        // buffer must match the crop kernel exactly.
        ASSERT_TRUE(geo::apply_geo(s, Geo{crop(1, 2, 5, 5, interp)}).ok());
        EXPECT_EQ(elements<uint8_t>(s.image), elements(ops::flip::crop(ramp<uint8_t>(6, 6, 3, 13, 5, 241), 1, 2, 5, 5)));
        EXPECT_EQ(elements<float>(s.extra_images[0]), elements(ops::flip::crop(ramp<float>(6, 6, 3, 13, 6, 241), 1, 2, 5, 5)));
        EXPECT_EQ(elements<uint16_t>(s.masks[0]), elements(ops::flip::crop(ramp<uint16_t>(6, 6, 1, 13, 7, 241), 1, 2, 5, 5)));
        EXPECT_EQ(elements<int32_t>(s.masks[1]), elements(ops::flip::crop(ramp<int32_t>(6, 6, 2, 13, 8, 241), 1, 2, 5, 5)));
    }
}

TEST(GeoDispatch, CropOfAnotherSizeResamples) {
    // Images take `interpolation`, masks `mask_interpolation`, through the
    // resize kernels over the rectangle.
    Geo::CropResize c = crop(1, 1, 5, 5);
    c.out_h = 2;
    c.out_w = 3;
    c.interpolation = Interp::Linear;
    c.mask_interpolation = Interp::Nearest;
    Sample s = make_sample(6, 6);
    ASSERT_TRUE(geo::apply_geo(s, Geo{c}).ok());
    // A 4 x 4 rectangle resampled to 2 rows by 3 columns. The resize calls take the rectangle
    // corners first and the output height and width after. u8 images go through resize_u8 and
    // other types through resize<T>. The i32 mask is only checked for its new width.
    EXPECT_EQ(elements<uint8_t>(s.image),
              elements(ops::resize::resize_u8(ramp<uint8_t>(6, 6, 3, 13, 5, 241), 1, 1, 5, 5, 2, 3, Interp::Linear)));
    EXPECT_EQ(elements<float>(s.extra_images[0]),
              elements(ops::resize::resize<float>(ramp<float>(6, 6, 3, 13, 6, 241), 1, 1, 5, 5, 2, 3, Interp::Linear)));
    EXPECT_EQ(elements<uint16_t>(s.masks[0]),
              elements(ops::resize::resize<uint16_t>(ramp<uint16_t>(6, 6, 1, 13, 7, 241), 1, 1, 5, 5, 2, 3, Interp::Nearest)));
    EXPECT_EQ(s.image.h(), 2u);
    EXPECT_EQ(s.masks[1].w(), 3u);
}

TEST(GeoDispatch, CropRectangleOutsideTheBufferStopsTheCall) {
    Sample s = make_sample(4, 4);
    // x1 = 6 lies past the 4-column buffer. This raises the Invariant exception rather than
    // returning an error status; the (void) discards the unused result.
    EXPECT_THROW((void)geo::apply_geo(s, Geo{crop(2, 0, 6, 4)}), Invariant);
}

TEST(PadGeo, PositionsAndAmounts) {
    struct Row {
        const char* what;
        uint64_t h, w, th, tw;
        PadPosition pos;
        uint64_t top, bottom, left, right;
    };
    // The image sits at the named corner, and the padding goes on the opposite sides. A 5 x 5
    // image needs 3 more in each direction, and centring puts 1 before and 2 after. A target
    // smaller than the image adds nothing on that axis: 10 rows against 6 stays 10, while 4
    // columns against 9 gets 2 left and 3 right.
    const Row rows[] = {
        {"5x5 to 8x8 centred: the odd row and column go below and right", 5, 5, 8, 8, PadPosition::Center, 1, 2, 1, 2},
        {"top_left", 5, 5, 8, 8, PadPosition::TopLeft, 0, 3, 0, 3},
        {"top_right: columns on the left, rows below", 5, 5, 8, 8, PadPosition::TopRight, 0, 3, 3, 0},
        {"bottom_left", 5, 5, 8, 8, PadPosition::BottomLeft, 3, 0, 0, 3},
        {"bottom_right", 5, 5, 8, 8, PadPosition::BottomRight, 3, 0, 3, 0},
        {"larger target in one dimension only", 10, 4, 6, 9, PadPosition::Center, 0, 0, 2, 3},
        {"already large enough", 10, 10, 3, 3, PadPosition::Center, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rng rng = Rng::seed_from_u64(1);
        const Rng before = rng;
        const Geo::Pad p = transforms::pad_geo(rng, r.h, r.w, r.th, r.tw, r.pos, BorderMode::Wrap, {1, 2}, {3});
        EXPECT_EQ(p.top, r.top);
        EXPECT_EQ(p.bottom, r.bottom);
        EXPECT_EQ(p.left, r.left);
        EXPECT_EQ(p.right, r.right);
        EXPECT_EQ(p.border_mode, BorderMode::Wrap);
        EXPECT_EQ(p.fill, (std::vector<double>{1, 2}));
        EXPECT_EQ(p.fill_mask, (std::vector<double>{3}));
        // The fixed positions must not consume generator output. The check compares s of the two
        // generators byte for byte.
        EXPECT_EQ(std::memcmp(rng.s, before.s, sizeof rng.s), 0) << "no draws";
    }
}

TEST(PadGeo, RandomDrawsTopThenLeftAlways) {
    // Nothing to add: still two raw outputs.
    Rng rng = Rng::seed_from_u64(42);
    Rng ref = Rng::seed_from_u64(42);
    // Random still takes two raw outputs when there is nothing to add. The reference skips two
    // outputs and then must yield the same next value.
    Geo::Pad p = transforms::pad_geo(rng, 8, 8, 8, 8, PadPosition::Random, BorderMode::Constant, {}, {});
    EXPECT_EQ(p.top + p.bottom + p.left + p.right, 0u);
    ref.next_u64();
    ref.next_u64();
    EXPECT_EQ(rng.next_u64(), ref.next_u64());

    // The amounts are the generator's int_inclusive draws, rows first.
    rng = Rng::seed_from_u64(7);
    ref = Rng::seed_from_u64(7);
    // 4 rows against 20 leaves 16 to split, and 6 columns against 9 leaves 3. The top amount is
    // drawn first from [0, 16], then the left amount from [0, 3]. Bottom and right take the
    // remainders.
    p = transforms::pad_geo(rng, 4, 6, 20, 9, PadPosition::Random, BorderMode::Constant, {}, {});
    const int64_t top = ref.int_inclusive(0, 16), left = ref.int_inclusive(0, 3);
    EXPECT_EQ(p.top, uint64_t(top));
    EXPECT_EQ(p.bottom, uint64_t(16 - top));
    EXPECT_EQ(p.left, uint64_t(left));
    EXPECT_EQ(p.right, uint64_t(3 - left));
}

// ---- the transforms that build these operations ---------------------------------

#include "transforms/apply.h"

namespace {

Sample recording_sample(size_t h, size_t w) {
    Sample s = make_sample(h, w);
    // Emplacing applied gives the sample an empty record list, so each transform's name and params
    // can be read back afterwards.
    s.applied.emplace();
    return s;
}

json::Value rec(std::initializer_list<std::pair<const std::string, json::Value>> kv) {
    // rec({}) is the empty JSON object that flips are expected to record as params.
    return json::Value(json::Object(kv));
}

// The number of raw outputs `rng` has moved past `start` (up to 16).
int draws_since(Rng start, const Rng& now) {
    // The function steps its own copy of start one raw output at a time and compares s byte for
    // byte with now. It returns the number of steps at the first match, or -1 if none comes within
    // 16, so a wrong draw count shows up as a mismatch rather than a hang.
    for (int n = 0; n <= 16; ++n) {
        if (std::memcmp(start.s, now.s, sizeof start.s) == 0) return n;
        start.next_u64();
    }
    return -1;
}

}  // namespace

TEST(GeoTransforms, FlipsRecordNothingAndMoveTheSample) {
    Sample s = recording_sample(2, 3);
    s.bboxes = {BBox{0, 0, 1, 2, 1.0, 0}};
    Rng rng = Rng::seed_from_u64(3);
    const Rng start = rng;
    ASSERT_TRUE(transforms::apply(transforms::HorizontalFlip{}, s, rng).ok());
    ASSERT_TRUE(transforms::apply(transforms::VerticalFlip{}, s, rng).ok());
    ASSERT_TRUE(transforms::apply(transforms::Transpose{}, s, rng).ok());
    // None of the three flips may draw from the generator.
    EXPECT_EQ(draws_since(start, rng), 0);
    ASSERT_EQ(s.applied->size(), 3u);
    EXPECT_EQ((*s.applied)[0].name, "HorizontalFlip");
    EXPECT_EQ((*s.applied)[2].name, "Transpose");
    EXPECT_EQ((*s.applied)[1].params, rec({}));
    // A horizontal flip followed by a vertical flip is the half turn, so the expected image is the
    // transpose of rot90 by 2.
    const Array<uint8_t> want = ops::flip::transpose(ops::flip::rot90(ramp<uint8_t>(2, 3, 3, 13, 5, 241), 2));
    EXPECT_EQ(elements<uint8_t>(s.image), elements(want));
    // (0, 0, 1, 2) -> hflip (2, 0, 3, 2) -> vflip unchanged -> transpose (0, 2, 2, 3)
    EXPECT_EQ(s.bboxes[0].x_min, 0);
    EXPECT_EQ(s.bboxes[0].y_min, 2);
    EXPECT_EQ(s.bboxes[0].y_max, 3);
}

TEST(GeoTransforms, RandomRotate90Factors) {
    for (uint64_t want : {0u, 1u, 3u}) {
        // The first seed whose first raw output has `want` in its top two bits.
        uint64_t seed = 0;
        while (Rng::seed_from_u64(seed).next_u64() >> 62 != want) ++seed;
        Sample s = recording_sample(2, 3);
        s.keypoints = {Keypoint{0.5, 0.5, 0, 1, 0}};
        Rng rng = Rng::seed_from_u64(seed);
        ASSERT_TRUE(transforms::apply(transforms::RandomRotate90{}, s, rng).ok());
        // RandomRotate90 uses exactly one raw output, and the factor comes from its top two bits.
        EXPECT_EQ(draws_since(Rng::seed_from_u64(seed), rng), 1);
        ASSERT_EQ(s.applied->size(), 1u);
        EXPECT_EQ((*s.applied)[0].params, rec({{"factor", json::Value(want)}}));
        EXPECT_EQ(elements<uint8_t>(s.image), elements(ops::flip::rot90(ramp<uint8_t>(2, 3, 3, 13, 5, 241), uint8_t(want))));
        // Factor 0 keeps the 2 x 3 shape. The odd factors 1 and 3 swap it to 3 x 2.
        EXPECT_EQ(s.image.h(), want == 0 ? 2u : 3u);
        const double moved[4] = {0.5, 2.5, 0, 1.5};  // x untouched, y' = W - x, -, x' = H - y
        // With H = 2 and W = 3, factor 1 sends x = 0.5 to y' = 3 - 0.5 = 2.5. Factor 3 sends y =
        // 0.5 to x' = 2 - 0.5 = 1.5. Factor 0 leaves x at 0.5. The third entry of moved is never
        // read.
        EXPECT_EQ(want == 1 ? s.keypoints[0].y : s.keypoints[0].x, moved[want]);
    }
}

TEST(GeoTransforms, CropsRecordTheirRectangle) {
    {
        // RandomCrop of exactly the image size: offsets 0, still two draws.
        Sample s = recording_sample(4, 5);
        Rng rng = Rng::seed_from_u64(9);
        transforms::RandomCrop t;
        t.height = 4;
        t.width = 5;
        ASSERT_TRUE(transforms::apply(t, s, rng).ok());
        // The offset ranges are [0, 0] here, yet two raw outputs are still consumed. This keeps
        // later draws aligned whatever the image size.
        EXPECT_EQ(draws_since(Rng::seed_from_u64(9), rng), 2);
        EXPECT_EQ((*s.applied)[0].params, rec({{"x_min", json::Value(0u)},
                                               {"y_min", json::Value(0u)},
                                               {"x_max", json::Value(5u)},
                                               {"y_max", json::Value(4u)}}));
        EXPECT_EQ(elements<uint8_t>(s.image), elements(ramp<uint8_t>(4, 5, 3, 13, 5, 241)));
    }
    {
        // RandomCrop offsets: rows first, then columns.
        Sample s = recording_sample(10, 10);
        Rng rng = Rng::seed_from_u64(11), ref = Rng::seed_from_u64(11);
        transforms::RandomCrop t;
        t.height = 3;
        t.width = 4;
        ASSERT_TRUE(transforms::apply(t, s, rng).ok());
        // The offsets are drawn rows first from [0, 10 - 3] and then columns from [0, 10 - 4], in
        // the same order as the reference generator.
        const uint64_t y0 = uint64_t(ref.int_inclusive(0, 7)), x0 = uint64_t(ref.int_inclusive(0, 6));
        EXPECT_EQ((*s.applied)[0].params, rec({{"x_min", json::Value(x0)},
                                               {"y_min", json::Value(y0)},
                                               {"x_max", json::Value(x0 + 4)},
                                               {"y_max", json::Value(y0 + 3)}}));
        EXPECT_EQ(elements<uint16_t>(s.masks[0]), elements(ops::flip::crop(ramp<uint16_t>(10, 10, 1, 13, 7, 241), x0, y0, x0 + 4, y0 + 3)));
    }
    {
        // CenterCrop of height 2 from 5 takes rows 1 and 2; no draws.
        Sample s = recording_sample(5, 4);
        Rng rng = Rng::seed_from_u64(1);
        transforms::CenterCrop t;
        t.height = 2;
        t.width = 1;
        ASSERT_TRUE(transforms::apply(t, s, rng).ok());
        EXPECT_EQ(draws_since(Rng::seed_from_u64(1), rng), 0);
        // The column offset is (4 - 1) / 2 = 1 rounded down, giving x from 1 to 2. The rows are (5
        // - 2) / 2 = 1, giving y from 1 to 3.
        EXPECT_EQ((*s.applied)[0].params, rec({{"x_min", json::Value(1u)},
                                               {"y_min", json::Value(1u)},
                                               {"x_max", json::Value(2u)},
                                               {"y_max", json::Value(3u)}}));
        EXPECT_EQ(elements<uint8_t>(s.image), elements(ops::flip::crop(ramp<uint8_t>(5, 4, 3, 13, 5, 241), 1, 1, 2, 3)));
    }
}

TEST(GeoTransforms, CropLargerThanTheImage) {
    // Without padding: the crop-size error and no record.
    Sample s = recording_sample(3, 4);
    Rng rng = Rng::seed_from_u64(2);
    transforms::CenterCrop t;
    t.height = 5;
    t.width = 4;
    // Only the height is too large. The call returns an error status naming CenterCrop and both
    // sizes, and no record is added.
    const Status st = transforms::apply(t, s, rng);
    EXPECT_EQ(err(st), "invalid input: CenterCrop: crop size 5x4 is larger than the 3x4 image");
    EXPECT_TRUE(s.applied->empty());

    // With pad_if_needed (random position): padded to 5 rows by two draws, then
    // the crop (two more draws) of the whole padded image; one record only.
    transforms::RandomCrop r;
    r.height = 5;
    r.width = 4;
    r.pad_if_needed = true;
    r.pad_position = PadPosition::Random;
    r.fill = {100};
    r.fill_mask = {0};
    Sample p = recording_sample(3, 4);
    rng = Rng::seed_from_u64(5);
    Rng ref = Rng::seed_from_u64(5);
    ASSERT_TRUE(transforms::apply(r, p, rng).ok());
    EXPECT_EQ(draws_since(Rng::seed_from_u64(5), rng), 4);
    // The reference's first draw is the top padding for the 2 missing rows. The bottom gets 2 -
    // top, and the columns already match, so they get none.
    const uint64_t top = uint64_t(ref.int_inclusive(0, 2));
    ASSERT_EQ(p.applied->size(), 1u);
    EXPECT_EQ((*p.applied)[0].name, "RandomCrop");
    EXPECT_EQ(p.image.h(), 5u);
    const double fill[] = {100};
    EXPECT_EQ(elements<uint8_t>(p.image),
              elements(ops::flip::pad(ramp<uint8_t>(3, 4, 3, 13, 5, 241), top, 2 - top, 0, 0, BorderMode::Constant, fill)));
}

TEST(GeoTransforms, CropLargerThanTheImageInBothDimensions) {
    // RandomCrop without padding: the error names the type, draws nothing and
    // records nothing.
    {
        Sample s = recording_sample(3, 4);
        Rng rng = Rng::seed_from_u64(4);
        transforms::RandomCrop t;
        t.height = 3;
        t.width = 9;
        // The size check comes before any draw. The generator, the records and the image are all
        // left as they were.
        EXPECT_EQ(err(transforms::apply(t, s, rng)),
                  "invalid input: RandomCrop: crop size 3x9 is larger than the 3x4 image");
        EXPECT_EQ(draws_since(Rng::seed_from_u64(4), rng), 0);
        EXPECT_TRUE(s.applied->empty());
        EXPECT_EQ(elements<uint8_t>(s.image), elements(ramp<uint8_t>(3, 4, 3, 13, 5, 241)));
    }
    // CenterCrop with padding, smaller in both dimensions: padded (centred) to
    // 6 x 6 in both, then the whole padded image is taken; boxes follow.
    {
        Sample s = recording_sample(3, 4);
        s.bboxes = {BBox{0, 0, 2, 3, 1.0, 5}};
        Rng rng = Rng::seed_from_u64(4);
        transforms::CenterCrop t;
        t.height = 6;
        t.width = 6;
        t.pad_if_needed = true;
        t.border_mode = BorderMode::Reflect101;
        // Centring 3 x 4 into 6 x 6 adds 3 rows (1 top, 2 bottom) and 2 columns (1 each side). The
        // box (0, 0, 2, 3) therefore shifts by one in both axes, and its index is kept. The
        // recorded crop is the whole 6 x 6 padded image.
        ASSERT_TRUE(transforms::apply(t, s, rng).ok());
        EXPECT_EQ(draws_since(Rng::seed_from_u64(4), rng), 0);
        ASSERT_EQ(s.applied->size(), 1u);
        EXPECT_EQ((*s.applied)[0].params, rec({{"x_min", json::Value(0u)},
                                               {"y_min", json::Value(0u)},
                                               {"x_max", json::Value(6u)},
                                               {"y_max", json::Value(6u)}}));
        const double fill[] = {0};
        EXPECT_EQ(elements<uint8_t>(s.image),
                  elements(ops::flip::pad(ramp<uint8_t>(3, 4, 3, 13, 5, 241), 1, 2, 1, 1, BorderMode::Reflect101, fill)));
        ASSERT_EQ(s.bboxes.size(), 1u);
        EXPECT_EQ(s.bboxes[0].x_min, 1);
        EXPECT_EQ(s.bboxes[0].y_min, 1);
        EXPECT_EQ(s.bboxes[0].x_max, 3);
        EXPECT_EQ(s.bboxes[0].y_max, 4);
        EXPECT_EQ(s.bboxes[0].index, 5u);
    }
}

TEST(GeoTransforms, PadIfNeeded) {
    struct Row {
        const char* what;
        size_t h, w;
        transforms::PadIfNeeded t;
        uint64_t top, bottom, left, right;
        int draws;
    };
    transforms::PadIfNeeded big_enough;
    big_enough.min_height = 4;
    big_enough.min_width = 4;
    transforms::PadIfNeeded big_enough_random = big_enough;
    big_enough_random.position = PadPosition::Random;
    transforms::PadIfNeeded divisor;
    divisor.min_height = 10;
    divisor.pad_height_divisor = 4;
    divisor.position = PadPosition::TopLeft;
    transforms::PadIfNeeded centre;
    centre.min_height = 8;
    centre.min_width = 8;
    // With divisor 4, height 6 grows to 12, the first multiple of 4 that is at least 10. TopLeft
    // puts all 6 new rows below. Height 12 already meets both rules and stays.
    const Row rows[] = {
        {"already large enough: zeros, untouched", 6, 6, big_enough, 0, 0, 0, 0, 0},
        {"random still draws twice", 6, 6, big_enough_random, 0, 0, 0, 0, 2},
        {"height 6, min 10, divisor 4: height 12", 6, 3, divisor, 0, 6, 0, 0, 0},
        {"height 12, min 10, divisor 4: stays 12", 12, 3, divisor, 0, 0, 0, 0, 0},
        {"5x5 centred in 8x8", 5, 5, centre, 1, 2, 1, 2, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sample s = recording_sample(r.h, r.w);
        Rng rng = Rng::seed_from_u64(8);
        ASSERT_TRUE(transforms::apply(r.t, s, rng).ok());
        // Only the Random position draws, and it takes two raw outputs even when both amounts are
        // zero. The fixed positions take none.
        EXPECT_EQ(draws_since(Rng::seed_from_u64(8), rng), r.draws);
        ASSERT_EQ(s.applied->size(), 1u);
        EXPECT_EQ((*s.applied)[0].params, rec({{"top", json::Value(r.top)},
                                               {"bottom", json::Value(r.bottom)},
                                               {"left", json::Value(r.left)},
                                               {"right", json::Value(r.right)}}));
        // The recorded amounts must match the growth of the image, and the i32 mask must grow by
        // the same amounts.
        EXPECT_EQ(s.image.h(), r.h + r.top + r.bottom);
        EXPECT_EQ(s.image.w(), r.w + r.left + r.right);
        EXPECT_EQ(s.masks[1].h(), s.image.h());
    }
}

// Array layout kernels: mirrors, transposition, quarter turns, crop and pad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/border.h"
#include "array_fixtures.h"
#include "sample/buffer.h"
#include "base/error.h"
#include "base/cpu.h"
#include "ops/flip.h"
#include "ops/simd.h"
#include "simd_paths.h"

using namespace kelvo;
namespace flip = kelvo::ops::flip;

namespace {

using kelvo::test::array_of;
using kelvo::test::elements;
using kelvo::test::ramp;
using kelvo::test::with_routines;

// Plain definition: output (i, j, ch) = src(rule(i, j)) with the output shape given.
template <class T, class Rule>
std::vector<T> reference(const Array<T>& src, size_t oh, size_t ow, Rule rule) {
    std::vector<T> out;
    for (size_t i = 0; i < oh; ++i)
        for (size_t j = 0; j < ow; ++j) {
            auto [y, x] = rule(i, j);
            for (size_t ch = 0; ch < src.c; ++ch) out.push_back(src.at(y, x, ch));
        }
    return out;
}

struct Shape {
    size_t h, w, c;
};
// Partial tiles on either axis (33 x 1, 1 x 33, 31 x 65), whole tiles, empty axes
// and the fast-path channel counts 1 and 3 next to 2, 4 and 5.
const Shape kShapes[] = {{2, 3, 1},  {33, 1, 1}, {1, 33, 3}, {31, 65, 1}, {31, 65, 3}, {64, 32, 4},
                         {5, 40, 2}, {7, 9, 5},  {0, 4, 3},  {4, 0, 3},   {3, 4, 0},   {70, 37, 3}};

template <class T>
void check_against_definition() {
    for (const Shape& sh : kShapes) {
        SCOPED_TRACE(::testing::Message() << sh.h << "x" << sh.w << "x" << sh.c << " " << dtype_name(dtype_of<T>));
        const Array<T> a = ramp<T>(sh.h, sh.w, sh.c, 7, 3);
        const size_t H = sh.h, W = sh.w;
        using P = std::pair<size_t, size_t>;

        Array<T> o = flip::hflip(a);
        EXPECT_EQ(o.h, H); EXPECT_EQ(o.w, W); EXPECT_EQ(o.c, sh.c);
        EXPECT_EQ(elements(o), reference(a, H, W, [&](size_t i, size_t j) { return P{i, W - 1 - j}; }));

        o = flip::vflip(a);
        EXPECT_EQ(elements(o), reference(a, H, W, [&](size_t i, size_t j) { return P{H - 1 - i, j}; }));

        o = flip::transpose(a);
        EXPECT_EQ(o.h, W); EXPECT_EQ(o.w, H);
        EXPECT_EQ(elements(o), reference(a, W, H, [&](size_t i, size_t j) { return P{j, i}; }));

        for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 255}) {
            SCOPED_TRACE(k);
            o = flip::rot90(a, static_cast<uint8_t>(k));
            switch (k & 3) {
                case 0:
                    EXPECT_EQ(o.h, H);
                    EXPECT_EQ(elements(o), elements(a));
                    break;
                case 1:
                    EXPECT_EQ(o.h, W); EXPECT_EQ(o.w, H);
                    EXPECT_EQ(elements(o), reference(a, W, H, [&](size_t i, size_t j) { return P{j, W - 1 - i}; }));
                    break;
                case 2:
                    EXPECT_EQ(o.h, H); EXPECT_EQ(o.w, W);
                    EXPECT_EQ(elements(o), reference(a, H, W, [&](size_t i, size_t j) { return P{H - 1 - i, W - 1 - j}; }));
                    break;
                case 3:
                    EXPECT_EQ(o.h, W); EXPECT_EQ(o.w, H);
                    EXPECT_EQ(elements(o), reference(a, W, H, [&](size_t i, size_t j) { return P{H - 1 - j, i}; }));
                    break;
            }
        }
    }
}

}  // namespace

TEST(FlipKernels, AgreeWithTheDefinitionForEveryTypeAndShape) {
    check_against_definition<uint8_t>();
    check_against_definition<uint16_t>();
    check_against_definition<int32_t>();
    check_against_definition<float>();
}

TEST(FlipKernels, Rot90OnTwoByThree) {
    // rows [a b c] / [d e f]
    const Array<uint8_t> a = array_of<uint8_t>(2, 3, 1, {'a', 'b', 'c', 'd', 'e', 'f'});
    struct Row {
        int k;
        size_t h, w;
        const char* want;
    };
    const Row rows[] = {
        {1, 3, 2, "cfbead"},  // [c f] [b e] [a d]
        {2, 2, 3, "fedcba"},  // [f e d] [c b a]
        {3, 3, 2, "daebfc"},  // [d a] [e b] [f c]
        {4, 2, 3, "abcdef"},  // a copy
        {5, 3, 2, "cfbead"},  // as k = 1
        {255, 3, 2, "daebfc"},  // as k = 3
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.k);
        const Array<uint8_t> o = flip::rot90(a, static_cast<uint8_t>(r.k));
        EXPECT_EQ(o.h, r.h);
        EXPECT_EQ(o.w, r.w);
        EXPECT_EQ(std::string(o.data.begin(), o.data.end()), r.want);
    }
}

TEST(FlipKernels, HflipKeepsChannelOrder) {
    const Array<uint8_t> a = array_of<uint8_t>(1, 2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(elements(flip::hflip(a)), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
}

TEST(FlipKernels, AvxRowMirrorGivesTheScalarBytes) {
    if (!(cpu::has_avx2() && cpu::has_fma())) GTEST_SKIP() << "no AVX2 on this processor";
    // Every width to 100 (each step size with every tail), then long rows made
    // of many whole steps with each kind of tail.
    std::vector<size_t> widths;
    for (size_t w = 0; w <= 100; ++w) widths.push_back(w);
    for (size_t w : {127, 128, 129, 139, 1000, 1024, 1031}) widths.push_back(w);
    for (size_t pb : {1, 3, 4}) {
        ASSERT_TRUE(flip::testing::hflip_row_routine(pb));
        for (size_t w : widths) {
            std::vector<uint8_t> src(w * pb);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + pb);
            // One guard byte after each output catches a store past the row.
            std::vector<uint8_t> a(w * pb + 1, 0xA5), b(w * pb + 1, 0xA5);
            with_routines(false, [&] { flip::testing::hflip_row(src.data(), a.data(), w, pb); });
            with_routines(true, [&] { flip::testing::hflip_row(src.data(), b.data(), w, pb); });
            EXPECT_EQ(a, b) << "pb " << pb << " w " << w;
            EXPECT_EQ(b.back(), 0xA5);
        }
    }
}

TEST(FlipKernels, AvxQuarterTurnsGiveTheScalarBytes) {
    if (!(cpu::has_avx2() && cpu::has_fma())) GTEST_SKIP() << "no AVX2 on this processor";
    // Whole blocks, partial blocks and partial tiles on both axes.
    const std::pair<size_t, size_t> shapes[] = {{8, 8},  {1, 1},  {33, 1}, {1, 33}, {31, 65},
                                                {64, 40}, {17, 9}, {9, 17}, {40, 71}, {7, 8}};
    for (size_t pb : {3, 4}) {
        ASSERT_TRUE(flip::testing::turn_routine(pb));
        for (auto [h, w] : shapes)
            for (int mode : {0, 1, 3}) {
                std::vector<uint8_t> src(h * w * pb);
                for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + 7);
                std::vector<uint8_t> a(src.size() + 1, 0x5A), b(src.size() + 1, 0x5A);
                with_routines(false, [&] { flip::testing::turn(src.data(), w * pb, a.data(), h, w, pb, mode); });
                with_routines(true, [&] { flip::testing::turn(src.data(), w * pb, b.data(), h, w, pb, mode); });
                EXPECT_EQ(a, b) << "pb " << pb << " " << h << "x" << w << " mode " << mode;
                EXPECT_EQ(b.back(), 0x5A);
            }
    }
}

TEST(FlipKernels, AvxQuarterTurnsSweepNarrowShapes) {
    if (!(cpu::has_avx2() && cpu::has_fma())) GTEST_SKIP() << "no AVX2 on this processor";
    // Every height and width from 1 to 40: blocks of 8 with every fringe, one
    // and two tiles. The source is exactly the image (a read past either end
    // is caught by the sanitizer build); guard bytes on both sides of the
    // output catch a stray store.
    constexpr size_t kGuard = 32;
    for (size_t pb : {3, 4})
        for (size_t h = 1; h <= 40; ++h)
            for (size_t w = 1; w <= 40; ++w) {
                std::vector<uint8_t> src(h * w * pb);
                for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 29 + h + 3 * w);
                for (int mode : {0, 1, 3}) {
                    std::vector<uint8_t> a(src.size() + 2 * kGuard, 0x3C), b(src.size() + 2 * kGuard, 0x3C);
                    with_routines(false, [&] { flip::testing::turn(src.data(), w * pb, a.data() + kGuard, h, w, pb, mode); });
                    with_routines(true, [&] { flip::testing::turn(src.data(), w * pb, b.data() + kGuard, h, w, pb, mode); });
                    ASSERT_EQ(a, b) << "pb " << pb << " " << h << "x" << w << " mode " << mode;
                }
            }
}

namespace {

// Odd channel counts (1, 3, 5 bytes per u8 pixel; 6 bytes per 3-channel u16
// pixel) at every width from 1 to 40, through the public kernels, whichever
// row and turn routines serve them on this processor.
template <class T>
void narrow_widths_against_definition(size_t c) {
    using P = std::pair<size_t, size_t>;
    for (size_t h : {1, 2, 9, 33})
        for (size_t W = 1; W <= 40; ++W) {
            SCOPED_TRACE(::testing::Message() << h << "x" << W << "x" << c << " " << dtype_name(dtype_of<T>));
            const size_t H = h;
            const Array<T> a = ramp<T>(H, W, c, 7, 3);
            EXPECT_EQ(elements(flip::hflip(a)), reference(a, H, W, [&](size_t i, size_t j) { return P{i, W - 1 - j}; }));
            EXPECT_EQ(elements(flip::transpose(a)), reference(a, W, H, [&](size_t i, size_t j) { return P{j, i}; }));
            EXPECT_EQ(elements(flip::rot90(a, 1)), reference(a, W, H, [&](size_t i, size_t j) { return P{j, W - 1 - i}; }));
            EXPECT_EQ(elements(flip::rot90(a, 2)),
                      reference(a, H, W, [&](size_t i, size_t j) { return P{H - 1 - i, W - 1 - j}; }));
            EXPECT_EQ(elements(flip::rot90(a, 3)), reference(a, W, H, [&](size_t i, size_t j) { return P{H - 1 - j, i}; }));
        }
}

}  // namespace

TEST(FlipKernels, OddChannelCountsAtNarrowWidths) {
    for (size_t c : {1, 3, 5}) narrow_widths_against_definition<uint8_t>(c);
    narrow_widths_against_definition<uint16_t>(3);
    narrow_widths_against_definition<float>(1);
}

TEST(FlipKernels, CropCopiesTheRectangle) {
    const Array<int32_t> a = ramp<int32_t>(5, 6, 2, 7, 3);
    Array<int32_t> o = flip::crop(a, 1, 2, 4, 5);
    EXPECT_EQ(o.h, 3u);
    EXPECT_EQ(o.w, 3u);
    EXPECT_EQ(elements(o), reference(a, 3, 3, [](size_t i, size_t j) { return std::pair<size_t, size_t>{i + 2, j + 1}; }));

    o = flip::crop(a, 0, 0, 6, 5);  // whole array: a copy
    EXPECT_EQ(elements(o), elements(a));

    o = flip::crop(a, 3, 1, 3, 4);  // x0 = x1: rows of no pixels
    EXPECT_EQ(o.h, 3u);
    EXPECT_EQ(o.w, 0u);
    EXPECT_EQ(o.c, 2u);
}

TEST(FlipKernels, CropOutsideTheArrayStopsTheCall) {
    const Array<uint8_t> a = ramp<uint8_t>(4, 4, 1, 7, 3);
    struct Row {
        size_t x0, y0, x1, y1;
    };
    const Row rows[] = {{0, 0, 5, 4}, {0, 0, 4, 5}, {3, 0, 2, 4}, {0, 3, 4, 2}, {SIZE_MAX, 0, 4, 4}};
    for (const Row& r : rows) EXPECT_THROW(flip::crop(a, r.x0, r.y0, r.x1, r.y1), Invariant);
}

TEST(FlipKernels, PadFillConversionPerElementType) {
    // One source pixel, one column of constant border on the left: the fill pixel.
    auto fill_u8 = [](double v) {
        const Array<uint8_t> a = array_of<uint8_t>(1, 1, 1, {9});
        const double f[] = {v};
        return flip::pad(a, 0, 0, 1, 0, BorderMode::Constant, f).data[0];
    };
    EXPECT_EQ(fill_u8(254.5), 255);
    EXPECT_EQ(fill_u8(300), 255);
    EXPECT_EQ(fill_u8(-0.6), 0);
    EXPECT_EQ(fill_u8(0.49), 0);
    EXPECT_EQ(fill_u8(NAN), 0);
    EXPECT_EQ(fill_u8(127.5), 128);

    EXPECT_EQ(flip::fill_value<uint16_t>(70000), 65535);
    EXPECT_EQ(flip::fill_value<uint16_t>(-3), 0);
    EXPECT_EQ(flip::fill_value<uint16_t>(1.5), 2);
    EXPECT_EQ(flip::fill_value<int32_t>(2.5), 3);
    EXPECT_EQ(flip::fill_value<int32_t>(-2.5), -3);
    EXPECT_EQ(flip::fill_value<int32_t>(1e10), 2147483647);
    EXPECT_EQ(flip::fill_value<int32_t>(-1e10), -2147483647 - 1);
    EXPECT_EQ(flip::fill_value<int32_t>(NAN), 0);
    // Straight from f64: no single-precision step (16777217 is not a float).
    EXPECT_EQ(flip::fill_value<int32_t>(16777217.0), 16777217);
    EXPECT_EQ(flip::fill_value<float>(0.1), 0.1f);
    EXPECT_EQ(flip::fill_value<float>(1e300), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(flip::fill_value<float>(NAN)));

    // The i32 kernel carries 16777217 into the output.
    const Array<int32_t> a = array_of<int32_t>(1, 1, 1, {0});
    const double f[] = {16777217.0};
    EXPECT_EQ(elements(flip::pad(a, 1, 0, 0, 0, BorderMode::Constant, f)), (std::vector<int32_t>{16777217, 0}));
}

TEST(FlipKernels, PadFillListPerChannel) {
    const Array<uint8_t> a = array_of<uint8_t>(1, 1, 3, {50, 60, 70});
    struct Row {
        std::vector<double> fill;
        std::vector<uint8_t> px;
    };
    const Row rows[] = {{{7}, {7, 7, 7}}, {{1, 2}, {1, 2, 2}}, {{}, {0, 0, 0}}, {{1, 2, 3, 4}, {1, 2, 3}}};
    for (const Row& r : rows) {
        const Array<uint8_t> o = flip::pad(a, 0, 0, 0, 1, BorderMode::Constant, r.fill);
        EXPECT_EQ(elements(o), (std::vector<uint8_t>{50, 60, 70, r.px[0], r.px[1], r.px[2]}));
    }
}

TEST(FlipKernels, PadSourceRowsPerBorderMode) {
    // A 3-row, 1-column image holding its row index, padded by 5 rows on top.
    const Array<uint8_t> a = array_of<uint8_t>(3, 1, 1, {0, 1, 2});
    const double fill[] = {99};
    struct Row {
        BorderMode mode;
        std::vector<uint8_t> top5;
    };
    const Row rows[] = {
        {BorderMode::Reflect101, {1, 0, 1, 2, 1}}, {BorderMode::Reflect, {1, 2, 2, 1, 0}},
        {BorderMode::Wrap, {1, 2, 0, 1, 2}},       {BorderMode::Replicate, {0, 0, 0, 0, 0}},
        {BorderMode::Constant, {99, 99, 99, 99, 99}},
    };
    for (const Row& r : rows) {
        const Array<uint8_t> o = flip::pad(a, 5, 0, 0, 0, r.mode, fill);
        std::vector<uint8_t> want = r.top5;
        want.insert(want.end(), {0, 1, 2});
        EXPECT_EQ(elements(o), want) << static_cast<int>(r.mode);
    }
}

namespace {

template <class T>
void pad_against_border_rule() {
    // Borders wider than the image (runs that wrap, reflect and repeat), an
    // empty side, and the generic pixel path (C = 5) next to the fixed-size ones.
    struct Row {
        size_t h, w, c, top, bottom, left, right;
    };
    const Row rows[] = {{3, 4, 3, 2, 0, 7, 1},   {1, 1, 1, 3, 3, 3, 3},   {4, 2, 5, 0, 9, 0, 5},
                        {2, 3, 2, 0, 0, 0, 0},   {5, 1, 4, 1, 1, 6, 6},   {3, 40, 3, 1, 2, 37, 90},
                        {2, 9, 1, 0, 0, 40, 41}, {2, 7, 4, 0, 1, 20, 3}};
    const double fill[] = {11, 12};
    for (BorderMode mode : {BorderMode::Constant, BorderMode::Replicate, BorderMode::Reflect, BorderMode::Wrap,
                            BorderMode::Reflect101})
        for (const Row& r : rows) {
            const Array<T> a = ramp<T>(r.h, r.w, r.c, 7, 3);
            const Array<T> o = flip::pad(a, r.top, r.bottom, r.left, r.right, mode, fill);
            const size_t oh = r.top + r.h + r.bottom, ow = r.left + r.w + r.right;
            ASSERT_EQ(o.h, oh);
            ASSERT_EQ(o.w, ow);
            std::vector<T> want;
            for (size_t i = 0; i < oh; ++i)
                for (size_t j = 0; j < ow; ++j) {
                    auto sy = border::border_index(int64_t(i) - int64_t(r.top), r.h, mode);
                    auto sx = border::border_index(int64_t(j) - int64_t(r.left), r.w, mode);
                    for (size_t ch = 0; ch < r.c; ++ch)
                        want.push_back(sy && sx ? a.at(*sy, *sx, ch) : T(ch == 0 ? 11 : 12));
                }
            EXPECT_EQ(elements(o), want) << "mode " << int(mode) << " shape " << r.h << "x" << r.w << "x" << r.c << " "
                                      << dtype_name(dtype_of<T>);
        }
}

}  // namespace

TEST(FlipKernels, PadAgreesWithTheBorderRuleInEveryMode) {
    pad_against_border_rule<uint8_t>();
    pad_against_border_rule<uint16_t>();
    pad_against_border_rule<int32_t>();
    pad_against_border_rule<float>();
}

TEST(FlipKernels, PadEdgeShapes) {
    const double fill[] = {5};
    // One pixel wide under reflect101: that pixel across the whole border.
    Array<float> o = flip::pad(array_of<float>(1, 1, 1, {2.5f}), 0, 0, 3, 2, BorderMode::Reflect101, fill);
    EXPECT_EQ(elements(o), (std::vector<float>{2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f}));
    // No columns: every output pixel is fill, even under reflect.
    const Array<float> empty = buffer::from_vec<float>(2, 0, 2, PixelVec<float>{});
    o = flip::pad(empty, 1, 0, 1, 1, BorderMode::Reflect, fill);
    EXPECT_EQ(o.h, 3u);
    EXPECT_EQ(o.w, 2u);
    EXPECT_EQ(elements(o), std::vector<float>(12, 5.0f));
    // An output whose size overflows stops the call before allocating.
    EXPECT_THROW(flip::pad(array_of<float>(1, 1, 1, {0}), SIZE_MAX, 1, 0, 0, BorderMode::Constant, fill),
                 Invariant);
    EXPECT_THROW(flip::pad(array_of<float>(1, 1, 1, {0}), 0, 0, kMaxSide, 0, BorderMode::Constant, fill), Invariant);
}

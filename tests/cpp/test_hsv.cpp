// The HSV edit: the conversion's worked values, the edits, the channel
// counts, one rounding rule for every column, and the equality of the plain
// build, the AVX2 build and the AVX2 routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "array_fixtures.h"
#include "sample/buffer.h"
#include "ops/hsv.h"
#include "ops/simd.h"
#include "base/rng.h"
#include "simd_paths.h"

using namespace kelvo;
namespace hsv = kelvo::ops::hsv;
using hsv::HsvEdit;
using kelvo::test::array_of;
using kelvo::test::elements;
using kelvo::test::random_bytes;
using kelvo::test::simd_paths;
using kelvo::test::SimdPath;

namespace {

std::array<uint8_t, 256> shift_table(int shift) {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(((i + shift) % 180 + 180) % 180);
    return t;
}

// One pixel written straight from the formulas, with exact integer quotients
// and 64-bit sums, as an independent reference.
std::array<uint8_t, 3> reference(int r, int g, int b, const HsvEdit& e) {
    const int v = std::max({r, g, b}), d = v - std::min({r, g, b});
    const int h0 = v == r ? g - b : v == g ? b - r + 2 * d : r - g + 4 * d;
    const int64_t hdiv = d ? (2 * 122880 + d) / (2 * d) : 0;   // round(122880 / d)
    const int64_t sdiv = v ? (2 * 1044480 + v) / (2 * v) : 0;  // round(1044480 / v)
    int64_t H = (h0 * hdiv + 2048) >> 12;
    if (H < 0) H += 180;
    const int64_t S = (d * sdiv + 2048) >> 12;
    const int64_t H2 = e.hue_lut ? (*e.hue_lut)[H] : H;
    const int64_t S2 = e.keep_gray && S == 0 ? 0 : std::clamp<int64_t>(S + e.sat_shift, 0, 255);
    const int64_t V2 = std::clamp<int64_t>(v + int64_t{e.val_shift}, 0, 255);
    const float hf = static_cast<float>(H2) * 0.033333335f;
    const int i = static_cast<int>(std::floor(hf));
    const float f = hf - static_cast<float>(i);
    const float s = static_cast<float>(S2) * 0.003921569f, vf = static_cast<float>(V2) * 0.003921569f;
    const float p = (1.0f - s) * vf, q = std::fma(-s, f, 1.0f) * vf, t = std::fma(-s, 1.0f - f, 1.0f) * vf;
    const float rgb[6][3] = {{vf, t, p}, {q, vf, p}, {p, vf, t}, {p, q, vf}, {t, p, vf}, {vf, p, q}};
    std::array<uint8_t, 3> out;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(std::clamp(std::nearbyint(rgb[i % 6][c] * 255.0f), 0.0f, 255.0f));
    return out;
}

std::vector<uint8_t> reference_image(const std::vector<uint8_t>& px, const HsvEdit& e) {
    std::vector<uint8_t> out(px.size());
    for (size_t i = 0; i + 3 <= px.size(); i += 3) {
        const auto o = reference(px[i], px[i + 1], px[i + 2], e);
        std::copy(o.begin(), o.end(), out.begin() + i);
    }
    return out;
}

std::vector<uint8_t> edited(size_t h, size_t w, size_t c, const std::vector<uint8_t>& px, const HsvEdit& e) {
    Array<uint8_t> a = array_of<uint8_t>(h, w, c, px);
    hsv::hsv_edit_u8(a, e);
    return elements(a);
}

// A spread of edits: none, each field alone, extremes, and all together.
std::vector<HsvEdit> edits() {
    std::vector<HsvEdit> v;
    v.push_back({});
    v.push_back({0, 0, shift_table(37), true});
    v.push_back({-25, 0, std::nullopt, true});
    v.push_back({40, 0, std::nullopt, false});
    v.push_back({0, 19, std::nullopt, true});
    v.push_back({std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), shift_table(100), true});
    v.push_back({300, -300, shift_table(-7), false});
    std::array<uint8_t, 256> wild{};
    for (int i = 0; i < 256; ++i) wild[i] = static_cast<uint8_t>(255 - i);  // entries above 179
    v.push_back({13, -9, wild, true});
    return v;
}

}  // namespace

TEST(HsvEdit, DivisorsAreTheRoundedQuotients) {
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(hsv::hue_divisor(x), x ? (2 * 122880 + x) / (2 * x) : 0) << x;
        EXPECT_EQ(hsv::sat_divisor(x), x ? (2 * 1044480 + x) / (2 * x) : 0) << x;
        // Back conversion of a gray value gives the value itself.
        EXPECT_EQ(std::nearbyint(static_cast<float>(x) * hsv::kC255 * 255.0f), static_cast<float>(x));
    }
}

TEST(HsvEdit, WorkedPixels) {
    struct Case {
        std::vector<uint8_t> px;
        HsvEdit edit;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        // Zero edit: H 105, S 170, V 30 comes back rounded.
        {{10, 20, 30}, {}, {10, 20, 30}},
        {{200, 100, 50}, {}, {200, 100, 50}},
        // The value shift saturates both ways; S = 0 pixels stay gray.
        {{10, 20, 30, 90, 90, 90}, {0, 300, std::nullopt, true}, {85, 170, 255, 255, 255, 255}},
        {{10, 20, 30, 90, 90, 90}, {0, -300, std::nullopt, true}, {0, 0, 0, 0, 0, 0}},
        {{10, 20, 30}, {0, std::numeric_limits<int32_t>::min(), std::nullopt, true}, {0, 0, 0}},
        // The largest saturation shift: S' = 255 for S > 0.
        {{200, 100, 50}, {std::numeric_limits<int32_t>::max(), 0, std::nullopt, true}, {200, 67, 0}},
        // Gray pixels with keep_gray: only the value shift acts.
        {{0, 0, 0, 77, 77, 77, 255, 255, 255}, {120, -7, shift_table(50), true}, {0, 0, 0, 70, 70, 70, 248, 248, 248}},
        // Without keep_gray a gray pixel takes S' = 40 and hue 0 (red): coloured
        // once V' >= 4, while V' of 1 to 3 rounds back to gray.
        {{4, 4, 4, 3, 3, 3, 1, 1, 1, 0, 0, 0}, {40, 0, std::nullopt, false}, {4, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(edited(1, k.px.size() / 3, 3, k.px, k.edit), k.want) << int(k.px[0]) << "," << int(k.px[1]);
        EXPECT_EQ(reference_image(k.px, k.edit), k.want);
    }
}

TEST(HsvEdit, HueTables) {
    // Half a turn: red (H 0) goes to H 90 (cyan).
    EXPECT_EQ(edited(1, 1, 3, {255, 0, 0}, {0, 0, shift_table(90), true}), (std::vector<uint8_t>{0, 255, 255}));
    // An entry above 179: H' = 255 gives hf = 8.5, sector 2 (R = p, G = v, B = t).
    std::array<uint8_t, 256> all255{};
    all255.fill(255);
    const std::vector<uint8_t> got = edited(1, 1, 3, {200, 100, 50}, {0, 0, all255, true});
    EXPECT_EQ(got, (std::vector<uint8_t>{50, 200, 125}));
    EXPECT_EQ(got, reference_image({200, 100, 50}, {0, 0, all255, true}));
}

TEST(HsvEdit, ChannelCountsAndEmptyImages) {
    const HsvEdit e{60, 10, shift_table(30), true};
    // A fourth channel is kept byte for byte.
    const std::vector<uint8_t> rgb_want = reference_image({10, 20, 30, 200, 100, 50}, e);
    EXPECT_EQ(edited(1, 2, 4, {10, 20, 30, 7, 200, 100, 50, 9}, e),
              (std::vector<uint8_t>{rgb_want[0], rgb_want[1], rgb_want[2], 7, rgb_want[3], rgb_want[4], rgb_want[5], 9}));
    // One channel: V only; with keep_gray the table and sat_shift do nothing.
    EXPECT_EQ(edited(1, 3, 1, {0, 100, 250}, e), (std::vector<uint8_t>{10, 110, 255}));
    // Two channels: channel 1 is left alone.
    EXPECT_EQ(edited(1, 2, 2, {100, 3, 250, 4}, e), (std::vector<uint8_t>{110, 3, 255, 4}));
    // Without keep_gray a one-channel pixel takes the R of its coloured result.
    EXPECT_EQ(edited(1, 1, 1, {4}, {40, 0, std::nullopt, false}), (std::vector<uint8_t>{4}));
    EXPECT_EQ(edited(1, 1, 1, {4}, {40, 0, shift_table(60), false}), (std::vector<uint8_t>{3}));  // H 60: green
    // Width or height 0: nothing to do.
    EXPECT_EQ(edited(0, 5, 3, {}, e).size(), 0u);
    EXPECT_EQ(edited(5, 0, 3, {}, e).size(), 0u);
}

TEST(HsvEdit, APixelGetsTheSameBytesInEveryColumn) {
    // Widths below, at and above one 32-pixel group, and two groups: each
    // pixel's result is that of the pixel alone (no column-dependent rounding).
    for (size_t w : {31u, 32u, 33u, 64u}) {
        for (const HsvEdit& e : edits()) {
            const std::vector<uint8_t> same(3 * w, 0);
            std::vector<uint8_t> row(3 * w);
            for (size_t x = 0; x < w; ++x) {
                row[3 * x] = 10;
                row[3 * x + 1] = 20;
                row[3 * x + 2] = 30;
            }
            const std::vector<uint8_t> out = edited(2, w, 3, [&] {
                std::vector<uint8_t> two = row;
                two.insert(two.end(), row.begin(), row.end());
                return two;
            }(), e);
            const std::vector<uint8_t> alone = edited(1, 1, 3, {10, 20, 30}, e);
            for (size_t p = 0; p < 2 * w; ++p)
                ASSERT_EQ(std::vector<uint8_t>(out.begin() + 3 * p, out.begin() + 3 * p + 3), alone)
                    << "width " << w << " pixel " << p;
            const std::vector<uint8_t> px = random_bytes(3 * w, w);
            EXPECT_EQ(edited(1, w, 3, px, e), reference_image(px, e)) << "width " << w;
        }
    }
}

TEST(HsvEdit, BuildsAndRoutineGiveTheSameBytes) {
    for (size_t n = 1; n <= 70; ++n) {
        const std::vector<uint8_t> px = random_bytes(3 * n, 1000 + n);
        for (const HsvEdit& e : edits()) {
            const std::vector<uint8_t> want = reference_image(px, e);
            for (const SimdPath& path : simd_paths(true)) {
                ops::simd::testing::Override use(path.build, path.routines);
                Array<uint8_t> a = array_of<uint8_t>(1, n, 3, px);
                hsv::hsv_edit_u8(a, e);
                ASSERT_EQ(elements(a), want) << n << " pixels, " << path.name;
                Array<uint8_t> b = array_of<uint8_t>(n, 1, 3, px);
                hsv::hsv_edit_u8(b, e);
                ASSERT_EQ(elements(b), want) << n << " pixels, " << path.name;
            }
            if (!ops::simd::avx2_available()) continue;
            std::vector<int32_t> wide;
            if (e.hue_lut) wide.assign(e.hue_lut->begin(), e.hue_lut->end());
            std::vector<uint8_t> c = px;
            ops::hsv::hsv_edit_rgb(c.data(), c.size(), e, e.hue_lut ? wide.data() : nullptr);
            const size_t done = n / 8 * 24;
            std::vector<uint8_t> expect(want.begin(), want.begin() + done);
            expect.insert(expect.end(), px.begin() + done, px.end());
            ASSERT_EQ(c, expect) << n << " pixels";
        }
    }
    // Every colour of a coarse grid through the routine-backed kernel.
    std::vector<uint8_t> grid;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 7) grid.insert(grid.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    for (const HsvEdit& e : edits()) EXPECT_EQ(edited(1, grid.size() / 3, 3, grid, e), reference_image(grid, e));
}

TEST(HsvEdit, NonStandardLayoutStops) {
    Array<uint8_t> a = array_of<uint8_t>(2, 2, 1, {1, 2, 3, 4});
    a.s0 = 1;
    a.s1 = 2;
    EXPECT_THROW(hsv::hsv_edit_u8(a, {}), Invariant);
}

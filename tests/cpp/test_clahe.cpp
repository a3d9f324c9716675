// CLAHE: tiling and padding, histogram clipping, tables and blending on small
// planes, the colour path and its tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "array_fixtures.h"
#include "base/cpu.h"
#include "ops/clahe.h"
#include "ops/simd.h"
#include "base/rng.h"
#include "mpfr_reference.h"

using namespace kelvo;
namespace cl = kelvo::ops::clahe;
using kelvo::test::array_of;
using kelvo::test::elements;

TEST(ClaheKernel, GridPaddingTable) {
    struct Case {
        size_t H, W, gx, gy;
        double clip_limit;
        cl::Grid expect;  // gx, gy, ph, pw, th, tw, area, clip
    };
    const Case cases[] = {
        {16, 16, 8, 8, 1.0, {8, 8, 16, 16, 2, 2, 4, 1}},     // divides: no padding
        {16, 16, 8, 8, 0.0, {8, 8, 16, 16, 2, 2, 4, 0}},     // no clipping
        {7, 5, 2, 2, 4.0, {2, 2, 8, 6, 4, 3, 12, 1}},        // clip max(1, trunc(0.1875))
        {6, 8, 2, 4, 2.0, {2, 4, 8, 10, 2, 5, 10, 1}},       // width grows though 8 divides by 2
        {5, 5, 8, 1, 0.0, {8, 1, 6, 8, 6, 1, 6, 0}},         // grid wider than the image: 1-pixel tiles
        {64, 64, 2, 2, 40.0, {2, 2, 64, 64, 32, 32, 1024, 160}},
        {10, 10, 0, 0, 1.0, {1, 1, 10, 10, 10, 10, 100, 1}},  // a count of 0 is 1
        {8, 8, 2, 2, -1.0, {2, 2, 8, 8, 4, 4, 16, 0}},
        {8, 8, 2, 2, std::nan(""), {2, 2, 8, 8, 4, 4, 16, 0}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(cl::grid(k.H, k.W, k.gx, k.gy, k.clip_limit), k.expect) << k.H << "x" << k.W;
}

TEST(ClaheKernel, PadMapsMirrorWithoutTheEdge) {
    EXPECT_EQ(cl::pad_map(8, 5), (std::vector<uint32_t>{0, 1, 2, 3, 4, 3, 2, 1}));
    EXPECT_EQ(cl::pad_map(4, 1), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(cl::pad_map(7, 2), (std::vector<uint32_t>{0, 1, 0, 1, 0, 1, 0}));
}

TEST(ClaheKernel, ClipSpreadsTheExcess) {
    // 300 counts above the limit: one more for every bin, then 44 more to bins
    // 0, 5, ..., 215 (step 256 / 44 = 5).
    uint64_t hist[256] = {};
    hist[7] = 310;
    cl::clip_histogram(hist, 10);
    for (size_t i = 0; i < 256; ++i) {
        const uint64_t extra = (i % 5 == 0 && i <= 215) ? 1 : 0;
        EXPECT_EQ(hist[i], (i == 7 ? 10u : 0u) + 1 + extra) << "bin " << i;
    }
    // Excess 3: bins 0, 85 and 170.
    uint64_t h2[256] = {};
    h2[100] = 4;
    cl::clip_histogram(h2, 1);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(h2[i], (i == 0 || i == 85 || i == 170 || i == 100) ? 1u : 0u);
}

TEST(ClaheKernel, ConstantPlanes) {
    struct Case {
        size_t H, W, gx, gy;
        double clip_limit;
        uint8_t expect;
    };
    const Case cases[] = {
        {16, 16, 8, 8, 1.0, 191},  // cum 3 of 4 at 100: round(191.25)
        {16, 16, 8, 8, 0.0, 255},  // unclipped: every count at 100
        {7, 5, 2, 2, 4.0, 128},    // cum 6 of 12: 127.5 rounds half to even
    };
    for (const Case& k : cases) {
        const std::vector<uint8_t> plane(k.H * k.W, 100);
        const std::vector<uint8_t> out = cl::clahe_channel(plane.data(), k.H, k.W, k.gx, k.gy, k.clip_limit);
        EXPECT_EQ(out, std::vector<uint8_t>(k.H * k.W, k.expect)) << k.H << "x" << k.W << " clip " << k.clip_limit;
    }
}

TEST(ClaheKernel, BlendsTheFourNearestTiles) {
    // An 8 x 8 plane, 2 x 2 grid of 4 x 4 tiles, no clipping: left tiles hold
    // 0s, right tiles 200s, so the left tables map 0 to 255 and the right
    // ones map 0 to 0. Column x blends at cx = x / 4 - 0.5: columns 0 and 1
    // lie within half a tile of the edge and use the left table alone, column
    // 3 (cx 0.25) takes 0.75 of the left and 0.25 of the right table:
    // 0.75 * 255 = 191.25. Value 200 maps to 255 in both tables.
    std::vector<uint8_t> plane;
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x) plane.push_back(x < 4 ? 0 : 200);
    const std::vector<uint8_t> out = cl::clahe_channel(plane.data(), 8, 8, 2, 2, 0.0);
    const std::vector<uint8_t> row{255, 255, 255, 191, 255, 255, 255, 255};
    for (size_t y = 0; y < 8; ++y)
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + y * 8, out.begin() + y * 8 + 8), row) << "row " << y;
}

TEST(ClaheKernel, TwoChannelsAreEqualisedApart) {
    std::vector<uint8_t> px;
    for (size_t i = 0; i < 64; ++i) {
        px.push_back(static_cast<uint8_t>(i * 3));
        px.push_back(static_cast<uint8_t>(255 - i));
    }
    const Array<uint8_t> img = array_of<uint8_t>(8, 8, 2, px);
    const std::vector<uint8_t> got = elements(cl::clahe_u8(img, 2, 2, 2.0));
    for (size_t c = 0; c < 2; ++c) {
        std::vector<uint8_t> plane(64);
        for (size_t i = 0; i < 64; ++i) plane[i] = px[i * 2 + c];
        const std::vector<uint8_t> eq = cl::clahe_channel(plane.data(), 8, 8, 2, 2, 2.0);
        for (size_t i = 0; i < 64; ++i) EXPECT_EQ(got[i * 2 + c], eq[i]) << "channel " << c << " pixel " << i;
    }
    // One channel: the plane itself.
    std::vector<uint8_t> plane(64);
    for (size_t i = 0; i < 64; ++i) plane[i] = px[i * 2];
    EXPECT_EQ(elements(cl::clahe_u8(array_of<uint8_t>(8, 8, 1, plane), 2, 2, 2.0)),
              cl::clahe_channel(plane.data(), 8, 8, 2, 2, 2.0));
}

TEST(ClaheKernel, ColourTables) {
    const cl::Tabs& t = cl::tabs();
    EXPECT_EQ(t.to_linear[0], 0.0f);
    EXPECT_EQ(t.to_linear[255], 1.0f);
    EXPECT_EQ(t.to_linear[10], static_cast<float>(10 / 255.0 / 12.92));
    EXPECT_EQ(t.lab_f[4096], 1.0f);
    EXPECT_EQ(t.lab_f[4097], t.lab_f[4096] > 0 ? static_cast<float>(kelvo::test::Reference().cbrt(4097 * 0.000244140625)) : 0);
    EXPECT_EQ(t.lab_f[0], static_cast<float>(16.0 / 116.0));
    EXPECT_EQ(t.to_srgb[4096], 255.0f);
    EXPECT_EQ(t.to_srgb[4097], 255.0f);  // t stops at 1
    EXPECT_EQ(t.to_srgb[0], 0.0f);
    // Interpolated look-up: halfway between entries, and clamped to [0, 1].
    EXPECT_EQ(cl::lookup(t.lab_f, 1.0f), t.lab_f[4096]);
    EXPECT_EQ(cl::lookup(t.lab_f, 7.0f), t.lab_f[4096]);
    EXPECT_EQ(cl::lookup(t.lab_f, -1.0f), t.lab_f[0]);
    const float mid = cl::lookup(t.to_srgb, 1000.5f / 4096);
    EXPECT_EQ(mid, (t.to_srgb[1001] - t.to_srgb[1000]) * 0.5f + t.to_srgb[1000]);
}

TEST(ClaheKernel, TablesAreBuiltOnceUnderConcurrentFirstUse) {
    std::vector<const cl::Tabs*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &cl::tabs(); });
    for (auto& th : threads) th.join();
    for (const cl::Tabs* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(ClaheKernel, ColourKeepsUnchangedPixelsAndExtraChannels) {
    // A constant gray RGBA image, unclipped: every L goes to 255, so every
    // pixel turns (nearly) white and channel 3 is copied.
    const Array<uint8_t> gray = array_of<uint8_t>(4, 4, 4, [] {
        std::vector<uint8_t> v;
        for (size_t i = 0; i < 16; ++i) v.insert(v.end(), {100, 100, 100, static_cast<uint8_t>(i)});
        return v;
    }());
    const std::vector<uint8_t> got = elements(cl::clahe_u8(gray, 2, 2, 0.0));
    for (size_t i = 0; i < 16; ++i) {
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[i * 4 + c], 255, 1) << "pixel " << i;
        EXPECT_EQ(got[i * 4 + 3], i);
    }
    // One tile of 255 pixels, unclipped: the table maps v to the number of
    // pixels with L <= v. With L pixels of one colour (lightness L) and the
    // rest white, that colour's L maps to itself, so its pixels (and the
    // white ones) keep their bytes exactly, though converting them back from
    // Lab would not give the same bytes.
    const cl::Tabs& t = cl::tabs();
    for (const std::array<uint8_t, 3> colour : {std::array<uint8_t, 3>{200, 30, 90}, {13, 140, 61}, {1, 2, 250}}) {
        const float r = t.to_linear[colour[0]], g = t.to_linear[colour[1]], b = t.to_linear[colour[2]];
        const float Y = (r * 0.212671f + g * 0.71516f) + b * 0.072169f;
        const size_t L = static_cast<size_t>(std::round((cl::lookup(t.lab_f, Y) * 116.0f - 16.0f) * 2.55f));
        std::vector<uint8_t> px;
        for (size_t i = 0; i < 255; ++i) {
            if (i < L) px.insert(px.end(), colour.begin(), colour.end());
            else px.insert(px.end(), {255, 255, 255});
        }
        EXPECT_EQ(elements(cl::clahe_u8(array_of<uint8_t>(15, 17, 3, px), 1, 1, 0.0)), px) << "L " << L;
    }
}

TEST(ClaheKernel, ColourEqualisesLightness) {
    // A dark-to-light gradient: equalisation stretches it, darkest stays
    // darkest, and the image stays gray (channels nearly equal).
    std::vector<uint8_t> px;
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 16; ++x) {
            const uint8_t v = static_cast<uint8_t>(60 + (y * 16 + x) / 4);
            px.insert(px.end(), {v, v, v});
        }
    const std::vector<uint8_t> got = elements(cl::clahe_u8(array_of<uint8_t>(16, 16, 3, px), 1, 1, 0.0));
    EXPECT_LT(got[0], 60);
    EXPECT_GT(got[255 * 3], 200);
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_NEAR(got[i * 3], got[i * 3 + 1], 2);
        EXPECT_NEAR(got[i * 3 + 2], got[i * 3 + 1], 2);
    }
}

namespace {

// The colour path written out per pixel, one step at a time.
std::vector<uint8_t> rgb_reference(const std::vector<uint8_t>& px, size_t H, size_t W, size_t C, size_t gx, size_t gy,
                                   double clip) {
    const cl::Tabs& T = cl::tabs();
    const size_t N = H * W;
    std::vector<uint8_t> L(N);
    std::vector<float> ca(N), cb(N);
    for (size_t p = 0; p < N; ++p) {
        const float r = T.to_linear[px[p * C]], g = T.to_linear[px[p * C + 1]], b = T.to_linear[px[p * C + 2]];
        const float X = (r * 0.43395275f + g * 0.37621942f) + b * 0.18982783f;
        const float Y = (r * 0.212671f + g * 0.71516f) + b * 0.072169f;
        const float Z = (r * 0.017757913f + g * 0.109476514f) + b * 0.87276554f;
        const float fx = cl::lookup(T.lab_f, X), fy = cl::lookup(T.lab_f, Y), fz = cl::lookup(T.lab_f, Z);
        L[p] = static_cast<uint8_t>(std::clamp(std::round((fy * 116.0f - 16.0f) * 2.55f), 0.0f, 255.0f));
        ca[p] = fx - fy;
        cb[p] = fy - fz;
    }
    const std::vector<uint8_t> L2 = cl::clahe_channel(L.data(), H, W, gx, gy, clip);
    std::vector<uint8_t> out = px;
    const auto f_inv = [](float u) { return u > 0.206893f ? (u * u) * u : (u - 0.13793103f) / 7.787f; };
    for (size_t p = 0; p < N; ++p) {
        if (L2[p] == L[p]) continue;
        const float fy = (static_cast<float>(L2[p]) * 0.39215687f + 16.0f) / 116.0f;
        const float fx = fy + ca[p], fz = fy - cb[p];
        const float X = f_inv(fx) * 0.950456f, Y = f_inv(fy), Z = f_inv(fz) * 1.088754f;
        const float lin[3] = {(Y * -1.53715f + X * 3.240479f) - Z * 0.498535f,
                              (Y * 1.875991f + X * -0.969256f) + Z * 0.041556f,
                              (X * 0.055648f + Y * -0.204043f) + Z * 1.057311f};
        for (size_t c = 0; c < 3; ++c)
            out[p * C + c] = static_cast<uint8_t>(std::clamp(cl::lookup(T.to_srgb, lin[c]) + 0.5f, 0.0f, 255.0f));
    }
    return out;
}

}  // namespace

TEST(ClaheKernel, ColourPathMatchesTheLiteralSteps) {
    struct Case {
        size_t H, W, C, gx, gy;
        double clip;
    };
    const Case cases[] = {{13, 29, 3, 4, 3, 2.0}, {8, 8, 4, 2, 2, 0.0}, {1, 37, 3, 8, 1, 40.0}, {31, 1, 3, 1, 4, 1.0}};
    uint64_t seed = 3;
    for (const Case& k : cases) {
        Rng rng = Rng::seed_from_u64(seed++);
        std::vector<uint8_t> px(k.H * k.W * k.C);
        for (uint8_t& v : px) v = static_cast<uint8_t>(rng.next_u64() >> 56);
        EXPECT_EQ(elements(cl::clahe_u8(array_of<uint8_t>(k.H, k.W, k.C, px), k.gx, k.gy, k.clip)),
                  rgb_reference(px, k.H, k.W, k.C, k.gx, k.gy, k.clip))
            << k.H << "x" << k.W << "x" << k.C;
    }
}

TEST(ClaheKernel, ColourBuildsGiveTheSameBytes) {
    // 8 * 37 + 5 pixels: whole groups of eight and a tail; three channels
    // (groups whose pixels all change are written at once) and four.
    for (const size_t C : {3u, 4u}) {
        const size_t n = 301;
        Rng rng = Rng::seed_from_u64(77 + C);
        std::vector<uint8_t> px(n * C), L2(n);
        for (uint8_t& v : px) v = static_cast<uint8_t>(rng.next_u64() >> 56);
        for (uint8_t& v : L2) v = static_cast<uint8_t>(rng.next_u64() >> 56);
        std::vector<uint8_t> La(n), Lb(n);
        std::vector<float> ca_a(n), cb_a(n), ca_b(n), cb_b(n);
        std::vector<uint8_t> out_a = px;
        {
            ops::simd::testing::Override plain(ops::simd::Build::Plain, false);
            cl::testing::to_lab(px.data(), n, C, La.data(), ca_a.data(), cb_a.data());
            L2[5] = La[5];  // one pixel keeps its L
            cl::testing::from_lab(La.data(), L2.data(), ca_a.data(), cb_a.data(), n, C, out_a.data());
        }
        EXPECT_EQ(std::vector<uint8_t>(out_a.begin() + 5 * C, out_a.begin() + 6 * C),
                  std::vector<uint8_t>(px.begin() + 5 * C, px.begin() + 6 * C));
        if (C == 4) {
            for (size_t p = 0; p < n; ++p) EXPECT_EQ(out_a[p * 4 + 3], px[p * 4 + 3]) << "channel 3 of pixel " << p;
        }
        if (!cpu::has_avx2()) continue;
        ops::simd::testing::Override avx2(ops::simd::Build::Avx2, false);
        cl::testing::to_lab(px.data(), n, C, Lb.data(), ca_b.data(), cb_b.data());
        EXPECT_EQ(La, Lb);
        EXPECT_EQ(0, std::memcmp(ca_a.data(), ca_b.data(), n * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(cb_a.data(), cb_b.data(), n * sizeof(float)));
        std::vector<uint8_t> out_b = px;
        cl::testing::from_lab(La.data(), L2.data(), ca_a.data(), cb_a.data(), n, C, out_b.data());
        EXPECT_EQ(out_a, out_b) << C << " channels";
    }
}

TEST(ClaheKernel, BlendBuildsGiveTheSameBytes) {
    // Two tile rows of two tables each, 29 columns (three groups of eight and
    // a tail), offsets and weights as clahe_channel makes them for tiles of 14.
    Rng rng = Rng::seed_from_u64(5);
    std::vector<uint8_t> upper(512), lower(512), src(29);
    for (uint8_t& v : upper) v = static_cast<uint8_t>(rng.next_u64() >> 56);
    for (uint8_t& v : lower) v = static_cast<uint8_t>(rng.next_u64() >> 56);
    for (uint8_t& v : src) v = static_cast<uint8_t>(rng.next_u64() >> 56);
    std::vector<uint32_t> lo(29), hi(29);
    std::vector<float> w_lo(29), w_hi(29);
    for (size_t x = 0; x < 29; ++x) {
        const float c = static_cast<float>(x) * (1.0f / 14) - 0.5f;
        const float f = std::floor(c);
        lo[x] = f < 0 ? 0 : 256;
        hi[x] = f + 1 > 1 ? 256 : 256 * static_cast<uint32_t>(f + 1);
        w_hi[x] = c - f;
        w_lo[x] = 1.0f - w_hi[x];
    }
    std::vector<uint8_t> a(29), b(29);
    {
        ops::simd::testing::Override plain(ops::simd::Build::Plain, false);
        cl::testing::blend_row(src.data(), 29, upper.data(), lower.data(), lo.data(), hi.data(), w_lo.data(),
                               w_hi.data(), 0.3f, 0.7f, a.data());
    }
    for (size_t x = 0; x < 29; ++x) {
        const float top = upper[lo[x] + src[x]] * w_lo[x] + upper[hi[x] + src[x]] * w_hi[x];
        const float bottom = lower[lo[x] + src[x]] * w_lo[x] + lower[hi[x] + src[x]] * w_hi[x];
        EXPECT_EQ(a[x], static_cast<uint8_t>(std::nearbyint(std::clamp(top * 0.3f + bottom * 0.7f, 0.0f, 255.0f))))
            << "column " << x;
    }
    if (!cpu::has_avx2()) GTEST_SKIP() << "no AVX2 here";
    ops::simd::testing::Override avx2(ops::simd::Build::Avx2, false);
    cl::testing::blend_row(src.data(), 29, upper.data(), lower.data(), lo.data(), hi.data(), w_lo.data(), w_hi.data(),
                           0.3f, 0.7f, b.data());
    EXPECT_EQ(a, b);
}

namespace {

// One plane written out literally: padded tiles read through the maps,
// clipped histograms, tables, and the four-tile blend of every pixel.
std::vector<uint8_t> channel_reference(const std::vector<uint8_t>& plane, size_t H, size_t W, size_t gx_in,
                                       size_t gy_in, double clip_limit) {
    const cl::Grid g = cl::grid(H, W, gx_in, gy_in, clip_limit);
    const std::vector<uint32_t> rm = cl::pad_map(g.ph, H), cm = cl::pad_map(g.pw, W);
    std::vector<std::vector<uint8_t>> tables(g.gx * g.gy, std::vector<uint8_t>(256));
    for (size_t ty = 0; ty < g.gy; ++ty)
        for (size_t tx = 0; tx < g.gx; ++tx) {
            uint64_t hist[256] = {};
            for (size_t r = ty * g.th; r < (ty + 1) * g.th; ++r)
                for (size_t c = tx * g.tw; c < (tx + 1) * g.tw; ++c) ++hist[plane[rm[r] * W + cm[c]]];
            if (g.clip > 0) cl::clip_histogram(hist, g.clip);
            uint64_t cum = 0;
            for (size_t j = 0; j < 256; ++j) {
                cum += hist[j];
                const float v = static_cast<float>(cum) * (255.0f / static_cast<float>(g.area));
                tables[ty * g.gx + tx][j] = static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
            }
        }
    // Where coordinate i of tiles `tile` wide blends: (near tile, far tile, far weight).
    struct Side {
        size_t a, b;
        float w;
    };
    const auto side = [](size_t i, size_t tile, size_t tiles) {
        const float c = static_cast<float>(i) * (1.0f / static_cast<float>(tile)) - 0.5f;
        const int64_t t1 = static_cast<int64_t>(std::floor(c));
        return Side{static_cast<size_t>(std::max<int64_t>(t1, 0)),
                    static_cast<size_t>(std::min<int64_t>(t1 + 1, static_cast<int64_t>(tiles) - 1)),
                    c - static_cast<float>(t1)};
    };
    std::vector<uint8_t> out(H * W);
    for (size_t y = 0; y < H; ++y) {
        const Side r = side(y, g.th, g.gy);
        const size_t up = r.a, down = r.b;
        const float ya = r.w, ya1 = 1.0f - ya;
        for (size_t x = 0; x < W; ++x) {
            const Side c = side(x, g.tw, g.gx);
            const size_t left = c.a, right = c.b;
            const float xa = c.w, xa1 = 1.0f - xa;
            const uint8_t v = plane[y * W + x];
            const float t1l = tables[up * g.gx + left][v], t1r = tables[up * g.gx + right][v];
            const float t2l = tables[down * g.gx + left][v], t2r = tables[down * g.gx + right][v];
            const float res = (t1l * xa1 + t1r * xa) * ya1 + (t2l * xa1 + t2r * xa) * ya;
            out[y * W + x] = static_cast<uint8_t>(std::clamp(std::nearbyint(res), 0.0f, 255.0f));
        }
    }
    return out;
}

}  // namespace

TEST(ClaheKernel, ChannelMatchesTheLiteralSteps) {
    struct Case {
        size_t H, W, gx, gy;
        double clip;
    };
    // Large planes for few tiles blend through packed quads, small planes
    // with many tiles through the four tables directly; both give these bytes.
    const Case cases[] = {
        {64, 64, 2, 2, 2.0}, {16, 16, 8, 8, 1.0}, {37, 53, 3, 5, 3.0}, {1, 40, 8, 1, 0.0},
        {50, 1, 1, 4, 4.0},  {97, 61, 8, 8, 2.0}, {7, 5, 2, 2, 40.0},  {33, 130, 16, 3, 0.5},
    };
    uint64_t seed = 9;
    for (const Case& k : cases) {
        Rng rng = Rng::seed_from_u64(seed++);
        std::vector<uint8_t> plane(k.H * k.W);
        // A skewed histogram, so that clipping and the tables matter.
        for (uint8_t& v : plane) v = static_cast<uint8_t>((rng.next_u64() >> 58) * (rng.next_u64() >> 62) + 90);
        EXPECT_EQ(cl::clahe_channel(plane.data(), k.H, k.W, k.gx, k.gy, k.clip),
                  channel_reference(plane, k.H, k.W, k.gx, k.gy, k.clip))
            << k.H << "x" << k.W << " grid " << k.gx << "x" << k.gy;
    }
}

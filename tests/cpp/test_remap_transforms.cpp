// Perspective and ElasticTransform: draws, records, sizes, the elastic field's
// parameters and plane operations, and what they do to a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "transforms/apply.h"
#include "array_fixtures.h"
#include "plane_fixtures.h"
#include "sample/buffer.h"
#include "geo/geo.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "ops/blur.h"
#include "ops/noise.h"
#include "ops/resize.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/tree.h"
#include "transform_fixtures.h"
#include "transforms/remap.h"
#include "mpfr_reference.h"

using namespace kelvo;
namespace tr = kelvo::transforms;
using kelvo::test::elements;

namespace {

using kelvo::test::advanced;
using kelvo::test::byte_ramp;
using kelvo::test::same_state;
using kelvo::test::sample_of;

const json::Object& params_of(const Sample& s, size_t i = 0) {
    return std::get<json::Object>((*s.applied)[i].params.v);
}

double num(const json::Value& v) { return std::get<double>(v.v); }

// The elastic field step by step as first written: the noise planes drawn in
// turn, gaussian noise divided by its largest magnitude in a pass of its own,
// each plane blurred one tap at a time, scaled in a pass of its own and
// enlarged when drawn on a coarser grid.
DispField field_reference(const tr::ElasticTransform& t, uint64_t h, uint64_t w, Rng& rng) {
    const tr::ElasticPlan p = tr::elastic_plan(t, h, w);
    const std::vector<float> kernel = ops::blur::gaussian_kernel_1d(p.ksize, p.grid_sigma);
    std::vector<std::vector<float>> planes;
    for (int i = 0; i < (t.same_dxdy ? 1 : 2); ++i) {
        std::vector<float> v(p.gh * p.gw, 0.0f);
        if (t.noise_distribution == NoiseDistribution::Gaussian)
            ops::noise::fill_normal(rng, std::span<float>(v), 0.0f, 1.0f);
        else
            for (float& x : v) x = static_cast<float>(rng.next_u64() >> 40) * 0x1.0p-24f * 2.0f + -1.0f;
        planes.push_back(std::move(v));
    }
    if (t.noise_distribution == NoiseDistribution::Gaussian) {
        float m = 0.0f;
        for (const auto& pl : planes)
            for (float v : pl) m = max_num(m, std::fabs(v));
        if (m > 1e-6f)
            for (auto& pl : planes)
                for (float& v : pl) v = v / m;
    }
    for (auto& pl : planes) {
        pl = kelvo::test::plane_reference(pl, p.gh, p.gw, kernel);
        for (float& v : pl) v = v * p.scale;
        if (p.gh != h || p.gw != w) pl = tr::upsample_plane(pl, p.gh, p.gw, h, w);
    }
    DispField f;
    f.dx = planes[0];
    f.dy = planes.back();
    f.h = h;
    f.w = w;
    return f;
}

}  // namespace

TEST(PerspectiveTransform, SeventeenDrawsAndItsRecord) {
    // A spread of 1 still moves no corner past 0.32 of a side.
    for (const auto& [seed, scale] : {std::pair{1u, tr::Range{0.05, 0.3}}, std::pair{2u, tr::Range{0.05, 0.3}},
                                      std::pair{3u, tr::Range{1, 1}}, std::pair{4u, tr::Range{1, 1}}}) {
        Sample s = sample_of(20, 30);
        Rng rng = Rng::seed_from_u64(seed);
        const Rng start = rng;
        ASSERT_TRUE(tr::apply(tr::Perspective{.scale = scale}, s, rng).ok());
        EXPECT_TRUE(same_state(rng, advanced(start, 17)));
        ASSERT_EQ(s.applied->size(), 1u);
        EXPECT_EQ((*s.applied)[0].name, "Perspective");
        const json::Object& p = params_of(s);
        ASSERT_EQ(p.size(), 4u);
        EXPECT_EQ(p.at("height"), json::Value(uint64_t(20)));
        EXPECT_EQ(p.at("width"), json::Value(uint64_t(30)));
        const auto& pts = std::get<json::Array>(p.at("points").v);
        const auto& mat = std::get<json::Array>(p.at("matrix").v);
        ASSERT_EQ(pts.size(), 4u);
        ASSERT_EQ(mat.size(), 9u);
        // Each corner moved inward by less than 0.32 of the side; with
        // keep_size the recorded matrix takes the corners to the outline.
        const double want[4][2] = {{0, 0}, {30, 0}, {30, 20}, {0, 20}};
        for (size_t k = 0; k < 4; ++k) {
            const auto& pt = std::get<json::Array>(pts[k].v);
            const double x = num(pt[0]), y = num(pt[1]);
            EXPECT_LT(std::fabs(x - want[k][0]), 0.32 * 30) << k;
            EXPECT_LT(std::fabs(y - want[k][1]), 0.32 * 20) << k;
            double m[9];
            for (size_t i = 0; i < 9; ++i) m[i] = num(mat[i]);
            const double d = m[6] * x + m[7] * y + m[8];
            EXPECT_NEAR((m[0] * x + m[1] * y + m[2]) / d, want[k][0], 1e-9) << k;
            EXPECT_NEAR((m[3] * x + m[4] * y + m[5]) / d, want[k][1], 1e-9) << k;
        }
        EXPECT_EQ(s.image.h(), 20u);
        EXPECT_EQ(s.image.w(), 30u);
    }
}

TEST(PerspectiveTransform, CornersFromTheDrawsInTheirOrder) {
    // Jitter k from raw draws 2k + 1 (u1) and 2k + 2 (u2) after the spread:
    // j = fmod(|cos(2 pi u2) sqrt(-2 ln(1 - u1)) sigma|, 0.32). Corners
    // top-left (j0 W, j1 H), top-right ((1 - j2) W, j3 H), bottom-right
    // ((1 - j4) W, (1 - j5) H), bottom-left (j6 W, (1 - j7) H); without
    // keep_size the output is the longer of the opposite sides, truncated.
    const double H = 20, W = 30, sigma = 0.25;
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Rng peek = Rng::seed_from_u64(seed);
        peek.next_u64();  // the spread (lo == hi still draws)
        kelvo::test::Reference ref;
        double j[8];
        for (double& v : j) {
            const double u1 = static_cast<double>(peek.next_u64() >> 11) * 0x1.0p-53;
            const double u2 = static_cast<double>(peek.next_u64() >> 11) * 0x1.0p-53;
            v = std::fmod(std::fabs(ref.cos(u2 * 6.283185307179586) * std::sqrt(ref.log(1.0 - u1) * -2.0) * sigma),
                          0.32);
        }
        const double want[4][2] = {{j[0] * W, j[1] * H},
                                   {(1 - j[2]) * W, j[3] * H},
                                   {(1 - j[4]) * W, (1 - j[5]) * H},
                                   {j[6] * W, (1 - j[7]) * H}};
        Sample s = sample_of(20, 30);
        Rng rng = Rng::seed_from_u64(seed);
        ASSERT_TRUE(tr::apply(tr::Perspective{.scale = {sigma, sigma}, .keep_size = false}, s, rng).ok());
        const auto& pts = std::get<json::Array>(params_of(s).at("points").v);
        ASSERT_EQ(pts.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            const auto& pt = std::get<json::Array>(pts[k].v);
            EXPECT_EQ(num(pt[0]), want[k][0]) << k;
            EXPECT_EQ(num(pt[1]), want[k][1]) << k;
        }
        const auto side = [&](int a, int b) {
            return std::max(ref.hypot(want[b][0] - want[a][0], want[b][1] - want[a][1]), 2.0);
        };
        const auto out_w = static_cast<uint64_t>(std::max(side(0, 1), side(3, 2)));
        const auto out_h = static_cast<uint64_t>(std::max(side(1, 2), side(0, 3)));
        EXPECT_EQ(s.image.w(), out_w);
        EXPECT_EQ(s.image.h(), out_h);
        EXPECT_EQ(params_of(s).at("width"), json::Value(out_w));
        EXPECT_EQ(params_of(s).at("height"), json::Value(out_h));
    }
}

TEST(PerspectiveTransform, ZeroSpreadIsTheIdentity) {
    // Every jitter is 0: the quadrilateral is the outline and the map the
    // identity; the image comes back unchanged and the seventeen draws are spent.
    Sample s = sample_of(9, 13);
    s.bboxes = {BBox{1, 2, 5, 7, 1.0, 0}};
    Rng rng = Rng::seed_from_u64(5);
    const Rng start = rng;
    ASSERT_TRUE(tr::apply(tr::Perspective{.scale = {0, 0}, .keep_size = false}, s, rng).ok());
    EXPECT_TRUE(same_state(rng, advanced(start, 17)));
    EXPECT_EQ(elements<uint8_t>(s.image), elements(byte_ramp(9, 13, 3)));
    const auto& mat = std::get<json::Array>(params_of(s).at("matrix").v);
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(num(mat[i]), id[i], 1e-12) << i;
    ASSERT_EQ(s.bboxes.size(), 1u);
    EXPECT_NEAR(s.bboxes[0].x_max, 5, 1e-9);
    EXPECT_NEAR(s.bboxes[0].y_min, 2, 1e-9);
}

TEST(PerspectiveTransform, OutputSizes) {
    struct Row {
        const char* what;
        size_t h, w;
        bool keep_size, fit_output;
        uint64_t out_h, out_w;
    };
    const Row rows[] = {
        {"1 x 1 without keep_size grows to the 2-pixel floor", 1, 1, false, false, 2, 2},
        {"1 x 1 with keep_size stays", 1, 1, true, false, 1, 1},
        {"keep_size with fit_output keeps the input size", 40, 60, true, true, 40, 60},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sample s = sample_of(r.h, r.w);
        Rng rng = Rng::seed_from_u64(11);
        ASSERT_TRUE(
            tr::apply(tr::Perspective{.scale = {0, 0}, .keep_size = r.keep_size, .fit_output = r.fit_output}, s, rng)
                .ok());
        EXPECT_EQ(s.image.h(), r.out_h);
        EXPECT_EQ(s.image.w(), r.out_w);
    }
    // fit_output alone: the output holds the whole warped image, every input
    // corner maps inside it.
    for (uint64_t seed : {3u, 4u, 5u}) {
        Sample s = sample_of(40, 60);
        Rng rng = Rng::seed_from_u64(seed);
        ASSERT_TRUE(
            tr::apply(tr::Perspective{.scale = {0.2, 0.3}, .keep_size = false, .fit_output = true}, s, rng)
                .ok());
        const double W = static_cast<double>(s.image.w()), H = static_cast<double>(s.image.h());
        EXPECT_EQ(params_of(s).at("width"), json::Value(uint64_t(s.image.w())));
        EXPECT_EQ(params_of(s).at("height"), json::Value(uint64_t(s.image.h())));
        const auto& mat = std::get<json::Array>(params_of(s).at("matrix").v);
        double m[9];
        for (size_t i = 0; i < 9; ++i) m[i] = num(mat[i]);
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {60.0, 0.0}, {60.0, 40.0}, {0.0, 40.0}}) {
            const double d = m[6] * x + m[7] * y + m[8];
            EXPECT_GE((m[0] * x + m[1] * y + m[2]) / d, -1e-9);
            EXPECT_LE((m[0] * x + m[1] * y + m[2]) / d, W + 0.5);
            EXPECT_GE((m[3] * x + m[4] * y + m[5]) / d, -1e-9);
            EXPECT_LE((m[3] * x + m[4] * y + m[5]) / d, H + 0.5);
        }
    }
}

TEST(PerspectiveTransform, DegenerateQuadrilateral) {
    const std::array<Homography::Pt, 4> line{Homography::Pt{0, 0}, Homography::Pt{1, 1}, Homography::Pt{2, 2},
                                             Homography::Pt{3, 3}};
    const auto r = tr::perspective_map(line, 4, 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "invalid input: Perspective: degenerate quadrilateral");
    const std::array<Homography::Pt, 4> square{Homography::Pt{0, 0}, Homography::Pt{2, 0}, Homography::Pt{2, 2},
                                               Homography::Pt{0, 2}};
    const auto m = tr::perspective_map(square, 4, 4);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value()[0], 2);
    EXPECT_EQ(m.value()[8], 1);
}

TEST(ElasticTransform, ParametersTable) {
    struct Row {
        const char* what;
        tr::ElasticTransform t;
        uint64_t h, w;
        double g;
        uint64_t gh, gw;
        double grid_sigma;
        size_t ksize;
        float scale;
    };
    const Row rows[] = {
        {"defaults on 512 x 512", {}, 512, 512, 12.5, 41, 41, 4, 33, 0.08f},
        {"approximate", {.approximate = true}, 512, 512, 1, 512, 512, 50, 17, 1},
        {"sigma 5", {.alpha = 3, .sigma = 5}, 64, 64, 1, 64, 64, 5, 41, 3},
        {"sigma 4.3", {.sigma = 4.3}, 64, 64, 1, 64, 64, 4.3, 35, 1},
        {"sigma 4.4", {.sigma = 4.4}, 64, 64, 1, 64, 64, 4.4, 37, 1},
        {"10 x 10 with sigma 50: one cell, 3 taps", {}, 10, 10, 12.5, 1, 1, 4, 3, 0.08f},
        {"non-square grid", {.alpha = -2, .sigma = 20}, 30, 100, 5, 6, 20, 4, 33, -0.4f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const tr::ElasticPlan p = tr::elastic_plan(r.t, r.h, r.w);
        EXPECT_EQ(p.g, r.g);
        EXPECT_EQ(p.gh, r.gh);
        EXPECT_EQ(p.gw, r.gw);
        EXPECT_EQ(p.grid_sigma, r.grid_sigma);
        EXPECT_EQ(p.ksize, r.ksize);
        EXPECT_EQ(p.scale, r.scale);
    }
}

TEST(ElasticTransform, DrawsPerPlane) {
    struct Row {
        const char* what;
        tr::ElasticTransform t;
        uint64_t h, w, draws;
    };
    const Row rows[] = {
        {"gaussian: a quarter per plane", {.sigma = 3}, 8, 10, 2 * 20},
        {"gaussian, 35 values: one more for the tail", {.sigma = 3}, 7, 5, 2 * 9},
        {"gaussian, same_dxdy: one plane", {.sigma = 3, .same_dxdy = true}, 7, 5, 9},
        {"uniform: one per value", {.sigma = 3, .noise_distribution = NoiseDistribution::Uniform}, 7, 5, 70},
        {"uniform, same_dxdy",
         {.sigma = 3, .same_dxdy = true, .noise_distribution = NoiseDistribution::Uniform}, 7, 5, 35},
        {"coarse grid: 512 x 512 with sigma 50 draws 41 x 41", {}, 512, 512, 2 * 421},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rng rng = Rng::seed_from_u64(9);
        const Rng start = rng;
        const DispField f = tr::elastic_field(r.t, r.h, r.w, rng);
        EXPECT_TRUE(same_state(rng, advanced(start, static_cast<int>(r.draws))));
        EXPECT_EQ(f.h, r.h);
        EXPECT_EQ(f.w, r.w);
        EXPECT_EQ(f.dx.size(), r.h * r.w);
        EXPECT_EQ(f.dx == f.dy, r.t.same_dxdy);
    }
}

TEST(ElasticTransform, FieldShapes) {
    // A 1 x 1 grid enlarges to a constant field.
    Rng rng = Rng::seed_from_u64(4);
    const DispField c = tr::elastic_field(tr::ElasticTransform{.alpha = 30}, 10, 10, rng);
    for (float v : c.dx) EXPECT_EQ(v, c.dx[0]);
    EXPECT_NE(c.dx[0], 0.0f);
    // Uniform noise is not rescaled: with alpha 1 on a full-resolution grid
    // every displacement stays below 1 in magnitude.
    const DispField u = tr::elastic_field(
        tr::ElasticTransform{.sigma = 2, .noise_distribution = NoiseDistribution::Uniform}, 16, 16, rng);
    for (float v : u.dx) EXPECT_LT(std::fabs(v), 1.0f);
    // Gaussian noise is normalised by its largest magnitude before smoothing:
    // on a 1 x 1 grid with sigma 0.1 the side taps vanish (about 2e-22) and
    // that value comes out as +-alpha.
    const DispField g = tr::elastic_field(tr::ElasticTransform{.alpha = 5, .sigma = 0.1}, 1, 1, rng);
    EXPECT_EQ(std::max(std::fabs(g.dx[0]), std::fabs(g.dy[0])), 5.0f);
}

TEST(ElasticTransform, UniformNoiseValuesAndPlaneOrder) {
    // One pixel, sigma 0.1 (3 taps): each plane is one uniform value
    // v = float(x >> 40) 2^-24 2 - 1 from its own raw output, dx from the
    // first and dy from the second (or dx again with same_dxdy), smoothed by
    // the replicated edge, ((v k0 + v k1) + v k2), and scaled by alpha.
    const std::vector<float> k = ops::blur::gaussian_kernel_1d(3, 0.1);
    ASSERT_EQ(k.size(), 3u);
    const auto expect = [&](uint64_t x, float alpha) {
        const float v = static_cast<float>(x >> 40) * 0x1.0p-24f * 2.0f + -1.0f;
        return (((0.0f + v * k[0]) + v * k[1]) + v * k[2]) * alpha;
    };
    for (bool same : {false, true}) {
        SCOPED_TRACE(same);
        Rng peek = Rng::seed_from_u64(21);
        const uint64_t x1 = peek.next_u64(), x2 = peek.next_u64();
        Rng rng = Rng::seed_from_u64(21);
        const DispField f = tr::elastic_field(
            tr::ElasticTransform{.alpha = -3, .sigma = 0.1, .same_dxdy = same,
                                 .noise_distribution = NoiseDistribution::Uniform},
            1, 1, rng);
        EXPECT_EQ(f.dx, std::vector<float>{expect(x1, -3.0f)});
        EXPECT_EQ(f.dy, std::vector<float>{expect(same ? x1 : x2, -3.0f)});
    }
}

TEST(ElasticTransform, BlurPlaneReplicatesEdges) {
    const std::vector<float> k{0.25f, 0.5f, 0.25f};
    struct Row {
        const char* what;
        uint64_t h, w;
        std::vector<float> in, want;
    };
    const Row rows[] = {
        {"a spike spreads", 1, 5, {0, 0, 1, 0, 0}, {0, 0.25f, 0.5f, 0.25f, 0}},
        {"the left edge repeats", 1, 3, {1, 0, 0}, {0.75f, 0.25f, 0}},
        {"columns after rows", 3, 1, {0, 4, 0}, {1, 2, 1}},
        {"corner of a 2 x 2", 2, 2, {4, 0, 0, 0}, {0.75f * 0.75f * 4, 0.25f * 0.75f * 4, 0.25f * 0.75f * 4,
                                                   0.25f * 0.25f * 4}},
    };
    for (const Row& r : rows) {
        std::vector<float> v = r.in;
        ops::blur::blur_plane(v.data(), r.h, r.w, k);
        EXPECT_EQ(v, r.want) << r.what;
    }
}

TEST(ElasticTransform, FieldMatchesTheStepByStepForm) {
    // Full-size and coarse grids, both noise kinds, one and two planes, odd
    // sizes (tails of every block width), the fixed 17 taps, kernels capped by
    // small grids, and scales from 0 to the 1e9 clamp (whose sums overflow).
    using ND = NoiseDistribution;
    struct Row {
        tr::ElasticTransform t;
        uint64_t h, w;
    };
    const Row rows[] = {
        {{.alpha = 30, .sigma = 5}, 64, 70},
        {{.alpha = 30, .sigma = 5}, 1, 1},
        {{.alpha = 30, .sigma = 5}, 3, 67},
        {{.alpha = -120, .sigma = 4, .same_dxdy = true}, 37, 45},
        {{.alpha = 30, .sigma = 5, .noise_distribution = ND::Uniform}, 50, 33},
        {{.alpha = 8, .sigma = 0.1}, 9, 13},
        {{.alpha = 300, .sigma = 3, .approximate = true}, 31, 40},
        {{.alpha = 1, .sigma = 50}, 130, 97},
        {{.alpha = 1, .sigma = 12, .noise_distribution = ND::Uniform}, 71, 29},
        {{.alpha = 0, .sigma = 5}, 20, 20},
        {{.alpha = 1e12, .sigma = 2}, 17, 19},
    };
    for (const Row& r : rows) {
        Rng a = Rng::seed_from_u64(r.h * 1000 + r.w), b = a;
        const DispField got = tr::elastic_field(r.t, r.h, r.w, a);
        const DispField want = field_reference(r.t, r.h, r.w, b);
        const std::string what = std::to_string(r.h) + " x " + std::to_string(r.w) + ", sigma " +
                                 std::to_string(r.t.sigma) + ", alpha " + std::to_string(r.t.alpha);
        EXPECT_EQ(kelvo::test::first_difference(got.dx, want.dx), -1) << what;
        EXPECT_EQ(kelvo::test::first_difference(got.dy, want.dy), -1) << what;
        EXPECT_TRUE(same_state(a, b)) << what;
    }
}

TEST(ElasticTransform, UpsamplePlaneIsTheLinearResize) {
    EXPECT_EQ(tr::upsample_plane({2.5f}, 1, 1, 2, 3), (std::vector<float>(6, 2.5f)));
    // 1 x 2 to 1 x 4: centres at -0.25, 0.25, 0.75, 1.25 (clamped at both ends).
    EXPECT_EQ(tr::upsample_plane({0, 8}, 1, 2, 1, 4), (std::vector<float>{0, 2, 6, 8}));
}

TEST(ElasticTransform, UpsampleReusesRowsWithTheValuesOfFreshPasses) {
    // The resize keeps the horizontal passes of the previous output row; every
    // element must still be the two-row blend of freshly interpolated rows.
    for (const auto& [gh, gw, h, w] : {std::array<uint64_t, 4>{3, 5, 17, 13}, {41, 41, 512, 512}, {7, 2, 3, 9},
                                       {1, 4, 6, 2}, {5, 5, 5, 5}}) {
        std::vector<float> plane(gh * gw);
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 7919) % 101) / 7.0f - 5.0f;
        const std::vector<float> got = tr::upsample_plane(plane, gh, gw, h, w);
        const auto cols = ops::resize::lin_axis(gw, w), rows = ops::resize::lin_axis(gh, h);
        auto hrow = [&](size_t r, size_t j) {
            const float v0 = plane[r * gw + cols[j].i0], v1 = plane[r * gw + cols[j].i1];
            return (v1 - v0) * cols[j].t + v0;
        };
        for (size_t i = 0; i < h; ++i)
            for (size_t j = 0; j < w; ++j) {
                const float a = hrow(rows[i].i0, j), b = hrow(rows[i].i1, j);
                ASSERT_EQ(got[i * w + j], (b - a) * rows[i].t + a) << gh << "x" << gw << " -> " << i << "," << j;
            }
    }
}

TEST(ElasticTransform, AppliesAndRecords) {
    // alpha 0: a zero field; every buffer comes back unchanged.
    Sample s = sample_of(12, 9);
    s.masks.push_back(Buf(byte_ramp(12, 9, 1)));
    Rng rng = Rng::seed_from_u64(2);
    ASSERT_TRUE(tr::apply(tr::ElasticTransform{.alpha = 0, .sigma = 3}, s, rng).ok());
    EXPECT_EQ(elements<uint8_t>(s.image), elements(byte_ramp(12, 9, 3)));
    EXPECT_EQ(elements<uint8_t>(s.masks[0]), elements(byte_ramp(12, 9, 1)));
    ASSERT_EQ(s.applied->size(), 1u);
    EXPECT_EQ((*s.applied)[0].name, "ElasticTransform");
    json::Object want;
    want["alpha"] = json::Value(0.0);
    want["sigma"] = json::Value(3.0);
    EXPECT_EQ((*s.applied)[0].params, json::Value(want));
    // A real field moves pixels but keeps the size; boxes stay inside.
    Sample m = sample_of(32, 24);
    m.bboxes = {BBox{4, 4, 20, 28, 1.0, 0}};
    m.keypoints = {Keypoint{10, 10, 0, 1, 0}};
    ASSERT_TRUE(tr::apply(tr::ElasticTransform{.alpha = 40, .sigma = 4}, m, rng).ok());
    EXPECT_EQ(m.image.h(), 32u);
    EXPECT_EQ(m.image.w(), 24u);
    EXPECT_NE(elements<uint8_t>(m.image), elements(byte_ramp(32, 24, 3)));
    ASSERT_EQ(m.bboxes.size(), 1u);
    EXPECT_LE(m.bboxes[0].x_max, 24);
}

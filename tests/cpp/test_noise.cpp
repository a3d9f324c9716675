// The inverse-normal table, the noise filler and the noise field: table shape
// and symmetry, how generator outputs become indices, how many outputs are
// drawn, and the coarse grid enlarged to the image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "array_fixtures.h"
#include "ops/noise.h"
#include "ops/resize.h"
#include "base/rng.h"

using namespace kelvo;
namespace nz = kelvo::ops::noise;
using kelvo::test::draws_since;
using kelvo::test::elements;

TEST(NoiseKernel, InvNormCdfAcrossBothSplits) {
    struct Case {
        double p, expect;
    };
    const Case cases[] = {
        {0.5, 0.0},                  // centre
        {0.975, 1.959963984540054},  // central branch
        {0.01, -2.326347874040841},  // lower tail
        {0.99, 2.326347874040841},   // upper tail = negated lower tail of 1 - p
        {0.02425, -1.972961051311885},  // the split point takes the central branch
    };
    for (const Case& k : cases) EXPECT_NEAR(nz::inv_norm_cdf(k.p), k.expect, 1e-4) << "p = " << k.p;
    EXPECT_EQ(nz::inv_norm_cdf(0.99), -nz::inv_norm_cdf(1 - 0.99));
}

TEST(NoiseKernel, TableEndsCentreAndSymmetry) {
    const auto t = nz::table();
    ASSERT_EQ(t.size(), 65536u);
    EXPECT_NEAR(t[0], -4.3249, 1e-4);
    EXPECT_NEAR(t[65535], 4.3249, 1e-4);
    EXPECT_NEAR(t[32767], -1.9124e-5, 1e-8);
    EXPECT_NEAR(t[32768], 1.9124e-5, 1e-8);
    for (size_t i = 0; i < 65536; ++i) ASSERT_EQ(t[65535 - i], -t[i]) << "entry " << i;
    for (size_t i = 1; i < 65536; ++i) ASSERT_LT(t[i - 1], t[i]) << "entry " << i;
    EXPECT_EQ(t[12345], static_cast<float>(nz::inv_norm_cdf((12345 + 0.5) * 0x1p-16)));
    // The same storage on every call: built once.
    EXPECT_EQ(nz::table().data(), t.data());
}

TEST(NoiseKernel, FieldsLowBitsFirstAndDrawCounts) {
    const auto t = nz::table();
    Rng rng = Rng::seed_from_u64(7), ref = Rng::seed_from_u64(7);
    std::vector<float> v(5);
    nz::fill_normal(rng, v, 0.0f, 1.0f);
    const uint64_t x0 = ref.next_u64(), x1 = ref.next_u64();
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(v[j], t[(x0 >> (16 * j)) & 0xffff]) << "value " << j;
    EXPECT_EQ(v[4], t[x1 & 0xffff]);
    // Two outputs were drawn: the next call starts with the third.
    std::vector<float> w(1);
    nz::fill_normal(rng, w, 0.0f, 1.0f);
    EXPECT_EQ(w[0], t[ref.next_u64() & 0xffff]);
    // An empty run draws nothing.
    const Rng before = rng;
    nz::fill_normal(rng, std::span<float>(), 0.0f, 1.0f);
    EXPECT_EQ(std::vector<uint64_t>(rng.s, rng.s + 4), std::vector<uint64_t>(before.s, before.s + 4));
}

TEST(NoiseKernel, MeanAndStdAreProductThenSum) {
    const auto t = nz::table();
    for (size_t n : {1u, 3u, 4u, 8u, 13u}) {
        Rng rng = Rng::seed_from_u64(99), ref = Rng::seed_from_u64(99);
        std::vector<float> v(n);
        nz::fill_normal(rng, v, 0.3f, 2.5f);
        uint64_t x = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i % 4 == 0) x = ref.next_u64();
            const float p = t[(x >> (16 * (i % 4))) & 0xffff] * 2.5f;
            EXPECT_EQ(v[i], p + 0.3f) << "n " << n << " value " << i;
        }
        EXPECT_EQ(rng.next_u64(), ref.next_u64()) << "ceil(n / 4) outputs for n " << n;
    }
}

// ---- noise_map ---------------------------------------------------------------------

TEST(NoiseMap, FullResolutionIsTheFillerItself) {
    Rng a = Rng::seed_from_u64(3), b = Rng::seed_from_u64(3);
    const PixelVec<float> got = nz::noise_map(a, 5, 7, 3, 0.5f, 2.0f, 1.0);
    std::vector<float> expect(5 * 7 * 3);
    ops::noise::fill_normal(b, expect, 0.5f, 2.0f);
    EXPECT_EQ(std::vector<float>(got.begin(), got.end()), expect);
    EXPECT_EQ(draws_since(Rng::seed_from_u64(3), a), (105u + 3) / 4);
}

TEST(NoiseMap, CoarseGridIsEnlargedLinearly) {
    // 100 x 60 at scale 0.25: a 25 x 15 grid of m values, enlarged.
    Rng a = Rng::seed_from_u64(8), b = Rng::seed_from_u64(8);
    const PixelVec<float> got = nz::noise_map(a, 100, 60, 2, 0.0f, 1.0f, 0.25);
    PixelVec<float> grid = PixelVec<float>::uninit(25 * 15 * 2);
    ops::noise::fill_normal(b, std::span<float>(grid.data(), grid.size()), 0.0f, 1.0f);
    const Array<float> big = ops::resize::resize<float>(buffer::from_vec<float>(25, 15, 2, std::move(grid)), 0, 0, 15,
                                                        25, 100, 60, Interp::Linear);
    EXPECT_EQ(std::vector<float>(got.begin(), got.end()), elements(big));
    EXPECT_EQ(std::memcmp(a.s, b.s, sizeof a.s), 0) << "ceil(750 / 4) draws";
    // 100 x 100 at scale 0.001: one grid point, one raw output, a constant field.
    Rng c = Rng::seed_from_u64(9);
    const PixelVec<float> flat = nz::noise_map(c, 100, 100, 1, 0.0f, 1.0f, 0.001);
    EXPECT_EQ(draws_since(Rng::seed_from_u64(9), c), 1u);
    ASSERT_EQ(flat.size(), 10000u);
    for (float v : flat) ASSERT_EQ(v, flat[0]);
}

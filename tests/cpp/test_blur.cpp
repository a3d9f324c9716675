// Gaussian kernels and blurs: tap tables, fixed-point taps, edge folding, the
// float and 8-bit paths and the equality of the 8-bit builds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ops/blur.h"

using namespace kelvo;
namespace bl = kelvo::ops::blur;

TEST(BlurKernel, TapsBySizeAndSigma) {
    struct Case {
        size_t ksize;
        double sigma;
        std::vector<double> expect;  // the first r + 1 taps (the rest mirror them)
        size_t n;
    };
    const Case cases[] = {
        {0, 1.0, {0.004433, 0.054006, 0.242036, 0.399050}, 7},  // size 2 * trunc(3.5)
        {3, 0.0, {0.238994, 0.522011}, 3},                      // sigma 0.8 from the size
        {4, 0.0, {0.070766, 0.244460, 0.369546}, 5},           // even size: one tap more, sigma 1.1
        {5, 0.0, {0.070766, 0.244460, 0.369546}, 5},           // same as size 4
        {0, 0.0, {1.0}, 1},                                     // no size, no sigma: one tap
        {0, -3.0, {1.0}, 1},
        {0, 0.28, {1.0}, 1},  // below 2/7: trunc(0.98) = 0
        {0, std::nan(""), {1.0}, 1},
    };
    for (const Case& k : cases) {
        const std::vector<float> taps = bl::gaussian_kernel_1d(k.ksize, k.sigma);
        ASSERT_EQ(taps.size(), k.n) << "ksize " << k.ksize << " sigma " << k.sigma;
        for (size_t i = 0; i < k.expect.size(); ++i) {
            EXPECT_NEAR(taps[i], k.expect[i], 1e-4) << "ksize " << k.ksize << " tap " << i;
            EXPECT_EQ(taps[i], taps[k.n - 1 - i]) << "symmetric";
        }
    }
    EXPECT_EQ(bl::gaussian_kernel_1d(0, 146).size(), 1023u);
    EXPECT_EQ(bl::gaussian_kernel_1d(0, 2.0 / 7).size(), 3u);
}

TEST(BlurKernel, DerivedSigmaMatchesAnExplicitOne) {
    // Sizes 1, 3, 5, 7, 9 and 1023 derive 0.5, 0.8, 1.1, 1.4, 1.7 and 153.8.
    const std::pair<size_t, double> cases[] = {{3, 0.8}, {5, 1.1}, {7, 1.4}, {9, 1.7}, {1023, 153.8}};
    for (auto [size, sigma] : cases) {
        const double derived = ((static_cast<double>(size) - 1) * 0.5 - 1) * 0.3 + 0.8;
        EXPECT_NEAR(derived, sigma, 1e-12);
        EXPECT_EQ(bl::gaussian_kernel_1d(size, 0), bl::gaussian_kernel_1d(size, derived)) << "size " << size;
    }
}

TEST(BlurKernel, TapsAreTheDoubleQuotientRoundedOnce) {
    const std::vector<float> taps = bl::gaussian_kernel_1d(0, 1.0);
    double g[7], sum = 0;
    for (int i = -3; i <= 3; ++i) {
        const double q = i / 1.0;
        g[i + 3] = std::exp(q * q * -0.5);
        sum += g[i + 3];
    }
    for (int j = 0; j < 7; ++j) EXPECT_EQ(taps[j], static_cast<float>(g[j] / sum));
}

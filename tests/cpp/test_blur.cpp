// Gaussian kernels and blurs: tap tables, fixed-point taps, edge folding, the
// float and 8-bit paths, the equality of the 8-bit builds, and the plane blur
// with replicated edges against its one-output-at-a-time form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "array_fixtures.h"
#include "plane_fixtures.h"
#include "base/border.h"
#include "ops/blur.h"
#include "ops/simd.h"
#include "base/rng.h"
#include "mpfr_reference.h"
#include "simd_paths.h"

using namespace kelvo;
namespace bl = kelvo::ops::blur;
using kelvo::test::array_of;
using kelvo::test::elements;
using kelvo::test::first_difference;
using kelvo::test::plane_reference;
using kelvo::test::build_paths;
using kelvo::test::SimdPath;

namespace {

size_t fold(int64_t i, size_t n) { return *border::border_index(i, n, BorderMode::Reflect101); }

// The float blur written out literally: widened padded rows, one tap at a
// time over the whole row, then the same down the columns.
template <class T>
std::vector<T> float_reference(const Array<T>& a, const std::vector<float>& k) {
    const size_t H = a.h, W = a.w, C = a.c, n = k.size(), r = n / 2;
    std::vector<float> mid(H * W * C, 0.0f), out_f(W * C);
    std::vector<T> out;
    for (size_t y = 0; y < H; ++y)
        for (size_t t = 0; t < n; ++t)
            for (size_t x = 0; x < W; ++x)
                for (size_t c = 0; c < C; ++c) {
                    const float p = static_cast<float>(a.at(y, fold(int64_t(x + t) - int64_t(r), W), c)) * k[t];
                    mid[(y * W + x) * C + c] = mid[(y * W + x) * C + c] + p;
                }
    for (size_t y = 0; y < H; ++y) {
        std::fill(out_f.begin(), out_f.end(), 0.0f);
        for (size_t t = 0; t < n; ++t) {
            const size_t row = fold(int64_t(y + t) - int64_t(r), H);
            for (size_t j = 0; j < W * C; ++j) {
                const float p = mid[row * W * C + j] * k[t];
                out_f[j] = out_f[j] + p;
            }
        }
        for (float v : out_f) out.push_back(convert_to<T>(v));
    }
    return out;
}

// The 8-bit fixed-point blur written out literally with 32-bit sums.
std::vector<uint8_t> fixed_reference(const Array<uint8_t>& a, const std::vector<uint32_t>& q) {
    const size_t H = a.h, W = a.w, C = a.c, n = q.size(), r = n / 2;
    std::vector<uint32_t> mid(H * W * C, 0);
    std::vector<uint8_t> out;
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x)
            for (size_t c = 0; c < C; ++c)
                for (size_t t = 0; t < n; ++t)
                    mid[(y * W + x) * C + c] += q[t] * a.at(y, fold(int64_t(x + t) - int64_t(r), W), c);
    for (size_t y = 0; y < H; ++y)
        for (size_t j = 0; j < W * C; ++j) {
            uint32_t acc = 0;
            for (size_t t = 0; t < n; ++t) acc += q[t] * mid[fold(int64_t(y + t) - int64_t(r), H) * W * C + j];
            out.push_back(static_cast<uint8_t>((acc + 32768) >> 16));
        }
    return out;
}

template <class T>
Array<T> random_array(size_t h, size_t w, size_t c, uint64_t seed, T lo, T hi) {
    Rng rng = Rng::seed_from_u64(seed);
    std::vector<T> v(h * w * c);
    for (T& x : v) x = static_cast<T>(rng.int_inclusive(static_cast<int64_t>(lo), static_cast<int64_t>(hi)));
    return array_of<T>(h, w, c, v);
}

// A kernel of n taps that picks tap `hot` alone.
std::vector<float> one_hot(size_t n, size_t hot) {
    std::vector<float> k(n, 0.0f);
    k[hot] = 1.0f;
    return k;
}

std::vector<float> random_plane(size_t n, uint64_t seed) {
    Rng rng = Rng::seed_from_u64(seed);
    std::vector<float> v(n);
    for (float& x : v) x = static_cast<float>(rng.uniform(-1.0, 1.0));
    return v;
}

// The plane blur through the dispatch and through each build the processor
// can run, in place on a copy of `plane`.
std::vector<std::pair<std::string, std::vector<float>>> plane_blurs(const std::vector<float>& plane, size_t h,
                                                                     size_t w, const std::vector<float>& k,
                                                                     const bl::PlaneSteps& steps = {}) {
    std::vector<std::pair<std::string, std::vector<float>>> out;
    std::vector<float> v = plane;
    bl::blur_plane(v.data(), h, w, k, steps);
    out.emplace_back("dispatch", std::move(v));
    for (const SimdPath& path : build_paths()) {
        ops::simd::testing::Override use(path.build, path.routines);
        v = plane;
        bl::blur_plane(v.data(), h, w, k, steps);
        out.emplace_back(path.name, std::move(v));
    }
    return out;
}

}  // namespace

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
    kelvo::test::Reference ref;
    double g[7], sum = 0;
    for (int i = -3; i <= 3; ++i) {
        const double q = i / 1.0;
        g[i + 3] = ref.exp(q * q * -0.5);
        sum += g[i + 3];
    }
    for (int j = 0; j < 7; ++j) EXPECT_EQ(taps[j], static_cast<float>(g[j] / sum));
}

TEST(BlurKernel, FixedPointTaps) {
    struct Case {
        size_t ksize;
        double sigma;
        std::vector<uint32_t> expect;
        bool fits;
    };
    const Case cases[] = {
        {0, 1.0, {1, 14, 62, 102, 62, 14, 1}, true},  // sums to 256 without correction
        {3, 0.0, {61, 134, 61}, true},
        {4, 0.0, {18, 63, 94, 63, 18}, true},  // 95 in the centre lowered by 1
    };
    for (const Case& k : cases) {
        const auto q = bl::fixed_point_taps(bl::gaussian_kernel_1d(k.ksize, k.sigma));
        EXPECT_EQ(q, k.expect) << "ksize " << k.ksize << " sigma " << k.sigma;
        EXPECT_EQ(bl::fixed_point_fits(q), k.fits);
    }
}

TEST(BlurKernel, WhenFixedPointTapsFit) {
    struct Case {
        size_t ksize;
        double sigma;
        size_t n;
        uint64_t others;  // the sum of the taps besides the centre
        bool fits;
    };
    const Case cases[] = {
        {0, 0.45, 3, 2 * 19, true},   // 19, 219, 19 before correction (257): an ordinary kernel
        {129, 1e4, 129, 256, true},   // others exactly 256: centre 0, still representable
        {39, 75, 39, 258, false},     // others above 256: would wrap
        {85, 30, 85, 258, false},
        {301, 1e4, 301, 300, false},
        {601, 1000, 601, 0, false},   // every tap but the centre rounds to 0
    };
    for (const Case& k : cases) {
        const auto q = bl::fixed_point_taps(bl::gaussian_kernel_1d(k.ksize, k.sigma));
        ASSERT_EQ(q.size(), k.n);
        uint64_t others = 0;
        for (size_t i = 0; i < q.size(); ++i) others += i == q.size() / 2 ? 0 : q[i];
        EXPECT_EQ(others, k.others) << "ksize " << k.ksize;
        EXPECT_EQ(bl::fixed_point_fits(q), k.fits) << "ksize " << k.ksize << " sigma " << k.sigma;
    }
}

TEST(BlurKernel, EdgesFoldPeriodically) {
    // Width 3, radius 5: column 0 reads 1, 0, 1, 2, 1, 0, 1, 2, 1, 0, 1 for taps 0..10.
    const size_t expect_w3[11] = {1, 0, 1, 2, 1, 0, 1, 2, 1, 0, 1};
    const Array<float> f3 = array_of<float>(1, 3, 1, {10, 11, 12});
    const Array<uint8_t> u3 = array_of<uint8_t>(1, 3, 1, {10, 11, 12});
    for (size_t t = 0; t < 11; ++t) {
        EXPECT_EQ(elements(bl::gaussian_blur(f3, one_hot(11, t)))[0], 10.0f + expect_w3[t]) << "tap " << t;
        EXPECT_EQ(elements(bl::gaussian_blur_u8(u3, one_hot(11, t)))[0], 10 + expect_w3[t]) << "tap " << t;
    }
    // Width 2 alternates 0, 1; width 1 always reads column 0; the same down the rows.
    for (size_t t = 0; t < 11; ++t) {
        const float w2 = elements(bl::gaussian_blur(array_of<float>(1, 2, 1, {5, 6}), one_hot(11, t)))[0];
        EXPECT_EQ(w2, t % 2 == 1 ? 5.0f : 6.0f) << "tap " << t;
        EXPECT_EQ(elements(bl::gaussian_blur_u8(array_of<uint8_t>(1, 1, 2, {7, 9}), one_hot(11, t))),
                  (std::vector<uint8_t>{7, 9}));
        const float h2 = elements(bl::gaussian_blur(array_of<float>(2, 1, 1, {5, 6}), one_hot(11, t)))[0];
        EXPECT_EQ(h2, t % 2 == 1 ? 5.0f : 6.0f) << "tap " << t;
    }
}

TEST(BlurKernel, FloatPathMatchesTheLiteralSteps) {
    struct Case {
        size_t h, w, c, ksize;
        double sigma;
    };
    const Case cases[] = {
        {5, 7, 3, 3, 0}, {9, 4, 1, 7, 1.5}, {3, 17, 2, 0, 1.0}, {2, 2, 4, 5, 0}, {1, 9, 3, 31, 4}, {6, 1, 1, 9, 2},
    };
    uint64_t seed = 1;
    for (const Case& k : cases) {
        const std::vector<float> kern = bl::gaussian_kernel_1d(k.ksize, k.sigma);
        const Array<int32_t> ai = random_array<int32_t>(k.h, k.w, k.c, seed++, -100000, 100000);
        EXPECT_EQ(elements(bl::gaussian_blur(ai, kern)), float_reference(ai, kern));
        const Array<uint16_t> au = random_array<uint16_t>(k.h, k.w, k.c, seed++, 0, 65535);
        EXPECT_EQ(elements(bl::gaussian_blur(au, kern)), float_reference(au, kern));
        Rng rng = Rng::seed_from_u64(seed++);
        std::vector<float> fv(k.h * k.w * k.c);
        for (float& x : fv) x = static_cast<float>(rng.uniform(-1, 2));
        const Array<float> af = array_of<float>(k.h, k.w, k.c, fv);
        EXPECT_EQ(elements(bl::gaussian_blur(af, kern)), float_reference(af, kern));
    }
}

TEST(BlurKernel, FloatConversions) {
    const std::vector<float> k{0.25f, 0.5f, 0.25f};
    // i32 halves go away from zero: -2.5 -> -3; u16 halves go up and stop at 65535.
    EXPECT_EQ(elements(bl::gaussian_blur(array_of<int32_t>(1, 2, 1, {-3, -2}), k)), (std::vector<int32_t>{-3, -3}));
    EXPECT_EQ(elements(bl::gaussian_blur(array_of<uint16_t>(1, 2, 1, {1, 2}), k)), (std::vector<uint16_t>{2, 2}));
    EXPECT_EQ(elements(bl::gaussian_blur(array_of<uint16_t>(1, 2, 1, {65535, 65535}), k)),
              (std::vector<uint16_t>{65535, 65535}));
    // i32 beyond 2^24 enters as the nearest float.
    const int32_t big = (1 << 24) + 1;
    EXPECT_EQ(elements(bl::gaussian_blur(array_of<int32_t>(1, 1, 1, {big}), k)), (std::vector<int32_t>{1 << 24}));
}

TEST(BlurKernel, CopiesForOneTapOrEmptyImages) {
    const Array<uint8_t> u = array_of<uint8_t>(2, 2, 1, {1, 2, 3, 4});
    EXPECT_EQ(elements(bl::gaussian_blur_u8(u, bl::gaussian_kernel_1d(0, 0.2))), (std::vector<uint8_t>{1, 2, 3, 4}));
    const Array<float> f = array_of<float>(1, 2, 1, {-7, 1e30f});
    EXPECT_EQ(elements(bl::gaussian_blur(f, {1.0f})), (std::vector<float>{-7, 1e30f}));
    const Array<uint8_t> none = buffer::zeros<uint8_t>(0, 5, 3);
    const Array<uint8_t> got = bl::gaussian_blur_u8(none, bl::gaussian_kernel_1d(7, 0));
    EXPECT_EQ(got.h, 0u);
    EXPECT_EQ(got.w, 5u);
    EXPECT_EQ(got.c, 3u);
}

TEST(BlurKernel, U8FixedPointMatchesTheLiteralStepsInBothBuilds) {
    struct Case {
        size_t h, w, c, ksize;
        double sigma;
    };
    const Case cases[] = {
        {8, 8, 3, 7, 0},   {5, 33, 1, 0, 1.0},  {17, 6, 4, 5, 0}, {3, 40, 2, 31, 0},
        {1, 1, 3, 3, 0},   {2, 19, 3, 0, 3.0},  {40, 3, 1, 9, 0}, {19, 19, 3, 129, 1e4},  // centre tap 0
        {6, 11, 3, 3, 0.45}, {12, 70, 3, 7, 1.5}, {7, 45, 3, 9, 0},  // rows of several vectors per kernel size
    };
    uint64_t seed = 40;
    for (const Case& k : cases) {
        const std::vector<float> kern = bl::gaussian_kernel_1d(k.ksize, k.sigma);
        const std::vector<uint32_t> q = bl::fixed_point_taps(kern);
        ASSERT_TRUE(bl::fixed_point_fits(q));
        const Array<uint8_t> a = random_array<uint8_t>(k.h, k.w, k.c, seed++, 0, 255);
        const std::vector<uint8_t> expect = fixed_reference(a, q);
        EXPECT_EQ(elements(bl::gaussian_blur_u8(a, kern)), expect) << k.h << "x" << k.w << "x" << k.c;
        for (const SimdPath& path : build_paths()) {
            ops::simd::testing::Override use(path.build, path.routines);
            EXPECT_EQ(elements(bl::gaussian_blur_u8(a, kern)), expect) << k.h << "x" << k.w << "x" << k.c << ", " << path.name;
        }
        // A constant image comes back unchanged: the taps sum to 256.
        const Array<uint8_t> flat = array_of<uint8_t>(k.h, k.w, k.c, std::vector<uint8_t>(k.h * k.w * k.c, 255));
        EXPECT_EQ(elements(bl::gaussian_blur_u8(flat, kern)), elements(flat));
    }
}

TEST(BlurKernel, U8AsymmetricTapsInBothBuilds) {
    // Fixed-point taps 26, 51, 77, 102, 0: no pairs of equal taps to add first.
    const std::vector<float> kern{0.1f, 0.2f, 0.3f, 0.4f, 0.0f};
    const std::vector<uint32_t> q = bl::fixed_point_taps(kern);
    ASSERT_EQ(q, (std::vector<uint32_t>{26, 51, 77, 102, 0}));
    const Array<uint8_t> a = random_array<uint8_t>(9, 40, 3, 11, 0, 255);
    const std::vector<uint8_t> expect = fixed_reference(a, q);
    ASSERT_TRUE(bl::fixed_point_fits(q));
    for (const SimdPath& path : build_paths()) {
        ops::simd::testing::Override use(path.build, path.routines);
        EXPECT_EQ(elements(bl::gaussian_blur_u8(a, kern)), expect) << path.name;
    }
}

TEST(BlurKernel, U8TapsThatDoNotFitTakeTheFloatPath) {
    // 39 taps with sigma 75 (others sum to 258) and 601 taps with sigma 1000
    // (all but the centre round to 0): blurred, within 255, the float path's bytes.
    struct Case {
        size_t h, w, ksize;
        double sigma;
    };
    const Case cases[] = {{19, 19, 39, 75}, {40, 31, 601, 1000}, {9, 50, 85, 30}};
    for (const Case& k : cases) {
        const std::vector<float> kern = bl::gaussian_kernel_1d(k.ksize, k.sigma);
        const Array<uint8_t> a = random_array<uint8_t>(k.h, k.w, 3, 7, 0, 255);
        const std::vector<uint8_t> got = elements(bl::gaussian_blur_u8(a, kern));
        EXPECT_EQ(got, float_reference(a, kern)) << "ksize " << k.ksize;
        EXPECT_NE(got, elements(a)) << "blurred, not copied";
        // Nearly equal taps: every pixel close to the image mean.
        double mean = 0;
        for (uint8_t v : elements(a)) mean += v;
        mean /= static_cast<double>(k.h * k.w * 3);
        for (uint8_t v : got) EXPECT_NEAR(v, mean, 40);
    }
    // White stays white (no wrap past 255).
    const Array<uint8_t> white = array_of<uint8_t>(19, 19, 1, std::vector<uint8_t>(361, 255));
    EXPECT_EQ(elements(bl::gaussian_blur_u8(white, bl::gaussian_kernel_1d(39, 75))), elements(white));
}

TEST(BlurPlane, EveryBuildMatchesTheOneTapAtATimeForm) {
    // Widths 1..70 cover blocks of 64 and 32 outputs, single vectors and the
    // scalar tail in both builds; kernels from one tap to wider than the plane,
    // with tiny sigma (outer taps exactly 0) and large sigma (nearly flat).
    struct Kernel {
        size_t ksize;
        double sigma;
    };
    const Kernel kernels[] = {{1, 1}, {3, 0.1}, {7, 1.5}, {17, 4}, {41, 5}, {161, 50}};
    for (const Kernel& kk : kernels) {
        const std::vector<float> k = bl::gaussian_kernel_1d(kk.ksize, kk.sigma);
        for (size_t h : {1, 2, 5, 23})
            for (size_t w = 1; w <= 70; ++w) {
                const std::vector<float> plane = random_plane(h * w, 100 * h + w);
                const std::vector<float> want = plane_reference(plane, h, w, k);
                for (const auto& [build, got] : plane_blurs(plane, h, w, k))
                    ASSERT_EQ(first_difference(got, want), -1)
                        << build << ", " << h << " x " << w << ", " << kk.ksize << " taps";
            }
    }
}

TEST(BlurPlane, NonFiniteAndExtremeValues) {
    // NaN and infinities spread to every output whose taps reach them (an
    // infinity times a zero tap is NaN too), huge values overflow the sums,
    // subnormals survive the products: all as in the one-at-a-time form.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float v;
    };
    const Case cases[] = {{"NaN", nan}, {"+inf", inf}, {"-inf", -inf}, {"huge", 3e38f}, {"subnormal", 1e-40f}};
    for (const Case& c : cases)
        for (const auto& [ksize, sigma] : {std::pair<size_t, double>{3, 0.1}, {41, 5}})
            for (const auto& [h, w] : {std::pair<size_t, size_t>{9, 37}, {40, 67}}) {
                const std::vector<float> k = bl::gaussian_kernel_1d(ksize, sigma);
                std::vector<float> plane = random_plane(h * w, 5);
                for (size_t i : {size_t{0}, w * 3 + 20, h * w - 1, h * w / 2}) plane[i] = c.v;
                const std::vector<float> want = plane_reference(plane, h, w, k);
                for (const auto& [build, got] : plane_blurs(plane, h, w, k))
                    EXPECT_EQ(first_difference(got, want), -1) << c.what << ", " << build << ", " << ksize << " taps";
            }
}

TEST(BlurPlane, DivisionAndScaleAreTheSeparatePasses) {
    // Dividing each value as it is read and scaling each result give the bits
    // of a division pass before the blur and a product pass after it.
    const size_t h = 21, w = 53;
    const std::vector<float> k = bl::gaussian_kernel_1d(41, 5);
    std::vector<float> plane = random_plane(h * w, 11);
    plane[7] = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        bool divide;
        float divisor;
        bool scale;
        float factor;
    };
    const Case cases[] = {{true, 0.37f, false, 1}, {false, 1, true, -30.5f}, {true, 3e-6f, true, 1e9f},
                          {true, 2.0f, true, 0.0f}, {true, 1.0f, true, 1.0f}};
    for (const Case& c : cases) {
        std::vector<float> divided = plane;
        if (c.divide)
            for (float& v : divided) v = v / c.divisor;
        std::vector<float> want = plane_reference(divided, h, w, k);
        if (c.scale)
            for (float& v : want) v = v * c.factor;
        const bl::PlaneSteps steps{c.divide, c.divisor, c.scale, c.factor};
        for (const auto& [build, got] : plane_blurs(plane, h, w, k, steps))
            EXPECT_EQ(first_difference(got, want), -1) << build << " / " << c.divisor << " * " << c.factor;
    }
}

TEST(BlurPlane, EmptyKernelOrPlane) {
    // No taps: every output is the empty sum, 0 (then scaled).
    std::vector<float> v{1, 2, 3};
    bl::blur_plane(v.data(), 1, 3, {}, bl::PlaneSteps{false, 1, true, -2});
    EXPECT_EQ(v, (std::vector<float>{-0.0f, -0.0f, -0.0f}));
    EXPECT_TRUE(std::signbit(v[0]));
    // No rows or no columns: nothing is touched.
    bl::blur_plane(v.data(), 0, 3, {1.0f});
    bl::blur_plane(v.data(), 3, 0, {1.0f});
    EXPECT_TRUE(std::signbit(v[0]));
}

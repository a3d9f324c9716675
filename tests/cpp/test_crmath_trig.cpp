// sin, cos, sincos, tan and atan2 of crmath.h against MPFR (53 bits, round
// to nearest): random arguments over the engine's call sites' domains and
// over the whole double range, the special values of C99 Annex F, and
// arguments whose value lies close to a rounding boundary or whose reduction
// cancels the most. Every result must be the correctly rounded one, bit for
// bit (signed zeros included).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "math/crmath.h"
#include "mpfr_reference.h"

namespace {

constexpr long kRandomPerDomain = kelvo::test::kSanitized ? 250000 / 20 : 250000;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
constexpr double kPi = 0x1.921fb54442d18p+1;  // the double nearest pi
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
constexpr double kThreeQuarterPi = 0x1.2d97c7f3321d2p+1;

// Same bits, or both NaN.
bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a != a && b != b);
}

std::string hex(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// Argument generators, one draw each.
using Gen = double (*)(std::mt19937_64&);

double unit(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1p-53; }
// Rotation angles in radians, |x| up to about 2 pi.
double angle(std::mt19937_64& g) { return (2 * unit(g) - 1) * 6.5; }
// Occasionally larger angles, and the keypoint maps' ordinary magnitudes.
double ordinary(std::mt19937_64& g) { return (2 * unit(g) - 1) * 1000.0; }
// The noise's cos(u2 * 2 pi), u2 in [0, 1).
double unit_turn(std::mt19937_64& g) { return unit(g) * 6.283185307179586; }
// Shear angles, |x| < pi/2.
double shear(std::mt19937_64& g) { return (2 * unit(g) - 1) * 1.5707963267948966; }
// Any finite double, the binary exponent drawn uniformly (subnormals included).
double whole(std::mt19937_64& g) {
    const std::uint64_t be = g() % 2047;  // biased exponent 0..2046
    const std::uint64_t bits = (g() & 0x800fffffffffffffULL) | (be << 52);
    return std::bit_cast<double>(bits);
}

struct Domain {
    const char* name;
    Gen gen;
};

// Runs `check` on kRandomPerDomain draws of each domain, stopping a domain
// after five mismatches.
template <class Check>
void random_sweep(std::initializer_list<Domain> domains, Check check) {
    std::mt19937_64 g(20261217);
    for (const Domain& d : domains) {
        int failures = 0;
        for (long i = 0; i < kRandomPerDomain && failures < 5; ++i) {
            if (!check(g, d.gen)) {
                ++failures;
                ADD_FAILURE() << "in domain " << d.name;
            }
        }
    }
}

}  // namespace

TEST(CrMathTrig, SinIsCorrectlyRoundedOnRandomArguments) {
    kelvo::test::Reference ref;
    random_sweep({{"angle", angle}, {"ordinary", ordinary}, {"unit turn", unit_turn}, {"whole range", whole}},
                 [&](std::mt19937_64& g, Gen gen) {
                     const double x = gen(g);
                     const double got = kelvo::cr::sin(x), want = ref.sin(x);
                     EXPECT_TRUE(same(got, want)) << "sin(" << hex(x) << ") = " << hex(got) << ", want " << hex(want);
                     return same(got, want);
                 });
}

TEST(CrMathTrig, CosIsCorrectlyRoundedOnRandomArguments) {
    kelvo::test::Reference ref;
    random_sweep({{"angle", angle}, {"ordinary", ordinary}, {"unit turn", unit_turn}, {"whole range", whole}},
                 [&](std::mt19937_64& g, Gen gen) {
                     const double x = gen(g);
                     const double got = kelvo::cr::cos(x), want = ref.cos(x);
                     EXPECT_TRUE(same(got, want)) << "cos(" << hex(x) << ") = " << hex(got) << ", want " << hex(want);
                     return same(got, want);
                 });
}

TEST(CrMathTrig, SincosIsCorrectlyRoundedOnRandomArguments) {
    kelvo::test::Reference ref;
    random_sweep({{"angle", angle}, {"ordinary", ordinary}, {"unit turn", unit_turn}, {"whole range", whole}},
                 [&](std::mt19937_64& g, Gen gen) {
                     const double x = gen(g);
                     double s, c;
                     kelvo::cr::sincos(x, &s, &c);
                     const double ws = ref.sin(x), wc = ref.cos(x);
                     const bool ok = same(s, ws) && same(c, wc);
                     EXPECT_TRUE(ok) << "sincos(" << hex(x) << ") = " << hex(s) << ", " << hex(c) << "; want "
                                     << hex(ws) << ", " << hex(wc);
                     return ok;
                 });
}

TEST(CrMathTrig, TanIsCorrectlyRoundedOnRandomArguments) {
    kelvo::test::Reference ref;
    random_sweep({{"shear", shear}, {"angle", angle}, {"ordinary", ordinary}, {"whole range", whole}},
                 [&](std::mt19937_64& g, Gen gen) {
                     const double x = gen(g);
                     const double got = kelvo::cr::tan(x), want = ref.tan(x);
                     EXPECT_TRUE(same(got, want)) << "tan(" << hex(x) << ") = " << hex(got) << ", want " << hex(want);
                     return same(got, want);
                 });
}

TEST(CrMathTrig, Atan2IsCorrectlyRoundedOnRandomArguments) {
    kelvo::test::Reference ref;
    struct PairDomain {
        const char* name;
        void (*gen)(std::mt19937_64&, double*, double*);
    };
    const PairDomain domains[] = {
        // Matrix products of the keypoint maps.
        {"ordinary", [](std::mt19937_64& g, double* y, double* x) { *y = ordinary(g), *x = ordinary(g); }},
        {"unit", [](std::mt19937_64& g, double* y, double* x) { *y = 2 * unit(g) - 1, *x = 2 * unit(g) - 1; }},
        // Both exponents uniform: mostly huge or tiny ratios.
        {"whole range", [](std::mt19937_64& g, double* y, double* x) { *y = whole(g), *x = whole(g); }},
        // y anywhere, x within 2^+-60 of it: the table path at every scale.
        {"near", [](std::mt19937_64& g, double* y, double* x) {
             *y = whole(g);
             const int shift = static_cast<int>(g() % 121) - 60;
             *x = std::ldexp(1.0 + unit(g), (*y == 0.0 ? 0 : std::ilogb(*y)) + shift);
             if (g() & 1) *x = -*x;
         }},
    };
    std::mt19937_64 g(20261217);
    for (const PairDomain& d : domains) {
        int failures = 0;
        for (long i = 0; i < kRandomPerDomain && failures < 5; ++i) {
            double y, x;
            d.gen(g, &y, &x);
            const double got = kelvo::cr::atan2(y, x), want = ref.atan2(y, x);
            if (!same(got, want)) {
                ++failures;
                ADD_FAILURE() << d.name << ": atan2(" << hex(y) << ", " << hex(x) << ") = " << hex(got) << ", want "
                              << hex(want);
            }
        }
    }
}

TEST(CrMathTrig, SpecialValuesOfSinCosTan) {
    struct Row {
        double x, sin, cos, tan;
    };
    const Row rows[] = {
        {0.0, 0.0, 1.0, 0.0},
        {-0.0, -0.0, 1.0, -0.0},
        {kInf, kNaN, kNaN, kNaN},
        {-kInf, kNaN, kNaN, kNaN},
        {kNaN, kNaN, kNaN, kNaN},
        // Tiny arguments: sin x and tan x round to x, cos x to 1.
        {kMinSub, kMinSub, 1.0, kMinSub},
        {-kMinSub, -kMinSub, 1.0, -kMinSub},
        {0x1.23456789abcdep-1050, 0x1.23456789abcdep-1050, 1.0, 0x1.23456789abcdep-1050},
        {kMinNormal, kMinNormal, 1.0, kMinNormal},
        {-0x1.fffffffffffffp-28, -0x1.fffffffffffffp-28, 1.0, -0x1.fffffffffffffp-28},
    };
    for (const Row& r : rows) {
        EXPECT_TRUE(same(kelvo::cr::sin(r.x), r.sin)) << "sin(" << hex(r.x) << ")";
        EXPECT_TRUE(same(kelvo::cr::cos(r.x), r.cos)) << "cos(" << hex(r.x) << ")";
        EXPECT_TRUE(same(kelvo::cr::tan(r.x), r.tan)) << "tan(" << hex(r.x) << ")";
        double s, c;
        kelvo::cr::sincos(r.x, &s, &c);
        EXPECT_TRUE(same(s, r.sin) && same(c, r.cos)) << "sincos(" << hex(r.x) << ")";
    }
    // Where the tiny-argument shortcut ends, and the largest doubles: against
    // the reference.
    kelvo::test::Reference ref;
    for (double x : {0x1p-27, -0x1p-27, 0x1.0000000000001p-27, 0x1p-26, kMax, -kMax, 0x1p1023, 0x1p13,
                     0x1.fffffffffffffp12}) {
        EXPECT_TRUE(same(kelvo::cr::sin(x), ref.sin(x))) << "sin(" << hex(x) << ")";
        EXPECT_TRUE(same(kelvo::cr::cos(x), ref.cos(x))) << "cos(" << hex(x) << ")";
        EXPECT_TRUE(same(kelvo::cr::tan(x), ref.tan(x))) << "tan(" << hex(x) << ")";
    }
}

TEST(CrMathTrig, SpecialValuesOfAtan2) {
    struct Row {
        double y, x, want;
    };
    const Row rows[] = {
        // Signed zeros.
        {0.0, 0.0, 0.0},
        {-0.0, 0.0, -0.0},
        {0.0, -0.0, kPi},
        {-0.0, -0.0, -kPi},
        {0.0, 3.0, 0.0},
        {-0.0, 3.0, -0.0},
        {0.0, -3.0, kPi},
        {-0.0, -3.0, -kPi},
        {2.0, 0.0, kHalfPi},
        {2.0, -0.0, kHalfPi},
        {-2.0, 0.0, -kHalfPi},
        {-2.0, -0.0, -kHalfPi},
        // Infinities.
        {kInf, kInf, kQuarterPi},
        {-kInf, kInf, -kQuarterPi},
        {kInf, -kInf, kThreeQuarterPi},
        {-kInf, -kInf, -kThreeQuarterPi},
        {kInf, 5.0, kHalfPi},
        {-kInf, -5.0, -kHalfPi},
        {kInf, 0.0, kHalfPi},
        {5.0, kInf, 0.0},
        {-5.0, kInf, -0.0},
        {5.0, -kInf, kPi},
        {-5.0, -kInf, -kPi},
        {0.0, -kInf, kPi},
        // NaN in either place.
        {kNaN, 1.0, kNaN},
        {1.0, kNaN, kNaN},
        {kNaN, kInf, kNaN},
        {kInf, kNaN, kNaN},
        // Huge and tiny ratios, with no spurious overflow or underflow.
        {kMax, kMinSub, kHalfPi},
        {-kMax, -kMinSub, -kHalfPi},
        {kMinSub, kMax, 0.0},
        {-kMinSub, kMax, -0.0},
        {kMinSub, -kMax, kPi},
        {-kMinSub, -kMax, -kPi},
        {0x1p-1000, 0x1p30, 0x1p-1030},
        // y/x exactly halfway between two subnormals: atan(y/x) lies just
        // below, so it rounds toward zero (not to even).
        {0x3p-1074, 2.0, 0x1p-1074},
        {-0x3p-1074, 2.0, -0x1p-1074},
        {0x1p-1074, 2.0, 0.0},
        {0x7p-1074, 2.0, 0x3p-1074},
        {kMax, kMax, kQuarterPi},
        {-kMax, -kMax, -kThreeQuarterPi},
        {kMinSub, kMinSub, kQuarterPi},
    };
    kelvo::test::Reference ref;
    for (const Row& r : rows) {
        const double got = kelvo::cr::atan2(r.y, r.x);
        EXPECT_TRUE(same(got, r.want)) << "atan2(" << hex(r.y) << ", " << hex(r.x) << ") = " << hex(got)
                                       << ", want " << hex(r.want);
        // The table itself agrees with the reference.
        EXPECT_TRUE(same(ref.atan2(r.y, r.x), r.want)) << "row atan2(" << hex(r.y) << ", " << hex(r.x) << ")";
    }
}

// Arguments whose exact value lies close to a midpoint between two doubles,
// found by bench/crmath_trig_hard_cases.cpp (MPFR over a few million random
// arguments per domain): the fast evaluation cannot decide them, so they
// exercise the accurate step.
TEST(CrMathTrig, HardToRoundArguments) {
    struct Row {
        const char* f;
        double x;
    };
    const Row rows[] = {
        {"sin", -0x1.b5a10f4298dd5p+2},  // 2^-20.1 ulp from a midpoint
        {"sin", 0x1.193870da8974fp+2},  // 2^-20.1 ulp from a midpoint
        {"sin", -0x1.28f81f6329ee4p+2},  // 2^-18.7 ulp from a midpoint
        {"sin", 0x1.0aef8593a9dc6p+1},  // 2^-18.7 ulp from a midpoint
        {"cos", -0x1.8e45f550c894dp+2},  // 2^-21.0 ulp from a midpoint
        {"cos", -0x1.e0a15cd9ab6bp+1},  // 2^-20.8 ulp from a midpoint
        {"cos", 0x1.4f87cc540e964p+2},  // 2^-20.5 ulp from a midpoint
        {"cos", 0x1.bbc62b2c51dbep+1},  // 2^-20.3 ulp from a midpoint
        {"sin", -0x1.dc5a77061121p+230},  // 2^-23.7 ulp from a midpoint
        {"sin", -0x1.5075afe889a89p+897},  // 2^-20.5 ulp from a midpoint
        {"sin", -0x1.5b5e6cfa339f6p+853},  // 2^-20.1 ulp from a midpoint
        {"sin", 0x1.a23e9580c24c3p+776},  // 2^-20.0 ulp from a midpoint
        {"cos", 0x1.3440508308a9ep+290},  // 2^-29.1 ulp from a midpoint
        {"cos", -0x1.a70d781399c22p+740},  // 2^-26.9 ulp from a midpoint
        {"cos", -0x1.6bee095964c7cp+995},  // 2^-22.5 ulp from a midpoint
        {"cos", -0x1.bcb0a0e8eadcap+889},  // 2^-21.3 ulp from a midpoint
        {"cos", 0x1.8ada192af0edfp+1},  // 2^-26.0 ulp from a midpoint
        {"cos", 0x1.8002213553aa8p+1},  // 2^-23.7 ulp from a midpoint
        {"cos", 0x1.cea0842912311p-2},  // 2^-22.2 ulp from a midpoint
        {"cos", 0x1.5c08287f0e124p+2},  // 2^-21.4 ulp from a midpoint
        {"tan", -0x1.f81e7b9517bfap-1},  // 2^-23.3 ulp from a midpoint
        {"tan", 0x1.50d365e1ae261p-1},  // 2^-22.7 ulp from a midpoint
        {"tan", -0x1.183513be2a296p+0},  // 2^-20.0 ulp from a midpoint
        {"tan", -0x1.5881c4e499b05p+0},  // 2^-19.7 ulp from a midpoint
        {"tan", -0x1.7223823fa309cp+972},  // 2^-22.9 ulp from a midpoint
        {"tan", -0x1.a2b50ad3b97c4p+500},  // 2^-20.4 ulp from a midpoint
        {"tan", 0x1.a19481633dda4p+642},  // 2^-20.3 ulp from a midpoint
        {"tan", 0x1.bc7217d3f6f94p+498},  // 2^-19.8 ulp from a midpoint
    };
    kelvo::test::Reference ref;
    for (const Row& r : rows) {
        const std::string f = r.f;
        double got, want;
        if (f == "sin") {
            got = kelvo::cr::sin(r.x), want = ref.sin(r.x);
        } else if (f == "cos") {
            got = kelvo::cr::cos(r.x), want = ref.cos(r.x);
        } else {
            got = kelvo::cr::tan(r.x), want = ref.tan(r.x);
        }
        EXPECT_TRUE(same(got, want)) << f << "(" << hex(r.x) << ") = " << hex(got) << ", want " << hex(want);
        if (f != "tan") {
            double s, c;
            kelvo::cr::sincos(r.x, &s, &c);
            EXPECT_TRUE(same(s, ref.sin(r.x)) && same(c, ref.cos(r.x))) << "sincos(" << hex(r.x) << ")";
        }
    }
    struct Pair {
        double y, x;
    };
    const Pair pairs[] = {
        {-0x1.db7a128b08422p+9, -0x1.f3e167a73156p+9},  // 2^-20.9 ulp from a midpoint
        {-0x1.fb460eda5d1f1p+8, 0x1.a0f3e50053e36p+8},  // 2^-20.6 ulp from a midpoint
        {0x1.a12e05172f883p+7, -0x1.ed4cd9677c0b7p+8},  // 2^-20.2 ulp from a midpoint
        {-0x1.d11545a10dc21p+8, -0x1.26a1c41da4057p+9},  // 2^-20.0 ulp from a midpoint
        {0x1.c93f3ce20950ep+842, 0x1.1140aa9a246b8p+882},  // 2^-25.0 ulp from a midpoint
        {0x1.fb5d47b559b98p+353, -0x1.f328b6c93aad2p+344},  // 2^-23.2 ulp from a midpoint
        {0x1.aec7b869178b6p+41, 0x1.0c910e5262e9cp+798},  // 2^-19.7 ulp from a midpoint
        {0x1.1fcbb519e9808p+228, 0x1.38495b5ddf08ap+732},  // 2^-19.1 ulp from a midpoint
    };
    for (const Pair& p : pairs) {
        for (double sy : {1.0, -1.0}) {
            for (double sx : {1.0, -1.0}) {
                // The octants' results differ (pi - t, pi/2 + t, ...), so each
                // is its own case.
                const double y = sy * p.y, x = sx * p.x;
                EXPECT_TRUE(same(kelvo::cr::atan2(y, x), ref.atan2(y, x)))
                    << "atan2(" << hex(y) << ", " << hex(x) << ")";
                EXPECT_TRUE(same(kelvo::cr::atan2(x, y), ref.atan2(x, y)))
                    << "atan2(" << hex(x) << ", " << hex(y) << ")";
            }
        }
    }
}

// The doubles closest to multiples of pi/2 (bench/crmath_trig_reduction_cases.py),
// where the reduction cancels the most and sin, cos or tan is tiny or huge;
// with both signs, and the neighbours that sit on either side of the
// multiple.
TEST(CrMathTrig, ClosestToMultiplesOfHalfPi) {
    const double rows[] = {
        0x1.6ac5b262ca1ffp+849,  // 2^-60.9 from a multiple of pi/2
        0x1.6c6cbc45dc8dep+5,  // 2^-60.5 from a multiple of pi/2
        0x1.6ac5b262ca1ffp+850,  // 2^-59.9 from a multiple of pi/2
        0x1.6c6cbc45dc8dep+6,  // 2^-59.5 from a multiple of pi/2
        0x1.b951f1572eba5p+23,  // 2^-59.0 from a multiple of pi/2
        0x1.504cac51f1eafp+131,  // 2^-58.9 from a multiple of pi/2
        0x1.6ac5b262ca1ffp+851,  // 2^-58.9 from a multiple of pi/2
        0x1.e009c53148be1p+991,  // 2^-58.8 from a multiple of pi/2
        0x1.6c6cbc45dc8dep+7,  // 2^-58.5 from a multiple of pi/2
        0x1.4c96c11134d36p+577,  // 2^-58.5 from a multiple of pi/2
        0x1.6c6cbc45dc8dep+8,  // 2^-57.5 from a multiple of pi/2
        0x1.6c6cbc45dc8dep+9,  // 2^-56.5 from a multiple of pi/2
    };
    kelvo::test::Reference ref;
    for (double x0 : rows) {
        for (double x : {x0, -x0, std::nextafter(x0, 0.0), std::nextafter(x0, kInf)}) {
            EXPECT_TRUE(same(kelvo::cr::sin(x), ref.sin(x))) << "sin(" << hex(x) << ")";
            EXPECT_TRUE(same(kelvo::cr::cos(x), ref.cos(x))) << "cos(" << hex(x) << ")";
            EXPECT_TRUE(same(kelvo::cr::tan(x), ref.tan(x))) << "tan(" << hex(x) << ")";
        }
    }
}

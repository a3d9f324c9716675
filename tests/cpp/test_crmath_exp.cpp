// exp, log, pow, powf, cbrt and hypot of crmath.h against MPFR: every result
// must be the exact value rounded to nearest, ties to even, in the result's
// format (subnormals included), on random arguments over the call sites'
// domains and over the whole range, on hard-to-round arguments found by
// bench/crmath_hard_cases.cpp, and on the special values of C99 Annex F.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "math/crmath.h"
#include "mpfr_reference.h"

namespace cr = kelvo::cr;

namespace {

constexpr long kRandomCount = kelvo::test::kSanitized ? 1200000 / 20 : 1200000;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();

using kelvo::test::Fn;
using kelvo::test::Reference;

double evaluate(Fn fn, double x, double y) {
    switch (fn) {
        case Fn::Exp: return cr::exp(x);
        case Fn::Log: return cr::log(x);
        case Fn::Pow: return cr::pow(x, y);
        case Fn::Powf: return cr::powf(static_cast<float>(x), static_cast<float>(y));
        case Fn::Cbrt: return cr::cbrt(x);
        case Fn::Hypot: return cr::hypot(x, y);
        default: break;
    }
    return kNaN;
}

// Same bits, or both NaN.
bool same(double a, double b) {
    if (a != a || b != b) return a != a && b != b;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string show(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// Checks fn on `count` arguments drawn by gen(i, &x, &y); reports the first
// few mismatches.
template <class Gen>
void check_random(Fn fn, long count, Gen gen) {
    Reference ref;
    long bad = 0;
    std::ostringstream first;
    for (long i = 0; i < count; ++i) {
        double x = 0.0, y = 0.0;
        gen(i, &x, &y);
        const double got = evaluate(fn, x, y), want = ref(fn, x, y);
        if (!same(got, want) && bad++ < 5)
            first << "  (" << show(x) << ", " << show(y) << "): " << show(got) << ", exact " << show(want) << "\n";
    }
    EXPECT_EQ(bad, 0) << "of " << count << " arguments, first:\n" << first.str();
}

double from_bits(uint64_t b) { return std::bit_cast<double>(b); }
float from_bits32(uint32_t b) { return std::bit_cast<float>(b); }

// A finite double with a uniformly drawn exponent field in [lo, hi] (biased),
// random significand and sign.
double any_double(std::mt19937_64& g, int lo, int hi, bool positive) {
    const uint64_t e = static_cast<uint64_t>(lo) + g() % static_cast<uint64_t>(hi - lo + 1);
    uint64_t b = (e << 52) | (g() & ((uint64_t{1} << 52) - 1));
    if (!positive && (g() & 1)) b |= uint64_t{1} << 63;
    return from_bits(b);
}

struct Row {
    double x, y, want;
};

void check_rows(Fn fn, const Row* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Row& r = rows[i];
        const double got = evaluate(fn, r.x, r.y);
        EXPECT_TRUE(same(got, r.want)) << "(" << show(r.x) << ", " << show(r.y) << "): " << show(got) << ", expected "
                                       << show(r.want);
    }
}

// Hard cases carry only arguments: the expectation is the reference.
struct Arg {
    double x, y;
};

void check_args(Fn fn, const Arg* args, size_t n) {
    Reference ref;
    for (size_t i = 0; i < n; ++i) {
        const double got = evaluate(fn, args[i].x, args[i].y), want = ref(fn, args[i].x, args[i].y);
        EXPECT_TRUE(same(got, want)) << "(" << show(args[i].x) << ", " << show(args[i].y) << "): " << show(got)
                                     << ", exact " << show(want);
    }
}

}  // namespace

// ---- random arguments --------------------------------------------------

TEST(CrMathExp, RandomArgumentsExp) {
    std::mt19937_64 g(101);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    check_random(Fn::Exp, kRandomCount, [&](long i, double* x, double*) {
        switch (i % 4) {
            case 0: {  // blur kernel: exp(q * q * -0.5)
                const double q = (i % 8 == 0 ? 300.0 : 40.0) * u(g);
                *x = q * q * -0.5;
                break;
            }
            case 1: *x = 6.0 * u(g) - 3.0; break;  // exp of a log-ratio
            case 2: *x = any_double(g, 0, 1033, false); break;  // whole range, |x| < 2^11
            default: *x = 1456.0 * u(g) - 746.0; break;        // overflow to underflow
        }
    });
}

TEST(CrMathExp, RandomArgumentsLog) {
    std::mt19937_64 g(102);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    check_random(Fn::Log, kRandomCount, [&](long i, double* x, double*) {
        switch (i % 4) {
            case 0: *x = 1.0 - u(g); break;             // log(p), log(1 - u1): (0, 1]
            case 1: *x = 0.05 + 20.0 * u(g); break;     // aspect-ratio bounds
            case 2: *x = any_double(g, 0, 2046, true); break;  // whole range, subnormals too
            default: *x = 1.0 + (u(g) - 0.5) * std::ldexp(1.0, -static_cast<int>(g() % 50)); break;  // near 1
        }
    });
}

TEST(CrMathExp, RandomArgumentsPow) {
    std::mt19937_64 g(103);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    check_random(Fn::Pow, kRandomCount, [&](long i, double* x, double* y) {
        switch (i % 6) {
            case 0: *x = 1.1 * u(g); *y = 1 / 2.4; break;  // sRGB encoding in the contrast tables
            case 1: *x = 1.1 * u(g); *y = 2.4; break;      // and its decoding
            case 2: *x = static_cast<double>(g() % 256) * (1.0 / 255.0); *y = 0.5 + 1.5 * u(g); break;  // gamma table
            case 3:  // whole range: uniform exponents, |y| of every size up to 2^12
                *x = any_double(g, 0, 2046, true);
                *y = any_double(g, 1023 - 40, 1023 + 11, false);
                break;
            case 4:  // x near 1, large y
                *x = 1.0 + (u(g) - 0.5) * std::ldexp(1.0, -static_cast<int>(g() % 52));
                *y = (u(g) - 0.5) * std::ldexp(1.0, static_cast<int>(g() % 60));
                break;
            default:  // negative x, integer y
                *x = -any_double(g, 1023 - 30, 1023 + 30, true);
                *y = static_cast<double>(static_cast<int>(g() % 81) - 40);
                break;
        }
    });
}

TEST(CrMathExp, RandomArgumentsPowf) {
    std::mt19937_64 g(104);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    check_random(Fn::Powf, kRandomCount, [&](long i, double* x, double* y) {
        switch (i % 4) {
            case 0:  // RandomGamma on float32 images
                *x = static_cast<float>(u(g));
                *y = static_cast<float>(0.5 + 1.5 * u(g));
                break;
            case 1:  // whole range
                *x = from_bits32(static_cast<uint32_t>(g() >> 33));
                *y = static_cast<float>(any_double(g, 1023 - 24, 1023 + 8, false));
                break;
            case 2:  // x near 1, large y
                *x = static_cast<float>(1.0 + (u(g) - 0.5) * std::ldexp(1.0, -static_cast<int>(g() % 24)));
                *y = static_cast<float>((u(g) - 0.5) * std::ldexp(1.0, static_cast<int>(g() % 32)));
                break;
            default:  // negative x, integer y
                *x = -static_cast<float>(any_double(g, 1023 - 20, 1023 + 20, true));
                *y = static_cast<double>(static_cast<int>(g() % 41) - 20);
                break;
        }
    });
}

TEST(CrMathExp, RandomArgumentsCbrt) {
    std::mt19937_64 g(105);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    check_random(Fn::Cbrt, kRandomCount, [&](long i, double* x, double*) {
        if (i % 2 == 0) *x = 0.008856 + (1.1 - 0.008856) * u(g);  // the Lab conversion of the contrast tables
        else *x = any_double(g, 0, 2046, false);                   // whole range
    });
}

TEST(CrMathExp, RandomArgumentsHypot) {
    std::mt19937_64 g(106);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    check_random(Fn::Hypot, kRandomCount, [&](long i, double* x, double* y) {
        switch (i % 4) {
            case 0: *x = (u(g) - 0.5) * 2e4; *y = (u(g) - 0.5) * 2e4; break;  // distances, matrix entries
            case 1: *x = any_double(g, 0, 2046, false); *y = any_double(g, 0, 2046, false); break;
            case 2:  // exponents up to 70 apart
                *x = any_double(g, 1023 - 10, 1023 + 10, false);
                *y = *x * std::ldexp(u(g), -static_cast<int>(g() % 70));
                break;
            default: *x = any_double(g, 0, 0, false); *y = any_double(g, 0, 2, false); break;  // subnormal
        }
    });
}

// ---- special values and exact cases --------------------------------------

TEST(CrMathExp, SpecialValuesExpLog) {
    const Row exp_rows[] = {
        {kNaN, 0, kNaN},
        {kInf, 0, kInf},
        {-kInf, 0, 0.0},
        {0.0, 0, 1.0},
        {-0.0, 0, 1.0},
        {0x1.62e42fefa39efp+9, 0, 0x1.fffffffffff2ap+1023},  // largest x with a finite result
        {0x1.62e42fefa39fp+9, 0, kInf},                      // the next one overflows
        {-0x1.74910d52d3051p+9, 0, 0x1p-1074},               // least subnormal
        {-0x1.74910d52d3052p+9, 0, 0.0},                     // below half of it
        {1e-300, 0, 1.0},
        {-1e-300, 0, 1.0},
    };
    check_rows(Fn::Exp, exp_rows, std::size(exp_rows));
    const Row log_rows[] = {
        {kNaN, 0, kNaN},
        {-1.0, 0, kNaN},
        {-kInf, 0, kNaN},
        {0.0, 0, -kInf},
        {-0.0, 0, -kInf},
        {kInf, 0, kInf},
        {1.0, 0, 0.0},  // +0
        {0x1p-1074, 0, -0x1.74385446d71c3p+9},
        {0x1.fffffffffffffp+1023, 0, 0x1.62e42fefa39efp+9},
        {0x1.0000000000001p0, 0, 0x1.fffffffffffffp-53},
        {0x1.fffffffffffffp-1, 0, -0x1.0000000000000p-53},
    };
    check_rows(Fn::Log, log_rows, std::size(log_rows));
}

TEST(CrMathExp, SpecialValuesPow) {
    const Row rows[] = {
        {kNaN, 0.0, 1.0},  // pow(x, +-0) = 1 for any x
        {kNaN, -0.0, 1.0},
        {1.0, kNaN, 1.0},  // pow(1, y) = 1 for any y
        {1.0, -kInf, 1.0},
        {-1.0, kInf, 1.0},  // pow(-1, +-inf) = 1
        {-1.0, -kInf, 1.0},
        {kNaN, 1.0, kNaN},
        {2.0, kNaN, kNaN},
        {-1.0, kNaN, kNaN},
        {0.0, -3.0, kInf},  // odd negative y: signed infinity
        {-0.0, -3.0, -kInf},
        {-0.0, -2.0, kInf},
        {-0.0, -0.5, kInf},
        {-0.0, -kInf, kInf},
        {-0.0, 3.0, -0.0},  // odd positive y keeps the sign
        {-0.0, 2.0, 0.0},
        {-0.0, 0.5, 0.0},
        {0.5, kInf, 0.0},
        {0.5, -kInf, kInf},
        {-2.0, kInf, kInf},
        {-2.0, -kInf, 0.0},
        {-kInf, -3.0, -0.0},
        {-kInf, -2.0, 0.0},
        {-kInf, 3.0, -kInf},
        {-kInf, 2.5, kInf},
        {kInf, -1.0, 0.0},
        {kInf, 0.5, kInf},
        {-8.0, 1 / 3., kNaN},  // negative x, non-integer y
        {-2.0, 0.5, kNaN},
        {-2.0, 3.0, -8.0},  // odd integer y with negative x
        {-2.0, 4.0, 16.0},
        {-1.0, 0x1p60, 1.0},  // huge y is even
        {4.0, 0.5, 2.0},      // exact cases
        {9.0, 1.5, 27.0},
        {16.0, 0.25, 2.0},
        {0x1p-1074, 0.5, 0x1p-537},
        {3.0, 33.0, 5559060566555523.0},
        {2.0, -1074.0, 0x1p-1074},  // least subnormal
        {2.0, -1075.0, 0.0},        // half of it: the tie goes to even (zero)
        {0x1.8p-538, 2.0, 0x1p-1074},
        {2.0, 1023.0, 0x1p1023},
        {2.0, 1024.0, kInf},
        {10.0, 400.0, kInf},
        {10.0, -400.0, 0.0},
        {-10.0, -401.0, -0.0},
        {94906267.0, 2.0, 0x1.0000007c84becp+53},  // a 54-bit odd square: a tie, to even
        {3.0, 34.0, 0x1.d9fe779881944p+53},         // 3^34 has 54 bits: a tie, to even
        {134217729.0, 2.0, 0x1.0000004p+54},        // 55 bits: a quarter from a double, not a tie
        {0x1.0000008p0, 2.0, 0x1.0000010000004p0},  // exact
    };
    check_rows(Fn::Pow, rows, std::size(rows));
}

TEST(CrMathExp, SpecialValuesPowf) {
    const Row rows[] = {
        {kNaNF, 0.0, 1.0},
        {1.0, kNaNF, 1.0},
        {-1.0, kInfF, 1.0},
        {kNaNF, 2.0, kNaNF},
        {-0.0, -3.0, -kInfF},
        {-0.0, 3.0, -0.0},
        {0.0, -0.5, kInfF},
        {-8.0, 1 / 3.f, kNaNF},
        {-2.0, 3.0, -8.0},
        {4.0, 0.5, 2.0},
        {27.0, 1 / 3.f, 0x1.8p1},  // 1/3.f is not a third: MPFR gives 3 after rounding
        {2.0, -149.0, 0x1p-149},   // least subnormal float
        {2.0, -150.0, 0.0},        // its half: the tie goes to zero
        {0x1.8p-75, 2.0, 0x1p-149},
        {2.0, 127.0, 0x1p127},
        {2.0, 128.0, kInfF},
        {4097.0, 2.0, 16785408.0},  // 25-bit odd square: a tie, to even
        {257.0, 3.0, 16974592.0},   // 25-bit odd cube: a tie, to even
        {4095.0, 2.0, 16769025.0},  // 24 bits: exact
        {0.25, 0.5, 0.5},
        {0x1p-126, 0.5, 0x1p-63},
    };
    check_rows(Fn::Powf, rows, std::size(rows));
}

TEST(CrMathExp, SpecialValuesCbrtHypot) {
    const Row cbrt_rows[] = {
        {0.0, 0, 0.0},       {-0.0, 0, -0.0},    {kInf, 0, kInf},     {-kInf, 0, -kInf},
        {kNaN, 0, kNaN},     {27.0, 0, 3.0},     {-8.0, 0, -2.0},     {0x1p-1074, 0, 0x1p-358},
        {1.0, 0, 1.0},       {0x1p-3, 0, 0.5},   {0x1p300, 0, 0x1p100},
        {12812904.0, 0, 234.0},  // 234^3
    };
    check_rows(Fn::Cbrt, cbrt_rows, std::size(cbrt_rows));
    const Row hypot_rows[] = {
        {kInf, kNaN, kInf},  // infinity wins over NaN
        {kNaN, -kInf, kInf},
        {kNaN, 1.0, kNaN},
        {3.0, 4.0, 5.0},
        {-3.0, -4.0, 5.0},
        {-0.0, 0.0, 0.0},
        {0.0, -2.5, 2.5},
        {0x1.fffffffffffffp+1023, 0x1.fffffffffffffp+1023, kInf},
        {1e308, 1e308, 0x1.92c80954c51f5p+1023},  // no spurious overflow
        {3e-320, 4e-320, 5e-320},                 // no spurious underflow
        {0x1p-1074, 0x1p-1074, 0x1p-1074},        // sqrt(2) units round to 1
        {0x1p-1000, 0x1p-1000, 0x1.6a09e667f3bcdp-1000},
        {1.0, 0x1p-60, 1.0},  // far apart: the larger one
    };
    check_rows(Fn::Hypot, hypot_rows, std::size(hypot_rows));
}

// ---- hard-to-round arguments ---------------------------------------------
// Found by bench/crmath_hard_cases.cpp: the exact values lie within the given
// fraction of an ulp from a midpoint, far inside the fast paths' error bounds,
// so these take the accurate steps.

TEST(CrMathExp, HardCasesExpLog) {
    // Distance of the exact value from a midpoint, in ulps. The first ones
    // are the family x = odd * 2^-53 (and -odd * 2^-54), where 1 + x is itself
    // a midpoint.
    const Arg exp_args[] = {
        {-0x1p-54, 0},  // 1.39e-17
        {0x1p-53, 0},  // 2.78e-17
        {-0x1.8p-53, 0},  // 1.25e-16
        {0x1.8p-52, 0},  // 2.5e-16
        {-0x1.4p-52, 0},  // 3.47e-16
        {-0x1.cp-52, 0},  // 6.8e-16
        {0x1.4p-51, 0},  // 6.94e-16
        {-0x1.2p-51, 0},  // 1.12e-15
        {0x1.cp-51, 0},  // 1.36e-15
        {-0x1.6p-51, 0},  // 1.68e-15
        {0x1.2p-50, 0},  // 2.25e-15
        {0x1.6p-50, 0},  // 3.36e-15
        {0x1.0aa460997520cp+1, 0},  // 1.19e-07
        {0x1.ae136b2c66177p+6, 0},  // 7.28e-07
        {0x1.44eef96bfbbbcp-1, 0},  // 1.07e-06
        {-0x1.c9a405157f9dp+8, 0},  // 1.13e-06
    };
    check_args(Fn::Exp, exp_args, std::size(exp_args));
    const Arg log_args[] = {
        {0x1.8498b7cad2ae9p-832, 0},  // 1.8e-07
        {0x1.046c6635b9f69p+3, 0},  // 3.01e-07
        {0x1.9134f0ceeef37p-2, 0},  // 5.88e-07
        {0x1.d0eef3a29ea1ep-434, 0},  // 6.58e-07
        {0x1.d919ec425cce7p-1, 0},  // 7.22e-07
        {0x1.335a37897abe7p+3, 0},  // 7.66e-07
        {0x1.5af41b50567f8p+4, 0},  // 9.1e-07
        {0x1.121271b002b72p-1, 0},  // 9.55e-07
        {0x1.86692f3298889p+520, 0},  // 1.15e-06
        {0x1.a341124c78b34p-1, 0},  // 1.3e-06
        {0x1.2834ad0df9ca4p-3, 0},  // 1.45e-06
        {0x1.6ec55802a9b6dp+484, 0},  // 1.67e-06
        {0x1.2a111c42f5b1fp-5, 0},  // 1.82e-06
        {0x1.053aac13990e6p-226, 0},  // 1.96e-06
    };
    check_args(Fn::Log, log_args, std::size(log_args));
}

TEST(CrMathExp, HardCasesPow) {
    // y = 0x1.aaaaaaaaaaaabp-2 is 1/2.4 and 0x1.3333333333333p+1 is 2.4.
    const Arg args[] = {
        {0x1.8e969a061883ep-1, 0x1.aaaaaaaaaaaabp-2},  // 6.57e-08
        {0x1.8caf4416210ffp-1, 0x1.3333333333333p+1},  // 1.54e-07
        {0x1.48e0eab0985f7p-1, 0x1.91a9ae3600fdbp-1},  // 3.58e-07
        {0x1.c60f79a6e1cd1p+38, -0x1.1c4c6659667abp+3},  // 5.56e-07
        {0x1.8f3989150948fp-7, 0x1.aaaaaaaaaaaabp-2},  // 6.93e-07
        {0x1.43985adcfc3c9p-3, 0x1.3333333333333p+1},  // 9.47e-07
        {0x1.e0472733571e9p-2, 0x1.aaaaaaaaaaaabp-2},  // 9.72e-07
        {0x1.cc17146b4b871p-2, 0x1.3bfdf56d28d6ep-1},  // 1.02e-06
        {0x1.8d36a4f0857bep-2, 0x1.c245c3eabfeb9p+0},  // 1.05e-06
        {0x1.09f0f9d10cce1p+0, 0x1.aaaaaaaaaaaabp-2},  // 1.09e-06
        {0x1.7c226a94d5ffbp-1, 0x1.17cba28e382aep+0},  // 1.09e-06
        {0x1.444eed1a14e2dp+25, 0x1.11a82801b90dcp+3},  // 1.23e-06
        {0x1.f3a15f5b0576fp-1, 0x1.aaaaaaaaaaaabp-2},  // 1.28e-06
        {0x1.46b65f4245f9ap-1, 0x1.3d45157730d16p+0},  // 1.3e-06
        {0x1.ac08b310f10ebp-1, 0x1.3333333333333p+1},  // 1.45e-06
        {0x1.404289ae6b51ap-1, 0x1.aaaaaaaaaaaabp-2},  // 1.49e-06
    };
    check_args(Fn::Pow, args, std::size(args));
}

TEST(CrMathExp, HardCasesPowf) {
    const Arg args[] = {
        {0x1.33b1eep-77, -0x1.8944c6p+0},  // 8.97e-08
        {0x1.005228p-4, 0x1.63c814p+0},  // 6.16e-07
        {0x1.53c69p-2, 0x1.24a7e2p+0},  // 7.51e-07
        {0x1.4bd588p-1, 0x1.7ca186p+0},  // 1.18e-06
        {0x1.e923acp-4, -0x1.08f0cp+2},  // 1.18e-06
        {0x1.1581fcp-2, 0x1.066b76p+0},  // 1.19e-06
        {0x1.4e47f6p-1, 0x1.07e79ap-1},  // 1.39e-06
        {0x1.bf9344p-4, 0x1.ef4376p+0},  // 1.69e-06
        {0x1.5bb08p-3, 0x1.82bbdp+0},  // 2.08e-06
        {0x1.044354p-1, 0x1.fb67d2p-1},  // 2.16e-06
        {0x1.7cede2p-3, 0x1.477a98p+0},  // 2.48e-06
        {0x1.0a56b8p-1, 0x1.b1f8fp+0},  // 2.65e-06
        {0x1.d7ef96p+82, -0x1.57ef4p-2},  // 2.75e-06
        {0x1.0fce4ep-5, 0x1.56bcf4p+0},  // 2.85e-06
    };
    check_args(Fn::Powf, args, std::size(args));
}

TEST(CrMathExp, HardCasesCbrtHypot) {
    const Arg cbrt_args[] = {
        {0x1.3bca2ac740648p-52, 0},  // 4.67e-08
        {0x1.36898fc6bb072p-874, 0},  // 1.4e-07
        {0x1.c65a550ba3515p-332, 0},  // 2.46e-07
        {0x1.d71aea9593f5bp-821, 0},  // 4.46e-07
        {0x1.b0b61a1014bd2p-1, 0},  // 4.57e-07
        {0x1.f32ec83bb1e41p-3, 0},  // 6.09e-07
        {0x1.0c4e2861cee58p-367, 0},  // 6.54e-07
        {0x1.f5907b60a237ep-351, 0},  // 6.82e-07
        {0x1.86bda8fb5fe72p-157, 0},  // 7.49e-07
        {0x1.f5c0c0678fb9ep-5, 0},  // 7.82e-07
        {0x1.4350ae0cd1f2bp+967, 0},  // 7.94e-07
        {0x1.5a7bd798d1adep-202, 0},  // 8.95e-07
        {0x1.bcf4115ee6427p+103, 0},  // 1.07e-06
        {0x1.9d785607bd4e3p+417, 0},  // 1.08e-06
    };
    check_args(Fn::Cbrt, cbrt_args, std::size(cbrt_args));
    const Arg hypot_args[] = {
        // Exact ties: a = m^2 - n^2, b = 2mn, hypot = m^2 + n^2, a 54-bit odd
        // integer (m = 94906267, n = 94906266, 94906264, ...).
        {0x1.0f876cc8p+29, 0x1.ffffffe982108p+53},
        {0x1.c48c5fa8p+29, 0x1.ffffff347d1d2p+53},
        {0x1.3cc8a924p+30, 0x1.fffffe7f7829cp+53},
        {0x1.974b2254p+30, 0x1.fffffdca73366p+53},
        {0x1.5c9fa664f7c2ep+9, -0x1.575f8ae4a602cp+11},  // 2.11e-08
        {0x1.1c3fe796d3d49p+12, 0x1.62ee676acc7bfp+0},  // 1.69e-07
        {-0x1.060fad20ee04ap+12, -0x1.0579e35a25df4p+0},  // 1.94e-07
        {0x1.9ea08d4abfbdp+11, -0x1.c527178df9157p-2},  // 2.08e-07
        {-0x1.015fc04e4dae7p+13, -0x1.f1c9e5daabd4cp+1},  // 2.11e-07
        {-0x1.872aecd8de31bp+8, -0x1.683c4aeb84784p+11},  // 2.57e-07
        {0x1.9731e7d4e0ee3p+11, 0x1.55804b3a2b512p-1},  // 3.29e-07
        {0x1.fc20e3c509461p+11, -0x1.13d8b1ab106afp-3},  // 3.61e-07
        {0x1.05866377b20c8p+12, -0x1.f2d4de6d2f43ep+12},  // 4.59e-07
        {0x1.33e7f71a3b9a2p+13, 0x1.a8badc373fcaep+0},  // 5.69e-07
        {0x1.ebaf24d1d2a87p+11, -0x1.ee4ddc60558dap-2},  // 8.88e-07
        {0x1.2444b8e0b1d19p+12, 0x1.0af8fed32ac66p+13},  // 9.79e-07
        {-0x1.08fbdb9dad4cep+13, -0x1.f5e8b50af6a43p+1},  // 9.91e-07
        {0x1.264a9f477166bp+13, -0x1.60c75541a6d0bp-2},  // 1.08e-06
    };
    check_args(Fn::Hypot, hypot_args, std::size(hypot_args));
}

// powf_array gives powf's bits element by element, four at a time on the AVX2
// path (and the scalar path under KELVO_FORCE_SCALAR): inputs mixing the
// gamma domain with special and arbitrary floats, exponents finite and not,
// in place and not, and lengths that leave a tail.
TEST(CrMathExp, PowfArrayMatchesPowf) {
    std::mt19937_64 g(107);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, kInfF, -kInfF, kNaNF, 0x1p-149f, 0x1p-127f, 4097.0f};
    const float exponents[] = {1.7f, 0.5f, 2.0f, -1.5f, 1e10f, 3.0f, 0.0f, -0.0f, kInfF, kNaNF, 0x1p-30f};
    for (float y : exponents) {
        for (size_t n : {size_t{0}, size_t{3}, size_t{4}, size_t{1027}}) {
            std::vector<float> x(n);
            for (size_t i = 0; i < n; ++i) {
                if (i % 13 == 5) x[i] = specials[(i / 13) % std::size(specials)];
                else if (i % 7 == 3) x[i] = from_bits32(static_cast<uint32_t>(g() >> 32));
                else x[i] = static_cast<float>(u(g));
            }
            std::vector<float> out(n), in_place = x;
            cr::powf_array(x.data(), out.data(), n, y);
            cr::powf_array(in_place.data(), in_place.data(), n, y);
            for (size_t i = 0; i < n; ++i) {
                const float want = cr::powf(x[i], y);
                ASSERT_TRUE(same(out[i], want)) << "x = " << show(x[i]) << ", y = " << show(y) << ", n = " << n;
                ASSERT_TRUE(same(in_place[i], want)) << "in place: x = " << show(x[i]) << ", y = " << show(y);
            }
        }
    }
}

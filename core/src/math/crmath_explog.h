// Shared cores of the correctly rounded exp, log and pow (crmath_exp.cpp,
// crmath_pow.cpp): the fast double-double evaluations with their error
// bounds, the rounding test, and the accurate multi-precision steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/crmath_dd.h"
#include "math/crmath_exp_tables.h"
#include "math/crmath_mp.h"

namespace kelvo::cr::detail {

// The double nearest to hi + lo when the exact value v is known to lie within
// err of hi + lo: rounding is monotonic, so if both ends of the interval round
// to the same double, v rounds to it too. err must include a little margin
// for the two roundings of lo -+ err.
inline bool round_test(double hi, double lo, double err, double* out) {
    const double a = hi + (lo - err);
    const double b = hi + (lo + err);
    *out = a;
    return a == b;
}

// The double nearest to 2^e (hi + lo), hi in [0.99, 2.01), when the exact
// value lies within err of 2^e (hi + lo); false when undecided. Below 2^-1021
// the rounding grid is the multiples of 2^-1074: in those units the value is
// below 2^53 and is rounded to an integer, with the same test.
inline bool round_test_scaled(double hi, double lo, double err, int e, double* out) {
    if (e > -1022) {
        double v;
        if (!round_test(hi, lo, err, &v)) return false;
        *out = e <= 1023 ? v * mp::pow2(e) : v * mp::pow2(1023) * 2.0;  // e <= 1024
        return true;
    }
    const dd::DD v = dd::fast_two_sum(hi, lo);  // |lo| now below half an ulp of hi
    const double sc = mp::pow2(e + 1074);      // e + 1074 in [-3, 52]
    const double uh = v.hi * sc, ul = v.lo * sc, tol = err * sc + 0x1p-50;
    const double n = uh >= 0x1p52 ? uh : (uh + 0x1p52) - 0x1p52;  // nearest integer
    const double f = (uh - n) + ul;                                // uh - n is exact
    double q;
    if (f > 0.5 + tol) q = n + 1.0;
    else if (f < -0.5 - tol) q = n - 1.0;
    else if (f < 0.5 - tol && f > -0.5 + tol) q = n;
    else return false;
    *out = q * 0x1p-537 * 0x1p-537;  // exact: q < 2^53
    return true;
}

// exp(zh + zl) = 2^e * (hi + lo) with |hi + lo - exp(...) / 2^e| < 2^-69 hi (2^-70.6 measured),
// for |zh| < 746 and |zl| < 2^-40. hi lies in [0.99, 2.01).
struct ExpParts {
    double hi, lo;
    int e;
};
ExpParts exp_parts(double zh, double zl);

// log(x) = hi + lo with relative error below 2^-68 (2^-70.5 measured), for x > 0 normal with
// bits ix, times 2^extra_e (so a subnormal x is passed scaled by 2^54 with
// extra_e = -54). hi + lo is not renormalized: lo may reach 2^-11 hi.
dd::DD log_parts(uint64_t ix, int extra_e);

// 256-bit evaluations: relative error below about 2^-230 (exp) and absolute
// error below about 2^-225 (log, given a start within 2^-40 relative).
mp::Float mp_exp(const mp::Float& x);
mp::Float mp_log(double x, double start);

// First evaluations, cheaper, in the same forms as exp_parts and log_parts:
// relative error below 2^-59.5 (exp) and 2^-60 (log); 2^-61 and 2^-61.5
// measured. About one argument in 60 fails the rounding test after them and
// takes the second ones.
inline ExpParts exp_fast(double zh, double zl) {
    // As exp_parts, with r = r1 + rc (r1 exact, rc tiny) summed once, into
    // p: the roundings of p, th * p and tl + th p (2^-62.5 each) dominate;
    // the truncation of the degree-5 polynomial is 2^-66.5.
    constexpr double kShift = 0x1.8p52;
    const double t = zh * tables::kInvLn2N + kShift;
    const int64_t k = static_cast<int64_t>(bits_of(t) - bits_of(kShift));
    const double kd = t - kShift;
    const double r1 = zh - kd * tables::kLn2N1;
    const double rc = zl - kd * tables::kLn2N2;
    const double r = r1 + rc;
    const double r2 = r * r;
    const double p =
        r1 + (rc + r2 * ((0.5 + r * 0x1.5555555555555p-3) + r2 * (0x1.5555555555555p-5 + r * 0x1.1111111111111p-7)));
    const double th = tables::kExp2N[k & 255][0], tl = tables::kExp2N[k & 255][1];
    return {th, tl + th * p, static_cast<int>(k >> 8)};
}

inline dd::DD log_fast(uint64_t ix, int extra_e) {
    // As log_parts, with the polynomial of log1p(r) - r in double: its three
    // roundings, 2^-52.4 r^2, are the largest error: 2^-61.4 of the result
    // on the interval around 1 (r in [-2^-10, 2^-9)), less elsewhere.
    const uint64_t tmp = ix - tables::kLogOff;
    const int i = static_cast<int>((tmp >> 44) & 255);
    const double ed = static_cast<double>(static_cast<int>(static_cast<int64_t>(tmp) >> 52) + extra_e);
    const double z = double_of(ix - (tmp & (uint64_t{0xfff} << 52)));
    const double c = tables::kLogC[i][0];
    const dd::DD zs = dd::split(z);
    const dd::DD r = dd::two_sum(zs.hi * c - 1.0, zs.lo * c);
    const double rh = r.hi, rl = r.lo;
    const double t = ed * tables::kLn2Hi + tables::kLogC[i][1];  // exact: multiples of 2^-42 below 2^11
    const dd::DD h = dd::two_sum(t, rh);
    const double r2 = rh * rh;
    // log1p(r) - r = r^2 (-1/2 + r/3 - r^2/4 + ... - r^6/8), truncated below 2^-67 r.
    const double p =
        r2 * ((-0.5 + rh * 0x1.5555555555555p-2) +
              r2 * ((-0.25 + rh * 0x1.999999999999ap-3) +
                    r2 * ((-0x1.5555555555555p-3 + rh * 0x1.2492492492492p-3) + r2 * -0.125)));
    const double lo = (ed * tables::kLn2Lo + tables::kLogC[i][2]) + ((h.lo + (rl - rh * rl)) + p);
    return {h.hi, lo};
}

// powf's polynomials (crmath_pow.cpp, and its AVX2 build in crmath_powf_avx2.cpp).
// log2(1 + r) = r (K1 + r (K2 + ...)), Kn = (-1)^(n+1) / (n ln 2), |r| < 2^-8.
inline constexpr double kPowfLog2K[6] = {0x1.71547652b82fep0,  -0x1.71547652b82fep-1, 0x1.ec709dc3a03fdp-2,
                                         -0x1.71547652b82fep-2, 0x1.2776c50ef9bfep-2,  -0x1.ec709dc3a03fdp-3};
// 2^f - 1 = f (C1 + f (C2 + ...)), Cn = ln2^n / n!, |f| <= 1/512: the
// truncation is below 2^-54.
inline constexpr double kPowfExp2C[4] = {0x1.62e42fefa39efp-1, 0x1.ebfbdff82c58fp-3, 0x1.c6b08d704a0cp-5,
                                         0x1.3b2ab6fba4e77p-7};
// The code works with 256 log2(x) and u = 256 f, so that k and u come without
// a scaling on the way: 256 K and C / 256^n below are the same roundings
// scaled by powers of two, and give the same bits as the unscaled form.
inline constexpr double kPowfLog2K256[6] = {256 * kPowfLog2K[0], 256 * kPowfLog2K[1], 256 * kPowfLog2K[2],
                                            256 * kPowfLog2K[3], 256 * kPowfLog2K[4], 256 * kPowfLog2K[5]};
inline constexpr double kPowfExp2U[4] = {kPowfExp2C[0] * 0x1p-8, kPowfExp2C[1] * 0x1p-16, kPowfExp2C[2] * 0x1p-24,
                                         kPowfExp2C[3] * 0x1p-32};

// powf_array's AVX2 body (crmath_powf_avx2.cpp): handles the first n - n % 4
// elements and returns how many it handled. y is finite and nonzero.
size_t powf_array_avx2(const float* x, float* out, size_t n, float y);

inline constexpr int kDoublePrec = 53, kDoubleEmin = -1074, kDoubleEmax = 1024;
inline constexpr int kFloatPrec = 24, kFloatEmin = -149, kFloatEmax = 128;

}  // namespace kelvo::cr::detail

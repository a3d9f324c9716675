// Shared cores of the correctly rounded exp, log and pow (crmath_exp.cpp,
// crmath_pow.cpp): the fast double-double evaluations with their error
// bounds, the rounding test, and the accurate multi-precision steps.
#pragma once

#include <cstdint>
#include <cstring>

#include "crmath_dd.h"
#include "crmath_mp.h"

namespace kelvo::cr::detail {

inline uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

inline double double_of(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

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

// The same, cheaper, with relative error below 2^-59 (same form; log_fast
// as log_parts below). About one argument in 60 fails the rounding test
// after them and takes exp_parts / log_parts.
ExpParts exp_fast(double zh, double zl);
dd::DD log_fast(uint64_t ix, int extra_e);

// log(x) = hi + lo with relative error below 2^-68 (2^-70.5 measured), for x > 0 normal with
// bits ix, times 2^extra_e (so a subnormal x is passed scaled by 2^54 with
// extra_e = -54). hi + lo is not renormalized: lo may reach 2^-11 hi.
dd::DD log_parts(uint64_t ix, int extra_e);

// 256-bit evaluations: relative error below about 2^-230 (exp) and absolute
// error below about 2^-225 (log, given a start within 2^-40 relative).
mp::Float mp_exp(const mp::Float& x);
mp::Float mp_log(double x, double start);

inline constexpr int kDoublePrec = 53, kDoubleEmin = -1074, kDoubleEmax = 1024;
inline constexpr int kFloatPrec = 24, kFloatEmin = -149, kFloatEmax = 128;

}  // namespace kelvo::cr::detail

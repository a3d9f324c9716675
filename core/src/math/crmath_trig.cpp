// Correctly rounded sin, cos, sincos, tan and atan2 (crmath.h).
//
// Each function runs a fast evaluation in double-double arithmetic with a
// relative error near 2^-68, then a rounding test: if the result's
// two ends (value plus and minus the error bound) round to the same double,
// that double is the correctly rounded result. Otherwise (about one call in
// several thousand) an accurate step recomputes the value in 320-bit fixed
// point (crmath_fixed.h) with an error near 2^-300, far below the closest any
// double argument comes to a rounding boundary.
//
// sin, cos, tan: x = k * pi/512 + r with |r| <= pi/1024, then
//   sin(x) = sin(a) cos(r) + cos(a) sin(r),  a = k * pi/512,
// with sin(a) and cos(a) from a table of sin(j*pi/512), j = 0..256, in
// double-double, and short polynomials for sin(r) - r and cos(r) - 1. For
// |x| < 2^13 the reduction is Cody-Waite with pi/512 in three pieces; above,
// it is Payne-Hanek: the product of x's integer significand with the bits of
// 2/pi, exact in integer arithmetic, so no argument loses accuracy.
//
// atan2: both arguments scaled by a power of two, z = min/max <= 1 in
// double-double, atan(z) = atan(c) + atan((z - c) / (1 + z c)) with c = i/128
// from a table, then the octant: pi/2 - t, pi - t or pi/2 + t.
#include "math/crmath.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "math/crmath_dd.h"
#include "math/crmath_fixed.h"
#include "math/crmath_trig_tables.h"

namespace kelvo::cr {
namespace {

using dd::DD;
using mp::Fixed;
namespace tt = trig_tables;

// Relative error bounds of the fast evaluations (for sin and cos, relative to
// |A| + |B r| of eval_sin). The analysis at each step below gives about 2^-68
// for sin and cos (the rounding of r^2 in cos(r) - 1 dominates) and 2^-69
// for tan and atan2; the worst measured over 10^6 arguments of each against
// MPFR is 2^-68.2 (sin, cos), 2^-68.8 (atan2) and 2^-69.6 (tan). The bounds
// keep a margin of 8 or more, at the cost of one accurate step in about
// 2,500 calls.
constexpr double kErrSinCos = 0x1p-65;
constexpr double kErrAtan = 0x1p-65;
constexpr double kErrTan = 0x1p-65;
// The reduction's absolute error on r, both ways (Cody-Waite: below 2^-101;
// Payne-Hanek: below 2^-104 |r|).
constexpr double kErrReduce = 0x1p-100;

// 2^e for -1022 <= e <= 1023.
inline double pow2(int e) { return std::bit_cast<double>(std::uint64_t(e + 1023) << 52); }

inline double fabs_(double x) { return std::bit_cast<double>(bits_of(x) & ~(std::uint64_t{1} << 63)); }

// a where mask is 0, b where mask is all ones.
inline double select(double a, double b, std::uint64_t mask) {
    return std::bit_cast<double>((bits_of(a) & ~mask) | (bits_of(b) & mask));
}

// x with its sign flipped where mask is 2^63, unchanged where mask is 0.
inline double flip_sign(double x, std::uint64_t mask) { return std::bit_cast<double>(bits_of(x) ^ mask); }

// The correctly rounded value of hi + lo, if the error bound err leaves no
// doubt; returns false otherwise.
inline bool round_test(DD y, double err, double* out) {
    const double a = y.hi + (y.lo - err);
    const double b = y.hi + (y.lo + err);
    if (a != b) return false;
    *out = a;
    return true;
}

// ---------------------------------------------------------------------------
// Argument reduction.

// |x| * 2/pi mod 4 in fixed point, by Payne-Hanek: with x = m * 2^e, the
// product m * (a window of 2/pi's bits) is exact in integer arithmetic; words
// of 2/pi whose contribution is a multiple of 4 are skipped, and the window
// runs long enough that the bits beyond it change the result by less than
// 2^-330. Needs |x| >= 2^-80 (finite).
Fixed reduce_exact(double x) {
    const std::uint64_t u = bits_of(x);
    const std::uint64_t m = (u & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int e = static_cast<int>((u >> 52) & 0x7ff) - 1075;
    // Word t of 2/pi weighs 2^(-64 (t + 1)); with t < i0 its product with m
    // is a multiple of 2^66.
    const int i0 = e > 66 ? (e - 66) / 64 : 0;
    constexpr int kWords = 8;
    // prod = m * (kTwoOverPi[i0 .. i0 + kWords - 1] as one integer), little-endian.
    std::uint64_t prod[kWords + 1];
    std::uint64_t carry = 0;
    for (int j = 0; j < kWords; ++j) {
        const mp::u128 p = mp::u128(m) * tt::kTwoOverPi[i0 + kWords - 1 - j] + carry;
        prod[j] = static_cast<std::uint64_t>(p);
        carry = static_cast<std::uint64_t>(p >> 64);
    }
    prod[kWords] = carry;
    // |x| * 2/pi = prod * 2^s (plus under 2^(53 + s) <= 2^-330 from the rest).
    const int s = e - 64 * (i0 + kWords);
    const int shift = -(s + 320);  // bit of prod at 2^-320
    Fixed v;
    for (int i = 0; i < 6; ++i) v.w[i] = mp::bits_at(prod, kWords + 1, shift + 64 * i);
    v.w[5] &= 3;
    return v;
}

struct Reduced {
    std::int64_t k;  // x = k * pi/512 + r (only k mod 1024 matters)
    DD r;            // |r| <= pi/1024 (1 + 2^-31)
};

// Cody-Waite for |x| < 2^13, so |k| < 2^21 and k * kStep1, k * kStep2 are
// exact; x - k * kStep1 is exact as the two are within pi/512 of each other
// and share a binade or are small. The error is below 2^-102: k * kStep3
// rounded, and the 2^-124 tail of pi/512.
inline Reduced reduce_small(double x) {
    constexpr double kRound = 0x1.8p52;
    const double kd = (x * tt::kInvStep + kRound) - kRound;
    const double a = x - kd * tt::kStep1;
    const DD s = dd::two_sum(a, -(kd * tt::kStep2));
    const DD r = dd::two_sum(s.hi, s.lo - kd * tt::kStep3);
    return {static_cast<std::int64_t>(kd), r};
}

// Payne-Hanek for large |x|: the fraction of |x| * 512/pi, normalised and
// rounded to double-double, times pi/512 (relative error below 2^-104).
Reduced reduce_large(double x) {
    const Fixed v = reduce_exact(x);
    // v * 256: integer part from word 5 and the top 8 bits of word 4.
    std::int64_t k = static_cast<std::int64_t>((v.w[5] << 8) | (v.w[4] >> 56));
    // The 192 fraction bits after those, most significant first.
    std::uint64_t f0 = (v.w[4] << 8) | (v.w[3] >> 56);
    std::uint64_t f1 = (v.w[3] << 8) | (v.w[2] >> 56);
    std::uint64_t f2 = (v.w[2] << 8) | (v.w[1] >> 56);
    bool negative = false;
    if (f0 >> 63) {  // fraction >= 1/2: round k up, r negative
        ++k;
        negative = true;
        f0 = ~f0;
        f1 = ~f1;
        f2 = ~f2;
        if (++f2 == 0 && ++f1 == 0) ++f0;
    }
    // Normalise so the leading one is bit 63 of f0. No double comes within
    // 2^-61 of a multiple of pi/2, so the fraction has under 70 leading zeros
    // and r keeps 2^-104 relative accuracy; whatever it has, r's absolute
    // error stays below 2^-190, inside the rounding test's bound.
    int lz = 0;
    if (f0 == 0) {
        f0 = f1;
        f1 = f2;
        f2 = 0;
        lz = 64;
    }
    if (f0 == 0) return {k, {0.0, 0.0}};
    const int c = std::countl_zero(f0);
    if (c) {
        f0 = (f0 << c) | (f1 >> (64 - c));
        f1 = (f1 << c) | (f2 >> (64 - c));
    }
    lz += c;
    // Three pieces of at most 53 bits each, exact as doubles.
    const double p0 = static_cast<double>(f0 >> 11) * pow2(-53 - lz);
    const double p1 = static_cast<double>(((f0 & 0x7ff) << 42) | (f1 >> 22)) * pow2(-106 - lz);
    const double p2 = static_cast<double>(f1 & 0x3fffff) * pow2(-128 - lz);
    DD f = dd::fast_two_sum(p0, p1);
    f = dd::add(f, p2);
    DD r = dd::mul(f, DD{tt::kStepHi, tt::kStepLo});
    if (negative) r = {-r.hi, -r.lo};
    if (x < 0) {
        r = {-r.hi, -r.lo};
        k = -k;
    }
    return {k, r};
}

inline Reduced reduce(double x) {
    return fabs_(x) < 0x1p13 ? reduce_small(x) : reduce_large(x);
}

// ---------------------------------------------------------------------------
// Fast evaluation.

// sin(r) - r and cos(r) - 1 for |r| <= pi/1024 (1 + 2^-31), r = rh + rl: the
// Taylor terms up to r^7 and r^8 (the next are below 2^-81 r and 2^-96), the
// low part entering the leading term only. Relative error about 2^-52 of each
// (below 2^-71 of sin r, 2^-69 absolute for cos).
struct SinCosTail {
    double t;  // sin(r) - r
    double c;  // cos(r) - 1
};

inline SinCosTail tails(DD r) {
    const double r2 = r.hi * r.hi;
    const double t = r.hi * r2 * (-0x1.5555555555555p-3 + r2 * (0x1.1111111111111p-7 + r2 * -0x1.a01a01a01a01ap-13)) -
                     0.5 * r2 * r.lo;
    const double c =
        r2 * (-0.5 + r2 * (0x1.5555555555555p-5 + r2 * (-0x1.6c16c16c16c17p-10 + r2 * 0x1.a01a01a01a01ap-16))) -
        r.hi * r.lo;
    return {t, c};
}

// sin(k * pi/512 + r) in double-double, with the magnitude the error bound
// scales with (|A| + |B r| below, at most 3 times the result).
struct Eval {
    DD y;
    double mag;
};

inline Eval eval_sin(std::int64_t k, DD r, SinCosTail tl) {
    const int q = static_cast<int>((k >> 8) & 3);
    const int j = static_cast<int>(k & 255);
    // sin(q pi/2 + phi), phi = j pi/512 + r: +-sin(phi) or +-cos(phi), both
    // of the form A cos(r) + B sin(r).
    // Branch-free (q is random for random arguments): A = S[ia], B = +-S[256 - ia]
    // with ia = j for sin(phi), 256 - j and a negative B for cos(phi).
    const std::uint64_t odd = static_cast<std::uint64_t>(q & 1);
    const int ia = j + ((256 - 2 * j) & -static_cast<int>(odd));
    const double* ta = tt::kSinTable[ia];
    const double* tb = tt::kSinTable[256 - ia];
    const double ah = ta[0], al = ta[1];
    const double bh = flip_sign(tb[0], odd << 63), bl = flip_sign(tb[1], odd << 63);
    // A + B r + (A c + B t), with the small terms in double. B r = p + pl:
    // p = B1 r1, the heads of 27 and 26 bits of B and r.hi, exact; pl, the
    // rest, is below 2^-24 p and carries a relative error near 2^-53.
    const double b1 = dd::head(bh, 27), r1 = dd::head(r.hi, 26);
    const double p = b1 * r1;
    const double pl = (b1 * (r.hi - r1) + (bh - b1) * r.hi) + (bl * r.hi + bh * r.lo);
    const DD s = dd::two_sum(ah, p);
    const double lo = s.lo + (pl + (al + (ah * tl.c + bh * tl.t)));
    const DD y = dd::fast_two_sum(s.hi, lo);
    const std::uint64_t neg = static_cast<std::uint64_t>(q & 2) << 62;
    return {{flip_sign(y.hi, neg), flip_sign(y.lo, neg)}, fabs_(ah) + fabs_(p)};
}

inline bool fast_sin(std::int64_t k, DD r, SinCosTail tl, double* out) {
    const Eval e = eval_sin(k, r, tl);
    return round_test(e.y, kErrSinCos * e.mag + kErrReduce, out);
}

// ---------------------------------------------------------------------------
// Accurate step.

struct ReducedExact {
    int q;    // |x| = (4n + q) pi/2 + r
    Fixed r;  // |r| <= pi/4
};

ReducedExact reduce_accurate(double ax) {
    Fixed v = reduce_exact(ax);
    int q = static_cast<int>(v.w[5]);
    v.w[5] = 0;
    if (v.w[4] >> 63) {  // fraction >= 1/2
        Fixed one;
        one.w[5] = 1;
        v = mp::sub(v, one);
        ++q;
    }
    return {q & 3, mp::mul(v, mp::from_words(tt::kHalfPiFixed))};
}

// sin(r) and cos(r) by their Taylor series in Horner form, for |r| <= pi/4 +
// 2^-60: the terms up to r^65 and r^64; the next are below 2^-329. The
// truncations (each product and coefficient under 2^-318) add up to below
// 2^-312.
Fixed taylor(const Fixed& r2, int first) {
    constexpr int kLast = 32;
    Fixed p = mp::from_words(tt::kInvFactorial[2 * kLast + first]);
    for (int n = kLast - 1; n >= 0; --n) {
        const Fixed c = mp::from_words(tt::kInvFactorial[2 * n + first]);
        const Fixed t = mp::mul(p, r2);
        p = mp::sub(c, t);
    }
    return p;
}

Fixed sin_fixed(const Fixed& r) { return mp::mul(r, taylor(mp::mul(r, r), 1)); }
Fixed cos_fixed(const Fixed& r) { return taylor(mp::mul(r, r), 0); }

void sin_cos_fixed(const Fixed& r, Fixed* s, Fixed* c) {
    const Fixed r2 = mp::mul(r, r);
    *s = mp::mul(r, taylor(r2, 1));
    *c = taylor(r2, 0);
}

// Accurate sin (shift 0) or cos (shift 1) of x, |x| >= 2^-27, finite.
double accurate_sin_cos(double x, int shift) {
    const ReducedExact red = reduce_accurate(fabs_(x));
    // sin(|x|) for shift 0, cos(|x|) = sin(|x| + pi/2) for shift 1.
    const int q = (red.q + shift) & 3;
    Fixed v = (q & 1) ? cos_fixed(red.r) : sin_fixed(red.r);
    if (q & 2) v = mp::neg(v);
    if (shift == 0 && x < 0) v = mp::neg(v);
    return mp::round_checked(v, 0x1p-290);
}

double accurate_tan(double x) {
    const ReducedExact red = reduce_accurate(fabs_(x));
    Fixed s, c;
    sin_cos_fixed(red.r, &s, &c);
    Fixed v = (red.q & 1) ? mp::neg(mp::mul(c, mp::recip(s))) : mp::mul(s, mp::recip(c));
    if (x < 0) v = mp::neg(v);
    const double approx = mp::to_double(v);
    return mp::round_checked(v, 0x1p-290 + fabs_(approx) * 0x1p-230);
}


// floor(log2 |x|) for finite nonzero x, subnormals included.
inline int exponent_of(double x) {
    const std::uint64_t u = bits_of(x) & ~(std::uint64_t{1} << 63);
    const int be = static_cast<int>(u >> 52);
    if (be) return be - 1023;
    return (63 - std::countl_zero(u)) - 1074;
}

// atan(y/x) for 0 < |y/x| < 2^-56, x > 0: the correction -(y/x)^3/3 is
// below 2^-110 |y/x| (relative), while y/x, a quotient of two doubles, is
// either a double, or at least 2^-108 (relative) from a midpoint, or, among
// subnormals only, exactly a midpoint. So atan(y/x) rounds like y/x, except
// at an exact midpoint, where the correction sends it toward zero.
double tiny_ratio(double y, double x) {
    const double q = y / x;
    if (fabs_(q) >= 0x1p-1022) return q;
    // y/x = (my/mx) 2^(ey - ex) with odd significands: an odd multiple of
    // 2^-1075 exactly when mx divides my and ey - ex = -1075.
    auto odd_parts = [](double v, std::uint64_t* m, int* e) {
        const std::uint64_t u = bits_of(v) & ~(std::uint64_t{1} << 63);
        const int be = static_cast<int>(u >> 52);
        std::uint64_t mant = u & ((std::uint64_t{1} << 52) - 1);
        int ex = be ? be - 1075 : -1074;
        if (be) mant |= std::uint64_t{1} << 52;
        const int tz = std::countr_zero(mant);
        *m = mant >> tz;
        *e = ex + tz;
    };
    std::uint64_t my, mx;
    int ey, ex;
    odd_parts(y, &my, &ey);
    odd_parts(x, &mx, &ex);
    if (ey - ex != -1075 || my % mx != 0) return q;
    // |y/x| = (2j + 1) 2^-1075: the result is j 2^-1074.
    const std::uint64_t j = (my / mx) >> 1;
    return flip_sign(std::bit_cast<double>(j), bits_of(y) & (std::uint64_t{1} << 63));
}

// atan2 where either argument is zero, infinite or NaN (C99 Annex F).
double atan2_special(double y, double x) {
    if (y != y || x != x) return x + y;  // NaN
    const bool xneg = (bits_of(x) >> 63) != 0;
    const double ay = fabs_(y), ax = fabs_(x);
    const double sy = (bits_of(y) >> 63) ? -1.0 : 1.0;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (ay == 0.0) return xneg ? sy * tt::kPiHi : y;  // atan2(+-0, -0) = +-pi
    if (ax == 0.0) return sy * tt::kHalfPiHi;
    if (ax == kInf) {
        if (ay == kInf) return sy * (xneg ? tt::kThreeQuarterPi : 0.25 * tt::kPiHi);
        return xneg ? sy * tt::kPiHi : sy * 0.0;
    }
    return sy * tt::kHalfPiHi;  // y infinite, x finite
}

// atan(a / b) for 2^-58 b <= a <= b, 2^-500 <= b <= 2^500, given its fast value t0
// (relative error below 2^-60): with s = sin t0, c = cos t0,
//   atan(a/b) = t0 + atan(w),  w = (a c - b s) / (b c + a s),
// exactly, and |w| < 2^-60 t0, so atan(w) = w - w^3/3 to 2^-300.
Fixed accurate_atan_ratio(double a, double b, DD t0) {
    const Fixed t = mp::add(mp::from_double(t0.hi), mp::from_double(t0.lo));
    // Scale by a power of two to b in [1, 2) (exact: b within 2^+-500).
    const double f = pow2(-exponent_of(b));
    a *= f;
    b *= f;
    Fixed s, c;
    sin_cos_fixed(t, &s, &c);
    const Fixed fa = mp::from_double(a), fb = mp::from_double(b);
    const Fixed num = mp::sub(mp::mul(fa, c), mp::mul(fb, s));
    const Fixed den = mp::add(mp::mul(fb, c), mp::mul(fa, s));
    const Fixed w = mp::mul(num, mp::recip(den));
    const Fixed w3 = mp::div_small(mp::mul(mp::mul(w, w), w), 3);
    return mp::sub(mp::add(t, w), w3);
}

// ---------------------------------------------------------------------------
// atan2 helpers.

// atan(z), z = a / b, for 2^-58 <= z <= 1 with 2^-500 <= b <= 2^500, in
// double-double.
inline DD fast_atan_ratio(double a, double b) {
    // c = i/128 nearest z, and u = (z - c) / (1 + z c) = (a - c b) / (b + c a),
    // |u| <= 2^-8 (1 + 2^-50). c has 8 significant bits, so c times each
    // Veltkamp half of a or b is exact, and a - c b is exact by Sterbenz
    // (c b / 2 <= a <= 2 c b when c >= 1/128).
    const int i = static_cast<int>(a / b * 128.0 + 0.5);
    const double c = i * 0x1p-7;
    const DD as = dd::split(a), bs = dd::split(b);
    const DD cb = dd::fast_two_sum(c * bs.hi, c * bs.lo);
    const DD ca = dd::fast_two_sum(c * as.hi, c * as.lo);
    const DD n = dd::two_sum(a - cb.hi, -cb.lo);
    const DD d = dd::fast_two_sum(b, ca.hi);
    const double dl = d.lo + ca.lo;
    // u = uh + ul: any uh near n/d, then the remainder n - uh d. With u1, d1
    // the heads of 26 and 27 bits of uh and d.hi, n.hi - u1 d1 is exact (the
    // product is exact and within 2^-24 of n.hi), and the other two partial
    // products are below 2^-24 n, so their rounding leaves ul within 2^-76 u.
    const double inv = 1.0 / d.hi;
    const double uh = n.hi * inv;
    const double u1 = dd::head(uh, 26), d1 = dd::head(d.hi, 27);
    const double rem = (((n.hi - u1 * d1) - u1 * (d.hi - d1)) - (uh - u1) * d.hi) + (n.lo - uh * dl);
    const double ul = rem * inv;
    // atan(u) - u = -u^3/3 + ... + u^9/9 (the next term is below 2^-83 u),
    // minus u^2 ul from the low part.
    const double u2 = uh * uh;
    const double tail =
        uh * u2 *
            (-0x1.5555555555555p-2 +
             u2 * (0x1.999999999999ap-3 + u2 * (-0x1.2492492492492p-3 + u2 * 0x1.c71c71c71c71cp-4))) -
        u2 * ul;
    const DD s = dd::two_sum(tt::kAtanTable[i][0], uh);
    return dd::fast_two_sum(s.hi, s.lo + (tt::kAtanTable[i][1] + (ul + tail)));
}

}  // namespace

// ---------------------------------------------------------------------------

double sin(double x) {
    const double ax = fabs_(x);
    // sin x = x (1 - x^2/6 + ...) rounds to x when x^2/6 < 2^-54.
    if (ax < 0x1p-27) return x;
    if (!(ax <= 0x1.fffffffffffffp1023)) return x - x;  // inf, NaN
    const Reduced red = reduce(x);
    double out;
    if (fast_sin(red.k, red.r, tails(red.r), &out)) return out;
    return accurate_sin_cos(x, 0);
}

double cos(double x) {
    const double ax = fabs_(x);
    // cos x = 1 - x^2/2 + ... rounds to 1 when x^2/2 < 2^-54.
    if (ax < 0x1p-27) return 1.0;
    if (!(ax <= 0x1.fffffffffffffp1023)) return x - x;
    const Reduced red = reduce(x);
    double out;
    if (fast_sin(red.k + 256, red.r, tails(red.r), &out)) return out;
    return accurate_sin_cos(x, 1);
}

void sincos(double x, double* s, double* c) {
    const double ax = fabs_(x);
    if (ax < 0x1p-27) {
        *s = x;
        *c = 1.0;
        return;
    }
    if (!(ax <= 0x1.fffffffffffffp1023)) {
        *s = *c = x - x;
        return;
    }
    const Reduced red = reduce(x);
    const SinCosTail tl = tails(red.r);
    const Eval es = eval_sin(red.k, red.r, tl);
    const Eval ec = eval_sin(red.k + 256, red.r, tl);
    double so, co;
    const bool s_ok = round_test(es.y, kErrSinCos * es.mag + kErrReduce, &so);
    const bool c_ok = round_test(ec.y, kErrSinCos * ec.mag + kErrReduce, &co);
    if (s_ok && c_ok) [[likely]] {
        *s = so;
        *c = co;
        return;
    }
    *s = s_ok ? so : accurate_sin_cos(x, 0);
    *c = c_ok ? co : accurate_sin_cos(x, 1);
}

double tan(double x) {
    const double ax = fabs_(x);
    // tan x = x (1 + x^2/3 + ...) rounds to x when x^2/3 < 2^-54.
    if (ax < 0x1p-27) return x;
    if (!(ax <= 0x1.fffffffffffffp1023)) return x - x;
    const Reduced red = reduce(x);
    const DD r = red.r;
    // t = tan r = r + r^3/3 + 2r^5/15 + 17r^7/315 + 62r^9/2835 (the next term
    // is below 2^-80 r), the low part entering the leading term only: relative
    // error about 2^-53 r^2/3 < 2^-70.
    const double r2 = r.hi * r.hi;
    const double poly =
        0x1.5555555555555p-2 + r2 * (0x1.1111111111111p-3 + r2 * (0x1.ba1ba1ba1ba1cp-5 + r2 * 0x1.664f4882c10fap-6));
    const double tail = r.hi * r2 * poly + r2 * r.lo;
    const DD t = dd::fast_two_sum(r.hi, r.lo + tail);
    // With T = tan(j pi/512), phi = j pi/512 + r:
    //   tan(phi) = (T + t) / (1 - T t),  tan(pi/2 + phi) = -(1 - T t) / (T + t).
    // Neither side cancels: j >= 1 gives T >= 2 |t|, and |T t| <= 1/2 as
    // T <= tan(255 pi/512) < 163 and |t| < 0.0031.
    const int j = static_cast<int>(red.k & 255);
    const std::uint64_t odd = static_cast<std::uint64_t>((red.k >> 8) & 1);
    const double th = tt::kTanTable[j][0], tl = tt::kTanTable[j][1];
    const DD s = dd::two_sum(th, t.hi);
    const DD num = dd::fast_two_sum(s.hi, s.lo + (tl + t.lo));
    // T t = p + pl as in eval_sin: p the exact product of heads.
    const double th1 = dd::head(th, 27), t1 = dd::head(t.hi, 26);
    const double p = th1 * t1;
    const double pl = (th1 * (t.hi - t1) + (th - th1) * t.hi) + (tl * t.hi + th * t.lo);
    const DD d = dd::fast_two_sum(1.0, -p);
    const DD den = dd::fast_two_sum(d.hi, d.lo - pl);  // normalised for the division
    const std::uint64_t all = 0 - odd;  // odd picks the second form, branch-free
    const DD n = {select(num.hi, den.hi, all), select(num.lo, den.lo, all)};
    const DD m = {select(den.hi, num.hi, all), select(den.lo, num.lo, all)};
    // n / m: q1 near the quotient, then the remainder n - q1 m exactly.
    const double inv = 1.0 / m.hi;
    const double q1 = n.hi * inv;
    const DD pq = dd::two_prod(q1, m.hi);
    const double q2 = (((n.hi - pq.hi) - pq.lo) + (n.lo - q1 * m.lo)) * inv;
    const DD y = dd::fast_two_sum(q1, q2);
    double out;
    // An error e in r moves tan by e (1 + tan^2).
    if (round_test(y, kErrTan * fabs_(q1) + kErrReduce * (1.0 + q1 * q1), &out)) return flip_sign(out, odd << 63);
    return accurate_tan(x);
}

double atan2(double y, double x) {
    const std::uint64_t ysign = bits_of(y) & (std::uint64_t{1} << 63);
    const bool xneg = (bits_of(x) >> 63) != 0;
    const double ay = fabs_(y), ax = fabs_(x);
    // Zeros, infinities and NaN in one test: |v| - 1 wraps for 0, and inf or
    // NaN sit at or above the infinity's bits.
    constexpr std::uint64_t kInfBits = 0x7ff0000000000000ULL;
    if (bits_of(ay) - 1 >= kInfBits - 1 || bits_of(ax) - 1 >= kInfBits - 1) return atan2_special(y, x);
    const int ey = exponent_of(ay), ex = exponent_of(ax);
    // |y/x| < 2^-56: atan(y/x) = y/x (1 - (y/x)^2/3 + ...) rounds like y/x
    // (tiny_ratio); pi - |y/x| rounds to pi's double. |x/y| < 2^-55:
    // pi/2 -+ |x/y| rounds to pi/2's double.
    if (ey - ex < -57) return xneg ? flip_sign(tt::kPiHi, ysign) : tiny_ratio(y, x);
    if (ey - ex > 56) return flip_sign(tt::kHalfPiHi, ysign);
    // a = min(|x|, |y|), b = max, branch-free (which is larger is random).
    const bool swap = ay > ax;
    const std::uint64_t swap_mask = 0 - static_cast<std::uint64_t>(swap);
    const int e = swap ? ey : ex;
    double a = select(ay, ax, swap_mask), b = select(ax, ay, swap_mask);
    // Far from 1, scale both so that the larger lies in [1, 2), in two exact
    // steps (the smaller stays above 2^-58: no subnormal on the way), so that
    // no partial product of the double-double steps underflows or overflows.
    if (e < -500 || e > 500) {
        const double f1 = pow2(-(e / 2)), f2 = pow2(-(e - e / 2));
        a = (a * f1) * f2;
        b = (b * f1) * f2;
    }
    const DD t = fast_atan_ratio(a, b);
    // The octant: t, pi/2 - t, pi - t or pi/2 + t, by (swap, x < 0); the last
    // three are at least pi/4 with t <= pi/4, so they lose no relative
    // accuracy. Branch-free: the octant is random for random arguments.
    static constexpr double kOctantHi[4] = {0.0, tt::kHalfPiHi, tt::kPiHi, tt::kHalfPiHi};
    static constexpr double kOctantLo[4] = {0.0, tt::kHalfPiLo, tt::kPiLo, tt::kHalfPiLo};
    const int octant = static_cast<int>(swap) | (static_cast<int>(xneg) << 1);
    const std::uint64_t flip = static_cast<std::uint64_t>(octant == 1 || octant == 2) << 63;
    const DD s = dd::two_sum(kOctantHi[octant], flip_sign(t.hi, flip));
    const DD r = dd::fast_two_sum(s.hi, s.lo + (kOctantLo[octant] + flip_sign(t.lo, flip)));
    double out;
    if (round_test(r, kErrAtan * t.hi + 0x1p-104 * r.hi, &out)) return flip_sign(out, ysign);
    // Accurate step, same octant.
    Fixed v = accurate_atan_ratio(a, b, t);
    if (octant) {
        const Fixed k = mp::from_words(swap ? tt::kHalfPiFixed : tt::kPiFixed);
        v = flip ? mp::sub(k, v) : mp::add(k, v);
    }
    return flip_sign(mp::round_checked(v, 0x1p-290), ysign);
}

}  // namespace kelvo::cr

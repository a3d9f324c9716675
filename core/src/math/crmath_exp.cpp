// Correctly rounded exp and log (crmath.h), and the cores pow shares.
//
// exp: x = k ln2/256 + r, |r| <= ln2/512, exp(x) = 2^(k>>8) 2^((k&255)/256) exp(r).
// The table gives 2^(j/256) as a double-double; r is kept as a double-double;
// exp(r) - 1 - r is a degree-6 Taylor polynomial in double (truncation below
// 2^-78). Error below 2^-69 relative (largest terms: r^2/2 rounded, 2^-72;
// the final sums, 2^-73 each; r itself, 2^-74).
//
// log: x = 2^e z, z in [0.706, 1.41), z c = 1 + r exactly for the 24-bit c of
// z's interval (c = 1 on the interval around 1, so log near 1 keeps its
// relative accuracy), log(x) = e ln2 - log(c) + log1p(r), |r| < 2^-8.
// log1p(r) = r - r^2/2 (both exact) + r^3 p(r) in double, whose rounding error
// (2^-52 of r^3/3) is the largest one: below 2^-68 of the result.
//
// Each function first takes the cheaper exp_fast / log_fast (crmath_explog.h,
// within 2^-59.5 and 2^-60) and the rounding test; the two percent of
// arguments that test leaves undecided take the evaluations above, and the
// ones still undecided after them (about one in 2^14 for exp, 2^13 for log)
// are evaluated again with 256 bits (crmath_mp.h) and rounded once.
#include <cstdint>

#include "math/crmath.h"
#include "math/crmath_exp_tables.h"
#include "math/crmath_explog.h"

namespace kelvo::cr {
namespace detail {

using dd::DD;
namespace tb = tables;

ExpParts exp_parts(double zh, double zl) {
    // k = nearest integer to zh * 256/ln2 through the 1.5*2^52 shift: the
    // low bits of t hold k exactly.
    constexpr double kShift = 0x1.8p52;
    const double t = zh * tb::kInvLn2N + kShift;
    const int64_t k = static_cast<int64_t>(bits_of(t) - bits_of(kShift));
    const double kd = t - kShift;
    // zh - kd * kLn2N1 is exact: the product is exact (|k| < 2^20) and the
    // two terms are within a factor 2 of each other unless k == 0.
    const double r1 = zh - kd * tb::kLn2N1;
    const double r2 = (zl - kd * tb::kLn2N2) - kd * tb::kLn2N3;
    const DD r = dd::two_sum(r1, r2);
    const double rh = r.hi, rl = r.lo;
    const int j = static_cast<int>(k & 255);
    const int e = static_cast<int>(k >> 8);
    // exp(r) - 1 - r, |r| < 2^-9.4.
    const double q =
        rh * rh *
        (0.5 + rh * (0x1.5555555555555p-3 +
                     rh * (0x1.5555555555555p-5 + rh * (0x1.1111111111111p-7 + rh * 0x1.6c16c16c16c17p-10))));
    const double th = tb::kExp2N[j][0], tl = tb::kExp2N[j][1];
    // T (1 + r + q) = th + th rh (exact product) + the small terms.
    const DD p = dd::two_prod(th, rh);
    const double small = rl + (q + rh * rl);
    const double u = p.lo + (tl + (tl * rh + th * small));
    const DD s = dd::fast_two_sum(th, p.hi);
    return {s.hi, s.lo + u, e};
}

DD log_parts(uint64_t ix, int extra_e) {
    const uint64_t tmp = ix - tb::kLogOff;
    const int i = static_cast<int>((tmp >> 44) & 255);
    const int e = static_cast<int>(static_cast<int64_t>(tmp) >> 52) + extra_e;
    const double z = double_of(ix - (tmp & (uint64_t{0xfff} << 52)));
    const double c = tb::kLogC[i][0];
    // r = z c - 1 exactly: the 26-bit halves of z times the 24-bit c are
    // exact, and z_hi c - 1 is exact since z_hi c lies in [1/2, 2].
    const DD zs = dd::split(z);
    const DD r = dd::two_sum(zs.hi * c - 1.0, zs.lo * c);
    const double rh = r.hi, rl = r.lo;
    const DD sq = dd::two_prod(rh, rh);
    // log1p(r) - r + r^2/2 = r^3 (1/3 - r/4 + ...), truncated below 2^-72 r.
    const double p =
        sq.hi * rh *
        (0x1.5555555555555p-2 +
         rh * (-0.25 + rh * (0x1.999999999999ap-3 +
                             rh * (-0x1.5555555555555p-3 +
                                   rh * (0x1.2492492492492p-3 + rh * (-0.125 + rh * 0x1.c71c71c71c71cp-4))))));
    const double ed = static_cast<double>(e);
    const DD a = dd::two_sum(ed * tb::kLn2Hi, tb::kLogC[i][1]);
    const DD b = dd::two_sum(a.hi, rh);
    const DD h = dd::two_sum(b.hi, -0.5 * sq.hi);
    const double lo = ((a.lo + b.lo + h.lo) + (ed * tb::kLn2Lo + tb::kLogC[i][2])) +
                      ((rl - (0.5 * sq.lo + rh * rl)) + p);
    return {h.hi, lo};
}

namespace {

mp::Float mp_ln2() {
    mp::Float l;
    for (int i = 0; i < 4; ++i) l.w[i] = tb::kLn2Mp[i];
    l.exp = 0;
    return l;
}

constexpr mp::Float kMpOne = {{uint64_t{1} << 63, 0, 0, 0}, 1, false};  // 2^255 * 2^(1 - 256)

}  // namespace

mp::Float mp_exp(const mp::Float& x) {
    if (x.is_zero()) return kMpOne;
    // x = k ln2 + r; exp(r) = (exp(r / 2^16))^(2^16), the inner one by Taylor
    // to 2^-260; the 16 squarings lose 16 bits.
    double xd = mp::scale2(static_cast<double>(x.w[0] >> 11), x.exp - 53);
    if (x.neg) xd = -xd;
    const double kf = xd * 0x1.71547652b82fep0;
    const int64_t k = static_cast<int64_t>(kf < 0 ? kf - 0.5 : kf + 0.5);
    mp::Float kl = mp::mul_u64(mp_ln2(), static_cast<uint64_t>(k < 0 ? -k : k));
    if (k < 0) kl = mp::neg(kl);
    const mp::Float r = mp::ldexp(mp::sub(x, kl), -16);
    mp::Float p = kMpOne;
    for (int n = 14; n >= 1; --n) p = mp::add(kMpOne, mp::div_u64(mp::mul(r, p), static_cast<uint64_t>(n)));
    for (int i = 0; i < 16; ++i) p = mp::mul(p, p);
    return mp::ldexp(p, static_cast<int>(k));
}

mp::Float mp_log(double x, double start) {
    // Newton on y -> y + x exp(-y) - 1: each step squares the error.
    const mp::Float xm = mp::from_double(x);
    mp::Float y = mp::from_double(start);
    for (int i = 0; i < 3; ++i) {
        const mp::Float t = mp::sub(mp::mul(xm, mp_exp(mp::neg(y))), kMpOne);
        y = mp::add(y, t);
    }
    return y;
}

}  // namespace detail

namespace {

// The rare arguments the first rounding test leaves undecided.
[[gnu::noinline]] double exp_accurate(double x) {
    using namespace detail;
    const ExpParts p = exp_parts(x, 0.0);
    double v;
    if (round_test_scaled(p.hi, p.lo, p.hi * 0x1p-69, p.e, &v)) return v;
    return mp::round_to(mp_exp(mp::from_double(x)), kDoublePrec, kDoubleEmin, kDoubleEmax);
}

[[gnu::noinline]] double log_accurate(double x, uint64_t ix, int extra_e) {
    using namespace detail;
    const dd::DD l = log_parts(ix, extra_e);
    double v;
    if (round_test(l.hi, l.lo, (l.hi < 0 ? -l.hi : l.hi) * 0x1p-68, &v)) return v;
    return mp::round_to(mp_log(x, l.hi), kDoublePrec, kDoubleEmin, kDoubleEmax);
}

}  // namespace

double exp(double x) {
    using namespace detail;
    if (x != x) return x + x;
    if (x > 709.79) return __builtin_inf();  // above log(DBL_MAX) = 709.7827...
    if (x < -745.2) return 0.0;              // below log(2^-1075) = -745.133...
    const uint64_t ax = bits_of(x) & ~(uint64_t{1} << 63);
    if (ax < 0x3c90000000000000ULL) return 1.0 + x;  // |x| < 2^-54: 1 is nearest
    const ExpParts f = exp_fast(x, 0.0);
    double v;
    if (round_test_scaled(f.hi, f.lo, f.hi * 0x1.6ap-60, f.e, &v)) return v;  // 2^-59.5
    return exp_accurate(x);
}

double log(double x) {
    using namespace detail;
    uint64_t ix = bits_of(x);
    int extra_e = 0;
    if (ix >= 0x7ff0000000000000ULL || ix < 0x0010000000000000ULL) {
        if (x != x) return x + x;
        if (x == 0.0) return -__builtin_inf();
        if (ix >> 63) return __builtin_nan("");
        if (ix == 0x7ff0000000000000ULL) return x;
        ix = bits_of(x * 0x1p54);  // subnormal
        extra_e = -54;
    }
    const dd::DD f = log_fast(ix, extra_e);
    double v;
    if (round_test(f.hi, f.lo, (f.hi < 0 ? -f.hi : f.hi) * 0x1p-60, &v)) return v;
    return log_accurate(x, ix, extra_e);
}

}  // namespace kelvo::cr

// Correctly rounded cbrt and hypot (crmath.h).
//
// Both are algebraic, so the undecided cases need no extra precision: the
// fast path gives the result as y + d with error below 2^-90 of y, and when a
// rounding boundary (a midpoint mu between two doubles) lies within that
// error, the side is decided exactly by comparing mu^3 with x (cbrt) or mu^2
// with x^2 + y^2 (hypot) in 256-bit arithmetic, where these products and sums
// are exact. cbrt has no midpoint results (an odd 54-bit cube has over 160
// bits); hypot can, and a tie goes to the even neighbour.
#include <cmath>
#include <cstdint>

#include "math/crmath.h"
#include "math/crmath_exp_tables.h"
#include "math/crmath_explog.h"

namespace kelvo::cr {
namespace {

using namespace detail;
namespace tb = tables;

double next_up(double v) { return double_of(bits_of(v) + 1); }      // v > 0 finite
double next_down(double v) { return double_of(bits_of(v) - 1); }    // v > 0

// (a + b) / 2 exactly.
mp::Float mid(double a, double b) { return mp::ldexp(mp::add(mp::from_double(a), mp::from_double(b)), -1); }

// v = the candidate rounding, exact = the target compared through f(mu):
// cmp(f(mu), target) tells on which side of mu the exact result lies.
template <class F>
double decide(double v, const mp::Float& target, F f) {
    const double lo = next_down(v), hi = next_up(v);
    const int below = mp::cmp(f(mid(lo, v)), target);  // > 0: result below the lower midpoint
    if (below > 0) return lo;
    const int above = mp::cmp(f(mid(v, hi)), target);  // < 0: result above the upper midpoint
    if (above < 0) return hi;
    // A tie on a midpoint goes to the neighbour with the even significand.
    if (below == 0) return (bits_of(v) & 1) ? lo : v;
    if (above == 0) return (bits_of(v) & 1) ? hi : v;
    return v;
}

uint64_t isqrt128(mp::u128 n) {  // n < 2^106
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (static_cast<mp::u128>(r) * r > n) --r;
    while (static_cast<mp::u128>(r + 1) * (r + 1) <= n) ++r;
    return r;
}

// v * 2^k for |k| <= 2046 in two exact steps (overflow gives infinity).
double scale_by(double v, int k) {
    const int h = k / 2;
    return v * mp::pow2(h) * mp::pow2(k - h);
}

}  // namespace

double cbrt(double x) {
    const uint64_t b = bits_of(x);
    uint64_t ab = b & ~(uint64_t{1} << 63);
    const double sign = (b >> 63) ? -1.0 : 1.0;
    if (ab >= 0x7ff0000000000000ULL || ab == 0) return x + x;  // inf, NaN, +-0
    int e = static_cast<int>(ab >> 52) - 1023;
    if (ab < 0x0010000000000000ULL) {  // subnormal: scale by 2^54 = (2^18)^3
        ab = bits_of(double_of(ab) * 0x1p54);
        e = static_cast<int>(ab >> 52) - 1023 - 54;
    }
    // |x| = 2^(3q + rem) m, m in [1, 2); a = 2^rem m in [1, 8), cbrt |x| = 2^q cbrt(a).
    const int q = (e >= 0 ? e : e - 2) / 3;
    const int rem = e - 3 * q;
    const double m = double_of((ab & ((uint64_t{1} << 52) - 1)) | 0x3ff0000000000000ULL);
    const double a = m * static_cast<double>(1 << rem);
    const double* g = tb::kCbrtGuess;
    double y = (((g[0] * m + g[1]) * m + g[2]) * m + g[3]) * m + g[4];
    y *= tb::kCbrt2Pow[rem];
    // One Halley step: the relative error e (2^-16 for the guess) becomes
    // about e^3 / 3, below the double's own rounding.
    const double y3 = y * y * y;
    y = y * (y3 + 2.0 * a) / (2.0 * y3 + a);
    // Newton with the exact residual a - y^3: error below 2^-96.
    const dd::DD s = dd::two_prod(y, y);
    const dd::DD c = dd::two_prod(s.hi, y);
    const double res = ((a - c.hi) - c.lo) - s.lo * y;  // a - c.hi is exact
    const double d = res / (3.0 * s.hi);
    double v;
    if (!round_test(y, d, y * 0x1p-90, &v)) {
        const mp::Float ta = mp::from_double(a);
        v = decide(v, ta, [](const mp::Float& mu) { return mp::mul(mp::mul(mu, mu), mu); });
    }
    return sign * scale_by(v, q);
}

double hypot(double x, double y) {
    const uint64_t bx = bits_of(x) & ~(uint64_t{1} << 63), by = bits_of(y) & ~(uint64_t{1} << 63);
    constexpr uint64_t kInf = 0x7ff0000000000000ULL;
    if (bx == kInf || by == kInf) return __builtin_inf();  // even with a NaN
    if (bx > kInf || by > kInf) return x + y;
    const uint64_t ba = bx > by ? bx : by, bb = bx > by ? by : bx;
    const double a = double_of(ba), b = double_of(bb);
    if (bb == 0) return a;
    const int ea = static_cast<int>(ba >> 52), eb = static_cast<int>(bb >> 52);
    // b < 2^-59 a: hypot = a (1 + t), t < 2^-118, which rounds to a.
    if (ea - eb > 60) return a;
    if (ea == 0) {
        // Both subnormal: in units of 2^-1074 they are integers, and so is the
        // rounding grid of the result (below 2^-1021): round sqrt(A^2 + B^2)
        // to an integer. N is an integer, so it never equals (r + 1/2)^2.
        const mp::u128 n = static_cast<mp::u128>(ba) * ba + static_cast<mp::u128>(bb) * bb;
        const uint64_t r = isqrt128(n);
        const uint64_t rr = (n - static_cast<mp::u128>(r) * r > r) ? r + 1 : r;
        return static_cast<double>(rr) * 0x1p-1074;
    }
    // Scale a into [1, 2); b stays normal (at least 2^-61).
    const int k = ea - 1023;
    const double sa = scale_by(a, -k), sb = scale_by(b, -k);
    const dd::DD pa = dd::two_prod(sa, sa), pb = dd::two_prod(sb, sb);
    const dd::DD s = dd::fast_two_sum(pa.hi, pb.hi);
    const double slo = s.lo + (pa.lo + pb.lo);
    const double h = std::sqrt(s.hi);
    const dd::DD hh = dd::two_prod(h, h);
    const double res = ((s.hi - hh.hi) - hh.lo) + slo;  // s.hi - hh.hi is exact
    const double d = res / (2.0 * h);
    double v;
    if (!round_test(h, d, h * 0x1p-90, &v)) {
        const mp::Float fa = mp::from_double(sa), fb = mp::from_double(sb);
        const mp::Float sum = mp::add(mp::mul(fa, fa), mp::mul(fb, fb));  // exact: under 230 bits
        v = decide(v, sum, [](const mp::Float& mu) { return mp::mul(mu, mu); });
    }
    return scale_by(v, k);
}

}  // namespace kelvo::cr

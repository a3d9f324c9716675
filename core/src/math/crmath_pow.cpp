// Correctly rounded pow and powf (crmath.h).
//
// pow: x^y = exp(y log x) with log x as a double-double, y log x as an exact
// product plus the low part, and exp of that double-double argument; first
// with the cheap evaluations (log and exp within 2^-60 and 2^-59.5), then,
// when the rounding test fails (a few percent of arguments), with the accurate ones
// (2^-68 and 2^-69, crmath_exp.cpp). The error of y log x is relative to its
// size, so the bound handed to the rounding test grows with |y log x|: for
// the second step 2^-66.4 for |y log x| <= 1, 2^-58 near the overflow
// threshold.
//
// powf: the same in plain double, log2 from a 128-entry table and a degree-6
// polynomial, exp2 from a 256-entry table and a degree-4 one: relative error
// below 2^-43 (2^-44.9 measured, 2^-41 taken), so the 29 bits a double carries beyond a float
// show whether the float rounding is decided; the rounding is then done once,
// by the conversion to float.
//
// When the test fails: the exact cases (x^y a float or double, or a midpoint
// between two) are found by integer arithmetic and rounded exactly; every
// other value is evaluated with 256 bits (crmath_mp.h) and rounded once,
// straight into the result's format (no double rounding for powf).
#include <bit>
#include <cmath>
#include <cstdint>

#include "base/cpu.h"
#include "math/crmath.h"
#include "math/crmath_exp_tables.h"
#include "math/crmath_explog.h"

namespace kelvo::cr {
namespace {

using namespace detail;
namespace tb = tables;

// 0: y is not an integer, 1: odd integer, 2: even integer (finite y).
int integer_kind(double y) {
    const uint64_t b = bits_of(y) & ~(uint64_t{1} << 63);
    if (b == 0) return 2;
    const int e = static_cast<int>(b >> 52) - 1075;  // |y| = m 2^e, 53-bit m
    if (e >= 1) return 2;
    if (e < -52) return 0;
    const uint64_t m = (b & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    if (e == 0) return (m & 1) ? 1 : 2;
    if ((m & ((uint64_t{1} << -e) - 1)) != 0) return 0;
    return ((m >> -e) & 1) ? 1 : 2;
}

// Special values of pow (C99 Annex F). Returns true with the result in *out;
// otherwise x is finite, nonzero and not 1, y finite and nonzero, and *x and
// *sign are set so that pow(x, y) = sign * pow(|x|, y).
bool pow_special(double* x, double y, double* out, double* sign) {
    const double xv = *x;
    *sign = 1.0;
    if (y == 0.0 || xv == 1.0) {
        *out = 1.0;  // even for a NaN x or y
        return true;
    }
    if (xv != xv || y != y) {
        *out = xv + y;
        return true;
    }
    const double ax = xv < 0 ? -xv : xv;
    if (y == __builtin_inf() || y == -__builtin_inf()) {
        if (ax == 1.0) *out = 1.0;
        else *out = ((ax < 1.0) == (y > 0)) ? 0.0 : __builtin_inf();
        return true;
    }
    if (xv > 0 && xv < __builtin_inf()) return false;  // the common case
    const int kind = integer_kind(y);
    const bool odd_neg = std::signbit(xv) && kind == 1;
    if (xv == 0.0 || ax == __builtin_inf()) {
        const bool big = (xv == 0.0) == (y < 0);
        const double r = big ? __builtin_inf() : 0.0;
        *out = odd_neg ? -r : r;
        return true;
    }
    if (xv < 0) {
        if (kind == 0) {
            *out = __builtin_nan("");
            return true;
        }
        if (kind == 1) *sign = -1.0;
        *x = ax;
    }
    return false;
}

// x = m 2^e with m odd, for a finite positive x.
void odd_split(double x, uint64_t* m, int* e) {
    const uint64_t b = bits_of(x);
    const int be = static_cast<int>(b >> 52);
    uint64_t mant = b & ((uint64_t{1} << 52) - 1);
    int ex = -1074;
    if (be != 0) {
        mant |= uint64_t{1} << 52;
        ex = be - 1075;
    }
    const int tz = std::countr_zero(mant);
    *m = mant >> tz;
    *e = ex + tz;
}

uint64_t isqrt(uint64_t v) {  // v < 2^53
    uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (s * s > v) --s;
    while ((s + 1) * (s + 1) <= v) ++s;
    return s;
}

// If x^y (x > 0 finite, not 1; y finite, nonzero) is a number of the format
// (prec bits, smallest ulp 2^emin, overflow at 2^emax) or the midpoint of two,
// it is a dyadic rational: with x = mx 2^ex (mx odd) and y = my / 2^k (my
// odd), x must be a 2^k-th power, and a negative exponent leaves only powers
// of two. Its odd part then has at most prec + 1 bits. Those values are
// rounded exactly here (ties to even); any other x^y is neither, so the
// accurate evaluation decides it.
bool pow_exact(double x, double y, int prec, int emin, int emax, double* out) {
    uint64_t mx, my;
    int ex, ey;
    odd_split(x, &mx, &ex);
    odd_split(y < 0 ? -y : y, &my, &ey);
    if (ey < 0) {
        const int k = -ey;
        if (k > 11) return false;  // |ex| < 2^11 and x != 1
        for (int i = 0; i < k; ++i) {
            const uint64_t s = isqrt(mx);
            if (s * s != mx) return false;
            mx = s;
        }
        if (ex % (1 << k) != 0) return false;
        ex /= (1 << k);
    } else if (ey > 0) {
        if (ey > 10) return false;  // |y log x| > 700: not reached here
        my <<= ey;
    }
    if (mx == 1) {
        // A power of two; clamp far outside the range.
        const double ed = static_cast<double>(ex) * static_cast<double>(my) * (y < 0 ? -1.0 : 1.0);
        const int e = ed > 4000 ? 4000 : (ed < -4000 ? -4000 : static_cast<int>(ed));
        *out = mp::round_to(mp::from_u64(1, e), prec, emin, emax);
        return true;
    }
    if (y < 0 || my > 64) return false;
    mp::u128 p = 1;
    for (uint64_t i = 0; i < my; ++i) {
        p *= mx;
        if ((p >> (prec + 1)) != 0) return false;
    }
    *out = mp::round_to(mp::from_u64(static_cast<uint64_t>(p), ex * static_cast<int>(my)), prec, emin, emax);
    return true;
}

// pow(x, y) for the cases the fast evaluations left undecided, rounded into
// the given format.
[[gnu::noinline]] double pow_accurate(double x, double y, double log_start, int prec, int emin, int emax) {
    double v;
    if (pow_exact(x, y, prec, emin, emax, &v)) return v;
    const mp::Float z = mp::mul(mp_log(x, log_start), mp::from_double(y));
    return mp::round_to(mp_exp(z), prec, emin, emax);
}

// powf for x = float with bits ix times 2^extra_e, x > 0 normal; y finite
// and nonzero. xd is the exact value of x.
float powf_positive(uint32_t ix, int extra_e, double xd, float y) {
    const uint32_t tmp = ix - tb::kLog2fOff;
    const int i = static_cast<int>((tmp >> 16) & 127);
    const int e = (static_cast<int32_t>(tmp) >> 23) + extra_e;
    const double z = static_cast<double>(float_of(ix - (tmp & 0xff800000U)));
    // z * (1/c) is exact (24 + 29 bits) and within 2^-8 of 1: r is exact.
    const double r = z * tb::kLog2fC[i][0] - 1.0;
    // The polynomials are evaluated by Estrin's scheme (pairs, then r^2 and
    // r^4): the latency chain is three multiply-adds instead of six.
    const double r2 = r * r;
    const double* kk = kPowfLog2K256;
    const double p = r * ((kk[0] + kk[1] * r) + r2 * ((kk[2] + kk[3] * r) + r2 * (kk[4] + kk[5] * r)));
    // l = 256 log2(x), t = 256 y log2(x).
    const double l = (static_cast<double>(e * 256) + tb::kLog2fC[i][1] * 256.0) + p;
    const double t = static_cast<double>(y) * l;
    if (!(t < 129.0 * 256)) return __builtin_inff();  // x^y > 2^128.9: overflow
    if (!(t > -151.0 * 256)) return 0.0f;             // x^y < 2^-150.9: below half the least subnormal
    // 2^(t/256) = 2^(k/256) 2^(u/256), the first from the exp table's high parts.
    constexpr double kShift = 0x1.8p52;
    const double kt = t + kShift;
    const int64_t k = static_cast<int64_t>(bits_of(kt) - bits_of(kShift));
    const double u = t - (kt - kShift);  // exact, |u| <= 1/2
    const double u2 = u * u;
    const double* cc = kPowfExp2U;
    const double q = u * ((cc[0] + cc[1] * u) + u2 * (cc[2] + cc[3] * u));
    const double tj = tb::kExp2N[k & 255][0];
    const double m = tj + tj * q;  // in [0.99, 2.01)
    const double d = double_of(bits_of(m) + (static_cast<uint64_t>(k >> 8) << 52));
    // Relative error below 2^-41: under 2^12 units of d's last place.
    if (d >= 0x1p-126) {
        // The 29 bits below a float's last place: 0x10000000 is the midpoint.
        const int64_t low = static_cast<int64_t>(bits_of(d) & 0x1fffffff) - 0x10000000;
        if (low > 4096 || low < -4096) return static_cast<float>(d);
    } else {
        // Subnormal float: d in units of 2^-149, against the half-integers.
        const double units = d * 0x1p149;
        const double n = (units + 0x1p52) - 0x1p52;
        const double frac = units - n;
        const double gap = 0.5 - (frac < 0 ? -frac : frac);
        if (gap > units * 0x1p-41 + 0x1p-60) return static_cast<float>(d);
    }
    return static_cast<float>(pow_accurate(xd, static_cast<double>(y), l * 0x1.62e42fefa39efp-9, kFloatPrec,
                                           kFloatEmin, kFloatEmax));
}

// pow(x, y) for x > 0 (bits ix, times 2^extra_e) when the first rounding
// test failed: the double-double evaluations, then the accurate step.
[[gnu::noinline]] double pow_second(double x, double y, uint64_t ix, int extra_e, double az) {
    const dd::DD l0 = log_parts(ix, extra_e);
    const dd::DD l = dd::fast_two_sum(l0.hi, l0.lo);
    const dd::DD z = dd::two_prod(y, l.hi);
    const ExpParts p = exp_parts(z.hi, z.lo + y * l.lo);
    double v;
    if (round_test_scaled(p.hi, p.lo, p.hi * (az * 0x1p-67 + 0x1p-68), p.e, &v)) return v;
    return pow_accurate(x, y, l.hi, kDoublePrec, kDoubleEmin, kDoubleEmax);
}

}  // namespace

double pow(double x, double y) {
    double sign = 1.0;
    // Special values only off the common case: x positive, finite and not 1,
    // y finite and nonzero.
    if (bits_of(x) - 1 >= 0x7fefffffffffffffULL || (bits_of(y) << 1) - 1 >= 0xffdfffffffffffffULL || x == 1.0) {
        double out;
        if (pow_special(&x, y, &out, &sign)) return out;
    }
    uint64_t ix = bits_of(x);
    int extra_e = 0;
    if (ix < 0x0010000000000000ULL) {
        ix = bits_of(x * 0x1p54);
        extra_e = -54;
    }
    // Renormalized, so that the low part of y log x stays below 2^-40.
    const dd::DD lf0 = log_fast(ix, extra_e);
    const dd::DD lf = dd::fast_two_sum(lf0.hi, lf0.lo);
    const double zh = y * lf.hi;
    if (zh > 709.79) return sign * __builtin_inf();  // above log(DBL_MAX) = 709.7827...
    if (zh < -745.2) return sign * 0.0;              // below log(2^-1075) = -745.133...
    const double az = zh < 0 ? -zh : zh;
    double v;
    const dd::DD zf = dd::two_prod(y, lf.hi);
    const ExpParts f = exp_fast(zf.hi, zf.lo + y * lf.lo);
    // log within 2^-60 of |y log x| (the products add 2^-105), exp within 2^-59.5.
    if (round_test_scaled(f.hi, f.lo, f.hi * (az * 0x1.01p-60 + 0x1.6bp-60), f.e, &v)) return sign * v;
    return sign * pow_second(x, y, ix, extra_e, az);
}

float powf(float x, float y) {
    const uint32_t ix = fbits(x), iy = fbits(y);
    // x positive, normal and finite; y finite and nonzero.
    if (ix - 0x00800000U < 0x7f000000U && (iy << 1) - 1U < 0xfeffffffU)
        return powf_positive(ix, 0, static_cast<double>(x), y);
    double xd = x, out, sign;
    if (pow_special(&xd, static_cast<double>(y), &out, &sign)) return static_cast<float>(out);
    float ax = static_cast<float>(xd);
    uint32_t iax = fbits(ax);
    int extra_e = 0;
    if (iax < 0x00800000U) {
        iax = fbits(ax * 0x1p24f);
        extra_e = -24;
    }
    return static_cast<float>(sign) * powf_positive(iax, extra_e, xd, y);
}

void powf_array(const float* x, float* out, size_t n, float y) {
    size_t i = 0;
    // The vector body needs a finite, nonzero y (the scalar fast path's too).
    // It is a hand-written routine like the kernels' ones, run when they may
    // run (KELVO_FORCE_SCALAR turns it off); the math layer reads the answer
    // from base/cpu, below the kernels' dispatch.
    if ((fbits(y) << 1) - 1U < 0xfeffffffU && cpu::routines_allowed()) i = detail::powf_array_avx2(x, out, n, y);
    for (; i < n; ++i) out[i] = powf(x[i], y);
}

}  // namespace kelvo::cr

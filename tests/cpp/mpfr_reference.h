// Exactly rounded values of the elementary functions, from MPFR: the exact
// value rounded to nearest, ties to even, in double (53 bits) or, for powf,
// float (24 bits), with the format's exponent range and subnormals. The
// reference for the engine's own functions (crmath.h), and for tests whose
// expected values go through them: the C library's results differ by
// processor in the last bit.
#pragma once

#include <mpfr.h>

namespace kelvo::test {

// The sanitizer builds run the same suites many times slower: random sweeps
// take a twentieth of their arguments there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

enum class Fn { Exp, Log, Pow, Powf, Cbrt, Hypot, Sin, Cos, Tan, Atan2 };

class Reference {
public:
    Reference() : old_emin_(mpfr_get_emin()), old_emax_(mpfr_get_emax()) {
        mpfr_inits2(53, a_, b_, r53_, static_cast<mpfr_ptr>(nullptr));
        mpfr_init2(r24_, 24);
    }
    ~Reference() {
        mpfr_clears(a_, b_, r53_, r24_, static_cast<mpfr_ptr>(nullptr));
        mpfr_set_emin(old_emin_);
        mpfr_set_emax(old_emax_);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // fn(x, y); Atan2 takes (y, x) in that order, as atan2 does.
    double operator()(Fn fn, double x, double y = 0.0) {
        const bool single = fn == Fn::Powf;
        mpfr_ptr r = single ? r24_ : r53_;
        // MPFR's exponents: value = 0.m * 2^e; the least subnormal is
        // 2^-1074 = 0.1 * 2^-1073 (float: 2^-149 = 0.1 * 2^-148).
        mpfr_set_emin(mpfr_get_emin_min());
        mpfr_set_emax(mpfr_get_emax_max());
        mpfr_set_d(a_, x, MPFR_RNDN);
        mpfr_set_d(b_, y, MPFR_RNDN);
        mpfr_set_emin(single ? -148 : -1073);
        mpfr_set_emax(single ? 128 : 1024);
        int t = 0;
        switch (fn) {
            case Fn::Exp: t = mpfr_exp(r, a_, MPFR_RNDN); break;
            case Fn::Log: t = mpfr_log(r, a_, MPFR_RNDN); break;
            case Fn::Pow:
            case Fn::Powf: t = mpfr_pow(r, a_, b_, MPFR_RNDN); break;
            case Fn::Cbrt: t = mpfr_cbrt(r, a_, MPFR_RNDN); break;
            case Fn::Hypot: t = mpfr_hypot(r, a_, b_, MPFR_RNDN); break;
            case Fn::Sin: t = mpfr_sin(r, a_, MPFR_RNDN); break;
            case Fn::Cos: t = mpfr_cos(r, a_, MPFR_RNDN); break;
            case Fn::Tan: t = mpfr_tan(r, a_, MPFR_RNDN); break;
            case Fn::Atan2: t = mpfr_atan2(r, a_, b_, MPFR_RNDN); break;
        }
        t = mpfr_check_range(r, t, MPFR_RNDN);
        mpfr_subnormalize(r, t, MPFR_RNDN);
        const double v = mpfr_get_d(r, MPFR_RNDN);
        mpfr_set_emin(old_emin_);
        mpfr_set_emax(old_emax_);
        return v;
    }

    double exp(double x) { return (*this)(Fn::Exp, x); }
    double log(double x) { return (*this)(Fn::Log, x); }
    double cbrt(double x) { return (*this)(Fn::Cbrt, x); }
    double hypot(double x, double y) { return (*this)(Fn::Hypot, x, y); }
    double sin(double x) { return (*this)(Fn::Sin, x); }
    double cos(double x) { return (*this)(Fn::Cos, x); }
    double tan(double x) { return (*this)(Fn::Tan, x); }
    double atan2(double y, double x) { return (*this)(Fn::Atan2, y, x); }

private:
    mpfr_exp_t old_emin_, old_emax_;
    mpfr_t a_, b_, r53_, r24_;
};

}  // namespace kelvo::test

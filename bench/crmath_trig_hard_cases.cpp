// Search for hard-to-round arguments of sin, cos, tan and atan2 with MPFR:
// random arguments (fixed seed) whose exact value lies closest to a rounding
// boundary (a midpoint between two doubles), per function and per domain.
// Prints C++ table rows for tests/cpp/test_crmath_trig.cpp. Not run in CI:
//   g++ -std=c++20 -O2 bench/crmath_trig_hard_cases.cpp -lmpfr -lgmp -o /tmp/hard
//   /tmp/hard 4000000
// The doubles closest to multiples of pi/2 (the hardest reductions) come from
// bench/crmath_trig_reduction_cases.py.
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Case {
    double y, x;  // x alone for sin, cos and tan
    double dist;  // |f - midpoint| / ulp
};

// Distance from v (exact to 200 bits) to the nearest midpoint, in ulps of the
// rounded value.
double midpoint_distance(mpfr_srcptr v) {
    if (mpfr_zero_p(v)) return 1.0;
    mpfr_t scaled;
    mpfr_init2(scaled, 200);
    const long e = mpfr_get_exp(v);  // v = m * 2^e, 0.5 <= |m| < 1
    mpfr_mul_2si(scaled, v, 53 - e, MPFR_RNDN);  // 2^52 <= |scaled| < 2^53
    mpfr_abs(scaled, scaled, MPFR_RNDN);
    mpfr_t frac;
    mpfr_init2(frac, 200);
    mpfr_frac(frac, scaled, MPFR_RNDN);
    const double f = mpfr_get_d(frac, MPFR_RNDN);
    mpfr_clears(scaled, frac, (mpfr_ptr)nullptr);
    return std::fabs(f - 0.5);
}

using Gen = double (*)(std::mt19937_64&);

double uniform(std::mt19937_64& g) { return (g() >> 11) * 0x1p-53; }
double angle(std::mt19937_64& g) { return (2 * uniform(g) - 1) * 7.0; }
double shear(std::mt19937_64& g) { return (2 * uniform(g) - 1) * 1.5707963267948966; }
double unit_turn(std::mt19937_64& g) { return uniform(g) * 6.283185307179586; }
double whole(std::mt19937_64& g) {
    const int e = static_cast<int>(g() % 1050) - 27;  // |x| >= 2^-27, finite
    const double x = std::ldexp(1.0 + uniform(g), std::min(e, 1023));
    return (g() & 1) ? -x : x;
}
double ordinary(std::mt19937_64& g) { return (2 * uniform(g) - 1) * 1000.0; }

void search(const char* name, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), Gen gen, long n, int keep) {
    std::mt19937_64 g(20261217);
    std::vector<Case> best;
    mpfr_t x, v;
    mpfr_inits2(200, x, v, (mpfr_ptr)nullptr);
    for (long i = 0; i < n; ++i) {
        const double a = gen(g);
        mpfr_set_d(x, a, MPFR_RNDN);
        f(v, x, MPFR_RNDN);
        best.push_back({0, a, midpoint_distance(v)});
        if (best.size() > 4096) {
            std::sort(best.begin(), best.end(), [](const Case& p, const Case& q) { return p.dist < q.dist; });
            best.resize(keep);
        }
    }
    std::sort(best.begin(), best.end(), [](const Case& p, const Case& q) { return p.dist < q.dist; });
    best.resize(keep);
    for (const Case& c : best) std::printf("    {\"%s\", %a},  // 2^%.1f ulp from a midpoint\n", name, c.x, std::log2(c.dist));
    mpfr_clears(x, v, (mpfr_ptr)nullptr);
}

void search_atan2(Gen gy, Gen gx, long n, int keep) {
    std::mt19937_64 g(20261217);
    std::vector<Case> best;
    mpfr_t y, x, v;
    mpfr_inits2(200, y, x, v, (mpfr_ptr)nullptr);
    for (long i = 0; i < n; ++i) {
        const double a = gy(g), b = gx(g);
        mpfr_set_d(y, a, MPFR_RNDN);
        mpfr_set_d(x, b, MPFR_RNDN);
        mpfr_atan2(v, y, x, MPFR_RNDN);
        best.push_back({a, b, midpoint_distance(v)});
        if (best.size() > 4096) {
            std::sort(best.begin(), best.end(), [](const Case& p, const Case& q) { return p.dist < q.dist; });
            best.resize(keep);
        }
    }
    std::sort(best.begin(), best.end(), [](const Case& p, const Case& q) { return p.dist < q.dist; });
    best.resize(keep);
    for (const Case& c : best) std::printf("    {%a, %a},  // 2^%.1f ulp from a midpoint\n", c.y, c.x, std::log2(c.dist));
    mpfr_clears(y, x, v, (mpfr_ptr)nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    constexpr int kKeep = 4;
    std::printf("// sin, cos, tan\n");
    for (Gen gen : {angle, whole}) {
        search("sin", mpfr_sin, gen, n, kKeep);
        search("cos", mpfr_cos, gen, n, kKeep);
    }
    search("cos", mpfr_cos, unit_turn, n, kKeep);
    search("tan", mpfr_tan, shear, n, kKeep);
    search("tan", mpfr_tan, whole, n, kKeep);
    std::printf("// atan2\n");
    search_atan2(ordinary, ordinary, n, kKeep);
    search_atan2(whole, whole, n, kKeep);
    return 0;
}

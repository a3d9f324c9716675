// Search for hard-to-round arguments of exp, log, pow, powf, cbrt and hypot:
// arguments whose exact value lies closest to a rounding boundary (the
// midpoint of two consecutive numbers of the result's format). Scans random
// arguments over each function's domains, plus structured families, with
// MPFR at 256 bits, and prints the closest ones as C++ table rows for
// tests/cpp/test_crmath_exp.cpp. Slow (minutes); not part of any build.
//
//   g++ -O2 -std=c++20 bench/crmath_hard_cases.cpp -o /tmp/hard -lmpfr -lgmp
//   /tmp/hard exp 20000000
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Hit {
    double dist;  // distance of the exact value to the nearest midpoint, in ulps
    double x, y;
};

double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

float from_bits32(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// |frac(v / ulp) - 1/2| for a value v in the normal range of a format with
// `prec` bits.
double midpoint_distance(mpfr_t v, int prec) {
    if (mpfr_zero_p(v) || !mpfr_number_p(v)) return 1.0;
    mpfr_t t, f;
    mpfr_inits2(300, t, f, static_cast<mpfr_ptr>(nullptr));
    mpfr_abs(t, v, MPFR_RNDN);
    mpfr_mul_2si(t, t, prec - mpfr_get_exp(v), MPFR_RNDN);
    mpfr_frac(f, t, MPFR_RNDN);
    mpfr_sub_d(f, f, 0.5, MPFR_RNDN);
    const double d = std::fabs(mpfr_get_d(f, MPFR_RNDN));
    mpfr_clears(t, f, static_cast<mpfr_ptr>(nullptr));
    return d;
}

struct Keeper {
    std::vector<Hit> hits;
    size_t keep;
    void add(Hit h) {
        for (const Hit& o : hits)
            if (o.x == h.x && o.y == h.y) return;
        hits.push_back(h);
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.dist < b.dist; });
        if (hits.size() > keep) hits.pop_back();
    }
    double worst() const { return hits.size() < keep ? 1.0 : hits.back().dist; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s exp|log|pow|powf|cbrt|hypot COUNT\n", argv[0]);
        return 2;
    }
    const std::string fn = argv[1];
    const long count = std::atol(argv[2]);
    std::mt19937_64 g(20261217);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    mpfr_t a, b, r;
    mpfr_inits2(256, a, b, r, static_cast<mpfr_ptr>(nullptr));
    Keeper k{{}, 28};
    const int prec = fn == "powf" ? 24 : 53;
    auto eval = [&](double x, double y) {
        mpfr_set_d(a, x, MPFR_RNDN);
        mpfr_set_d(b, y, MPFR_RNDN);
        if (fn == "exp") mpfr_exp(r, a, MPFR_RNDN);
        else if (fn == "log") mpfr_log(r, a, MPFR_RNDN);
        else if (fn == "cbrt") mpfr_cbrt(r, a, MPFR_RNDN);
        else if (fn == "hypot") mpfr_hypot(r, a, b, MPFR_RNDN);
        else mpfr_pow(r, a, b, MPFR_RNDN);
        // Normal results only: the format's range.
        const long e = mpfr_get_exp(r);
        if (!mpfr_regular_p(r) || e > (prec == 24 ? 128 : 1024) || e < (prec == 24 ? -125 : -1021)) return;
        const double d = midpoint_distance(r, prec);
        if (d < k.worst() && d > 0) k.add({d, x, y});
    };
    // Structured families: values whose leading terms land on a midpoint.
    if (fn == "exp")
        for (int n = 1; n < 12; n += 2) {
            eval(n * 0x1p-53, 0);   // 1 + x is a midpoint above 1
            eval(-n * 0x1p-54, 0);  // 1 - x is a midpoint below 1
        }
    if (fn == "cbrt")
        for (long n = 1; n < 200000; ++n) {  // near cubes of 54-bit midpoints
            const double m = (static_cast<double>((uint64_t{1} << 52) + static_cast<uint64_t>(n) * 2654435761ULL % (uint64_t{1} << 52)) + 0.5) * 0x1p-52;
            eval(m * m * m, 0);
        }
    for (long i = 0; i < count; ++i) {
        const int mode = static_cast<int>(i % 3);
        double x = 0, y = 0;
        if (fn == "exp") {
            x = mode == 0 ? -0.5 * std::pow(u(g) * 300, 2) : mode == 1 ? (u(g) - 0.5) * 6 : (u(g) - 0.5) * 1400;
        } else if (fn == "log") {
            x = mode == 0 ? u(g) : mode == 1 ? 0.1 + 10 * u(g) : from_bits((g() >> 1) | 0x0010000000000000ULL);
        } else if (fn == "cbrt") {
            x = mode == 0 ? 0.008856 + u(g) : from_bits(g() >> 1);
        } else if (fn == "hypot") {
            x = (u(g) - 0.5) * 2e4;
            y = mode == 0 ? (u(g) - 0.5) * 2e4 : x * (u(g) - 0.5) * 1e-3;
        } else if (fn == "pow") {
            x = u(g) * 1.1;
            y = mode == 0 ? 1 / 2.4 : mode == 1 ? 2.4 : 0.5 + 1.5 * u(g);
            if (i % 5 == 4) {
                x = from_bits((g() >> 2) + 0x2000000000000000ULL);
                y = (u(g) - 0.5) * 40;
            }
        } else {
            x = static_cast<float>(u(g));
            y = static_cast<float>(0.5 + 1.5 * u(g));
            if (mode == 2) {
                x = from_bits32(static_cast<uint32_t>(g() >> 33));
                y = static_cast<float>((u(g) - 0.5) * 16);
            }
        }
        if (std::isnan(x) || std::isnan(y)) continue;
        eval(x, y);
    }
    for (const Hit& h : k.hits)
        std::printf("    {%a, %a},  // %.3g ulp from a midpoint\n", h.x, h.y, h.dist);
    mpfr_clears(a, b, r, static_cast<mpfr_ptr>(nullptr));
    return 0;
}

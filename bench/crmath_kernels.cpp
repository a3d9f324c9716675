// Times the engine's elementary functions (kelvo::cr::, crmath.h) against the
// C library's, one call at a time, on random arguments drawn from the domains
// the engine's call sites use. For each function both sides run over the same
// argument array in alternating passes (engine first on even repeats, C
// library first on odd ones), and each keeps its fastest pass. Prints one JSON
// object per line: nanoseconds per call for both and their ratio (engine / C
// library; below 1: the engine is faster). bench_crmath.py runs it.
//
//   crmath_kernels <arguments> <repeats>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "math/crmath.h"
#include "base/rng.h"

using namespace kelvo;

namespace {

// Sinks the results so that no call is dropped.
volatile double g_sink;

// Passes over the argument array per timed run: long enough for the clock.
constexpr int kPasses = 8;

struct Args2 {
    std::vector<double> x, y;
};

template <class F>
double pass_ns(const Args2& a, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    double acc = 0;
    for (int p = 0; p < kPasses; ++p)
        for (size_t i = 0; i < a.x.size(); ++i) acc += f(a.x[i], a.y[i]);
    const auto t1 = std::chrono::steady_clock::now();
    g_sink = acc;
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / (kPasses * static_cast<double>(a.x.size()));
}

template <class Cr, class Libc>
void run(const char* name, const char* domain, const Args2& a, int repeats, Cr&& cr, Libc&& libc) {
    double best_cr = 1e300, best_libc = 1e300;
    pass_ns(a, cr);
    pass_ns(a, libc);
    for (int r = 0; r < repeats; ++r) {
        if (r % 2 == 0) {
            best_cr = std::min(best_cr, pass_ns(a, cr));
            best_libc = std::min(best_libc, pass_ns(a, libc));
        } else {
            best_libc = std::min(best_libc, pass_ns(a, libc));
            best_cr = std::min(best_cr, pass_ns(a, cr));
        }
    }
    std::printf("{\"fn\": \"%s\", \"domain\": \"%s\", \"engine_ns\": %.3f, \"libc_ns\": %.3f, \"ratio\": %.3f}\n", name,
                domain, best_cr, best_libc, best_cr / best_libc);
}

// n arguments: x from fx(rng), y from fy(rng).
template <class FX, class FY>
Args2 draw(size_t n, uint64_t seed, FX&& fx, FY&& fy) {
    Rng rng = Rng::seed_from_u64(seed);
    Args2 a;
    for (size_t i = 0; i < n; ++i) {
        a.x.push_back(fx(rng));
        a.y.push_back(fy(rng));
    }
    return a;
}

double zero(Rng&) { return 0.0; }

// exp(u) with u uniform in [lo, hi) of the logarithm: magnitudes spread evenly
// over several binades.
auto log_uniform(double lo, double hi) {
    return [=](Rng& r) { return std::exp(r.uniform(std::log(lo), std::log(hi))); };
}
auto uniform(double lo, double hi) {
    return [=](Rng& r) { return r.uniform(lo, hi); };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <arguments> <repeats>\n", argv[0]);
        return 2;
    }
    const size_t n = std::strtoull(argv[1], nullptr, 10);
    const int repeats = std::atoi(argv[2]);
    constexpr double kPi = 3.141592653589793;

    // The blur kernel's exp(q * q * -0.5), offsets over sigma up to about 40
    // (small sigmas with large kernels reach the underflow).
    const Args2 blur = draw(n, 1, [](Rng& r) { const double q = r.uniform(0, 40); return q * q * -0.5; }, zero);
    run("exp", "blur taps", blur, repeats, [](double x, double) { return cr::exp(x); },
        [](double x, double) { return std::exp(x); });
    // RandomResizedCrop: exp of a log-ratio.
    const Args2 ratio = draw(n, 2, uniform(-3, 3), zero);
    run("exp", "crop log-ratio", ratio, repeats, [](double x, double) { return cr::exp(x); },
        [](double x, double) { return std::exp(x); });

    // The noise table and the elastic field's log(p), p in (0, 1]; the crop
    // ratio bounds.
    const Args2 prob = draw(n, 3, [](Rng& r) { return 1.0 - r.uniform(0, 1); }, zero);
    run("log", "probability", prob, repeats, [](double x, double) { return cr::log(x); },
        [](double x, double) { return std::log(x); });
    const Args2 bounds = draw(n, 4, log_uniform(0.05, 20), zero);
    run("log", "ratio bounds", bounds, repeats, [](double x, double) { return cr::log(x); },
        [](double x, double) { return std::log(x); });

    // CLAHE's tables: pow(s, 1/2.4) and pow(c, 2.4), s and c in [0, 1.1].
    const Args2 clahe = draw(n, 5, uniform(0, 1.1), [](Rng& r) { return r.next_u64() & 1 ? 2.4 : 1.0 / 2.4; });
    run("pow", "CLAHE tables", clahe, repeats, [](double x, double y) { return cr::pow(x, y); },
        [](double x, double y) { return std::pow(x, y); });
    // RandomGamma's u8 table: pow(i / 255, g).
    const Args2 gamma = draw(n, 6, uniform(0, 1), uniform(0.5, 2));
    run("pow", "gamma table", gamma, repeats, [](double x, double y) { return cr::pow(x, y); },
        [](double x, double y) { return std::pow(x, y); });
    // RandomGamma on float32 images: powf(x, g).
    run("powf", "gamma f32", gamma, repeats,
        [](double x, double y) { return static_cast<double>(cr::powf(static_cast<float>(x), static_cast<float>(y))); },
        [](double x, double y) { return static_cast<double>(std::pow(static_cast<float>(x), static_cast<float>(y))); });

    // CLAHE's Lab table: cbrt above the linear segment.
    const Args2 lab = draw(n, 7, uniform(0.008856, 1.1), zero);
    run("cbrt", "Lab table", lab, repeats, [](double x, double) { return cr::cbrt(x); },
        [](double x, double) { return std::cbrt(x); });

    // Lengths of map columns, box half-extents, field residuals.
    const auto signed_mag = [](Rng& r) { return (r.next_u64() & 1 ? -1.0 : 1.0) * std::exp(r.uniform(-7, 7)); };
    const Args2 lengths = draw(n, 8, signed_mag, signed_mag);
    run("hypot", "lengths", lengths, repeats, [](double x, double y) { return cr::hypot(x, y); },
        [](double x, double y) { return std::hypot(x, y); });

    // Rotation angles (sincos), shear angles (tan), keypoint angles (sin, cos)
    // and their images (atan2).
    const Args2 turn = draw(n, 9, uniform(-2 * kPi, 2 * kPi), zero);
    run("sincos", "rotation", turn, repeats,
        [](double x, double) {
            double s, c;
            cr::sincos(x, &s, &c);
            return s + c;
        },
        [](double x, double) {
            double s, c;
            ::sincos(x, &s, &c);
            return s + c;
        });
    run("sin", "keypoint angle", turn, repeats, [](double x, double) { return cr::sin(x); },
        [](double x, double) { return std::sin(x); });
    run("cos", "keypoint angle", turn, repeats, [](double x, double) { return cr::cos(x); },
        [](double x, double) { return std::cos(x); });
    const Args2 shear = draw(n, 10, uniform(-1.5, 1.5), zero);
    run("tan", "shear", shear, repeats, [](double x, double) { return cr::tan(x); },
        [](double x, double) { return std::tan(x); });
    const Args2 plane = draw(n, 11, uniform(-10, 10), uniform(-10, 10));
    run("atan2", "mapped angle", plane, repeats, [](double y, double x) { return cr::atan2(y, x); },
        [](double y, double x) { return std::atan2(y, x); });
    return 0;
}

// The engine's only source of randomness: xoshiro256++ seeded through
// SplitMix64. Every draw primitive consumes exactly one raw output (shuffle:
// one per element after the first), also in degenerate cases; the draw order
// of every transform is counted in these units.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/numeric.h"

namespace kelvo {

inline constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// The SplitMix64 finaliser.
KEL_INLINE uint64_t splitmix_mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Rng {
    uint64_t s[4];

    static Rng seed_from_u64(uint64_t seed) {
        Rng r;
        for (int k = 1; k <= 4; ++k) r.s[k - 1] = splitmix_mix(seed + static_cast<uint64_t>(k) * kGolden);
        return r;
    }
    // Seeded from the wall clock and per-thread keys from the OS random source
    // (read again in a forked child); not reproducible.
    static Rng from_entropy();

    KEL_INLINE uint64_t next_u64() {
        const uint64_t result = rotl64(s[0] + s[3], 23) + s[0];
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl64(s[3], 45);
        return result;
    }

    // A raw output as a double in [0, 1): its top 53 bits as a fraction.
    static KEL_INLINE double unit_of(uint64_t raw) { return static_cast<double>(raw >> 11) * 0x1.0p-53; }

    // A double in [0, 1) from one raw output: unit_of(next_u64()).
    KEL_INLINE double unit() { return unit_of(next_u64()); }

    // A double between a and b (in either order); a when a == b; NaN bounds give NaN.
    KEL_INLINE double uniform(double a, double b) {
        const uint64_t x = next_u64();
        if (a == b) return a;
        const double u = unit_of(x);
        const double d = b - a;
        if (std::isfinite(d)) return a + d * u;
        return a * (1.0 - u) + b * u;
    }

    // An integer in [a, b]; a when b <= a.
    KEL_INLINE int64_t int_inclusive(int64_t a, int64_t b) {
        const uint64_t x = next_u64();
        if (b <= a) return a;
        const uint64_t span = static_cast<uint64_t>(b) - static_cast<uint64_t>(a) + 1;
        const uint64_t off = span == 0 ? x : mul_hi64(span, x);
        return static_cast<int64_t>(static_cast<uint64_t>(a) + off);
    }

    // Fisher-Yates from the end: one raw output per element after the first.
    template <class T>
    void shuffle(std::vector<T>& v) {
        for (size_t i = v.size(); i-- > 1;) {
            const uint64_t x = next_u64();
            const uint64_t j = mul_hi64(static_cast<uint64_t>(i) + 1, x);
            std::swap(v[i], v[j]);
        }
    }
};

}  // namespace kelvo

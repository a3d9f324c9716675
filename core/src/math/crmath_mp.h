// A small binary floating-point type with a 256-bit significand, for the
// accurate steps of the correctly rounded functions (crmath.h): the rare
// arguments whose fast double-double value lies too close to a rounding
// boundary are evaluated again here, with about 2^-230 relative error, and
// rounded once into the result's format.
//
// Only integer arithmetic (64-bit words and unsigned __int128), so every
// processor gives the same bits. Operations drop the bits below the 256th
// (an error under one unit there); a sum, difference or product whose exact
// value has at most 256 significant bits is exact, which the exact
// comparisons of cbrt and hypot rely on.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelvo::cr::mp {

using u128 = unsigned __int128;

// (neg ? -1 : 1) * m * 2^(exp - 256), m = w[0]:w[1]:w[2]:w[3] (w[0] most
// significant) with m in [2^255, 2^256); zero is m == 0. So a nonzero value
// lies in [2^(exp-1), 2^exp).
struct Float {
    uint64_t w[4] = {0, 0, 0, 0};
    int exp = 0;
    bool neg = false;

    bool is_zero() const { return w[0] == 0; }
};

// Normalizes a value held in 5 words (v[0] most significant, value
// v * 2^(e - 320)): shifts the top set bit to bit 63 of v[0] and keeps 4 words.
inline Float normalize5(const uint64_t v[5], int e, bool neg) {
    Float r;
    int z = 0;
    while (z < 5 && v[z] == 0) ++z;
    if (z == 5) return r;
    uint64_t t[5] = {0, 0, 0, 0, 0};
    for (int i = z; i < 5; ++i) t[i - z] = v[i];
    const int s = std::countl_zero(t[0]);
    if (s != 0) {
        for (int i = 0; i < 4; ++i) t[i] = (t[i] << s) | (t[i + 1] >> (64 - s));
        t[4] <<= s;
    }
    for (int i = 0; i < 4; ++i) r.w[i] = t[i];
    r.exp = e - 64 * z - s;
    r.neg = neg;
    return r;
}

// |x| = m * 2^e exactly, m < 2^64.
inline Float from_u64(uint64_t m, int e, bool neg = false) {
    const uint64_t v[5] = {0, 0, 0, 0, m};
    return normalize5(v, e + 320, neg);
}

// Exact conversion of a finite double.
inline Float from_double(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    const bool neg = (b >> 63) != 0;
    const int be = static_cast<int>((b >> 52) & 0x7ff);
    uint64_t m = b & ((uint64_t{1} << 52) - 1);
    int e;
    if (be == 0) {
        e = -1074;
    } else {
        m |= uint64_t{1} << 52;
        e = be - 1075;
    }
    return from_u64(m, e, neg);
}

inline Float neg(Float a) {
    a.neg = !a.neg;
    return a;
}

inline Float ldexp(Float a, int k) {
    if (!a.is_zero()) a.exp += k;
    return a;
}

// Compares |a| and |b|: -1, 0 or 1.
inline int cmp_mag(const Float& a, const Float& b) {
    if (a.is_zero() || b.is_zero()) return a.is_zero() ? (b.is_zero() ? 0 : -1) : 1;
    if (a.exp != b.exp) return a.exp < b.exp ? -1 : 1;
    for (int i = 0; i < 4; ++i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
}

// Signed comparison: -1, 0 or 1.
inline int cmp(const Float& a, const Float& b) {
    const int sa = a.is_zero() ? 0 : (a.neg ? -1 : 1);
    const int sb = b.is_zero() ? 0 : (b.neg ? -1 : 1);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    const int m = cmp_mag(a, b);
    return sa > 0 ? m : -m;
}

// The significand of b shifted right by d bits, in 5 words: out * 2^-320
// matches b's m * 2^-256 * 2^-d (bits beyond the fifth word dropped).
inline void shift_right5(const Float& b, int d, uint64_t out[5]) {
    uint64_t s[5] = {b.w[0], b.w[1], b.w[2], b.w[3], 0};
    for (int i = 0; i < 5; ++i) out[i] = 0;
    if (d >= 320) return;
    const int q = d / 64, r = d % 64;
    for (int i = 4; i >= q; --i) {
        const int j = i - q;
        uint64_t v = s[j] >> r;
        if (r != 0 && j > 0) v |= s[j - 1] << (64 - r);
        out[i] = v;
    }
}

inline Float add(const Float& a, const Float& b) {
    if (a.is_zero()) return b;
    if (b.is_zero()) return a;
    const int c = cmp_mag(a, b);
    const Float& big = c >= 0 ? a : b;
    const Float& small = c >= 0 ? b : a;
    uint64_t x[5] = {big.w[0], big.w[1], big.w[2], big.w[3], 0};
    uint64_t y[5];
    shift_right5(small, big.exp - small.exp, y);
    uint64_t v[6];
    if (a.neg == b.neg) {
        u128 carry = 0;
        for (int i = 4; i >= 0; --i) {
            const u128 s = static_cast<u128>(x[i]) + y[i] + carry;
            v[i + 1] = static_cast<uint64_t>(s);
            carry = s >> 64;
        }
        v[0] = static_cast<uint64_t>(carry);
        // v holds 6 words with the value v * 2^(big.exp + 64 - 384).
        if (v[0] != 0) {
            const uint64_t t[5] = {v[0], v[1], v[2], v[3], v[4]};
            return normalize5(t, big.exp + 64, big.neg);
        }
        return normalize5(v + 1, big.exp, big.neg);
    }
    if (c == 0) return Float{};
    uint64_t borrow = 0;
    for (int i = 4; i >= 0; --i) {
        const u128 s = static_cast<u128>(x[i]) - y[i] - borrow;
        v[i] = static_cast<uint64_t>(s);
        borrow = (s >> 64) != 0 ? 1 : 0;
    }
    return normalize5(v, big.exp, big.neg);
}

inline Float sub(const Float& a, const Float& b) { return add(a, neg(b)); }

inline Float mul(const Float& a, const Float& b) {
    if (a.is_zero() || b.is_zero()) return Float{};
    uint64_t p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Schoolbook product, least significant word last.
    for (int i = 3; i >= 0; --i) {
        u128 carry = 0;
        for (int j = 3; j >= 0; --j) {
            const u128 t = static_cast<u128>(a.w[i]) * b.w[j] + p[i + j + 1] + carry;
            p[i + j + 1] = static_cast<uint64_t>(t);
            carry = t >> 64;
        }
        p[i] = static_cast<uint64_t>(carry);
    }
    // p = ma * mb in [2^510, 2^512), value p * 2^(ea + eb - 512); its top 5
    // words t are worth t * 2^(ea + eb - 320).
    return normalize5(p, a.exp + b.exp, a.neg != b.neg);
}

inline Float mul_u64(const Float& a, uint64_t k) {
    if (a.is_zero() || k == 0) return Float{};
    uint64_t v[5];
    u128 carry = 0;
    for (int i = 3; i >= 0; --i) {
        const u128 t = static_cast<u128>(a.w[i]) * k + carry;
        v[i + 1] = static_cast<uint64_t>(t);
        carry = t >> 64;
    }
    v[0] = static_cast<uint64_t>(carry);
    return normalize5(v, a.exp + 64, a.neg);
}

// a / k, k < 2^63.
inline Float div_u64(const Float& a, uint64_t k) {
    if (a.is_zero()) return a;
    uint64_t q[5];
    u128 rem = 0;
    const uint64_t src[5] = {a.w[0], a.w[1], a.w[2], a.w[3], 0};
    for (int i = 0; i < 5; ++i) {
        const u128 cur = (rem << 64) | src[i];
        q[i] = static_cast<uint64_t>(cur / k);
        rem = cur % k;
    }
    return normalize5(q, a.exp, a.neg);
}

// 2^e for e in [-1022, 1023].
inline double pow2(int e) {
    const uint64_t b = static_cast<uint64_t>(e + 1023) << 52;
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// v * 2^e, exact whenever the result is representable (v a double whose
// scaled value is a double, possibly subnormal).
inline double scale2(double v, int e) {
    while (e > 1023) {
        v *= pow2(1023);
        e -= 1023;
    }
    if (e < -1022) {
        v *= pow2(-1022);
        e += 1022;
        if (e < -1022) {
            v *= pow2(-1022);  // far below the subnormals: rounds to zero
            e += 1022;
            if (e < -1022) e = -1022;
        }
    }
    return v * pow2(e);
}

// a rounded to nearest, ties to even, into a binary format with `prec`
// significand bits, smallest ulp 2^emin (subnormals) and overflow threshold
// 2^emax; the result is returned as a double (exact for prec <= 53). a is taken
// as exact: a tie is rounded as a tie.
inline double round_to(const Float& a, int prec, int emin, int emax) {
    const double sign = a.neg ? -1.0 : 1.0;
    if (a.is_zero()) return sign * 0.0;
    const int ulp_e = a.exp - prec > emin ? a.exp - prec : emin;
    const int nb = a.exp - ulp_e;  // significand bits kept, <= prec
    if (nb < 0) return sign * 0.0;
    uint64_t q;
    bool half, sticky;
    if (nb == 0) {
        q = 0;
        half = true;  // the top bit of m is set
        sticky = (a.w[0] << 1) != 0 || a.w[1] != 0 || a.w[2] != 0 || a.w[3] != 0;
    } else {
        q = a.w[0] >> (64 - nb);
        half = ((a.w[0] >> (63 - nb)) & 1) != 0;
        const uint64_t below = a.w[0] << (nb + 1);  // nb <= 53
        sticky = below != 0 || a.w[1] != 0 || a.w[2] != 0 || a.w[3] != 0;
    }
    if (half && (sticky || (q & 1) != 0)) ++q;
    // q * 2^ulp_e >= 2^emax overflows.
    if (q != 0 && ulp_e + (63 - std::countl_zero(q)) >= emax) return sign * __builtin_inf();
    return sign * scale2(static_cast<double>(q), ulp_e);
}

}  // namespace kelvo::cr::mp

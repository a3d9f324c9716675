// A small signed fixed-point type for the accurate steps of the correctly
// rounded trigonometric functions (crmath.h; the others use the floating type
// of crmath_mp.h): 64 integer bits and 320 fraction bits, in six
// 64-bit words, with integer arithmetic only.
//
// The fast evaluations carry about 2^-65 relative error; the few arguments
// whose rounding they cannot decide come here, where the error is near 2^-300
// absolute. Products and quotients by small integers truncate (toward zero in
// magnitude); every caller bounds the accumulated truncation and passes the
// bound to round_checked().
#pragma once

#include <bit>
#include <cstdint>

namespace kelvo::cr::mp {

// Value = (neg ? -1 : 1) * sum_i w[i] * 2^(64 * (i - 5)): w[5] is the integer
// part, w[4] the most significant fraction word, w[0] the least.
struct Fixed {
    bool neg = false;
    std::uint64_t w[6] = {0, 0, 0, 0, 0, 0};
};

using u128 = unsigned __int128;

inline bool is_zero(const Fixed& a) {
    return (a.w[0] | a.w[1] | a.w[2] | a.w[3] | a.w[4] | a.w[5]) == 0;
}

inline int cmp_mag(const Fixed& a, const Fixed& b) {
    for (int i = 5; i >= 0; --i) {
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
}

// |a| + |b| and |a| - |b| (the latter for |a| >= |b|), signs left to callers.
inline Fixed add_mag(const Fixed& a, const Fixed& b) {
    Fixed r;
    std::uint64_t carry = 0;
    for (int i = 0; i < 6; ++i) {
        const u128 s = u128(a.w[i]) + b.w[i] + carry;
        r.w[i] = static_cast<std::uint64_t>(s);
        carry = static_cast<std::uint64_t>(s >> 64);
    }
    return r;
}

inline Fixed sub_mag(const Fixed& a, const Fixed& b) {
    Fixed r;
    std::uint64_t borrow = 0;
    for (int i = 0; i < 6; ++i) {
        const std::uint64_t d = a.w[i] - b.w[i];
        const std::uint64_t nb = (a.w[i] < b.w[i]) || (d < borrow);
        r.w[i] = d - borrow;
        borrow = nb;
    }
    return r;
}

// Exact signed sum (no overflow for integer parts below 2^63).
inline Fixed add(const Fixed& a, const Fixed& b) {
    if (a.neg == b.neg) {
        Fixed r = add_mag(a, b);
        r.neg = a.neg;
        return r;
    }
    if (cmp_mag(a, b) >= 0) {
        Fixed r = sub_mag(a, b);
        r.neg = a.neg && !is_zero(r);
        return r;
    }
    Fixed r = sub_mag(b, a);
    r.neg = b.neg;
    return r;
}

inline Fixed neg(Fixed a) {
    a.neg = !a.neg && !is_zero(a);
    return a;
}

inline Fixed sub(const Fixed& a, const Fixed& b) { return add(a, neg(b)); }

// a * b, truncated: the error is below 2^-318 in magnitude (the partial
// products under 2^-384 are dropped, then the column under 2^-320).
inline Fixed mul(const Fixed& a, const Fixed& b) {
    // col[k + 1] collects the weight 2^(64 * (k - 5)), k = -1..5: the product
    // a.w[i] * b.w[j] puts its low half in k = i + j - 5 and its high half in
    // k = i + j - 4 (so i + j >= 3 matters, and i + j <= 9 for the integer
    // word). At most a dozen words meet in a column, so no 128-bit
    // accumulator overflows.
    u128 col[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        for (int j = 3 - i < 0 ? 0 : 3 - i; j < 6; ++j) {
            const u128 p = u128(a.w[i]) * b.w[j];
            const int k = i + j - 5;
            if (k >= -1) col[k + 1] += static_cast<std::uint64_t>(p);
            if (k <= 4) col[k + 2] += static_cast<std::uint64_t>(p >> 64);
        }
    }
    Fixed r;
    u128 carry = 0;
    for (int t = 0; t < 7; ++t) {
        const u128 total = col[t] + carry;
        if (t >= 1) r.w[t - 1] = static_cast<std::uint64_t>(total);
        carry = total >> 64;
    }
    r.neg = (a.neg != b.neg) && !is_zero(r);
    return r;
}

inline Fixed mul_small(const Fixed& a, std::uint64_t n) {
    Fixed r;
    std::uint64_t carry = 0;
    for (int i = 0; i < 6; ++i) {
        const u128 p = u128(a.w[i]) * n + carry;
        r.w[i] = static_cast<std::uint64_t>(p);
        carry = static_cast<std::uint64_t>(p >> 64);
    }
    r.neg = a.neg && !is_zero(r);
    return r;
}

// a / n truncated toward zero, n > 0.
inline Fixed div_small(const Fixed& a, std::uint64_t n) {
    Fixed r;
    u128 rem = 0;
    for (int i = 5; i >= 0; --i) {
        const u128 cur = (rem << 64) | a.w[i];
        r.w[i] = static_cast<std::uint64_t>(cur / n);
        rem = cur % n;
    }
    r.neg = a.neg && !is_zero(r);
    return r;
}

inline Fixed from_words(const std::uint64_t (&w)[6]) {
    Fixed r;
    for (int i = 0; i < 6; ++i) r.w[i] = w[i];
    return r;
}

// Bits [pos, pos + 64) of the little-endian integer v[0..n), zeros outside.
inline std::uint64_t bits_at(const std::uint64_t* v, int n, int pos) {
    auto word = [&](int i) -> std::uint64_t { return (i >= 0 && i < n) ? v[i] : 0; };
    const int q = pos >= 0 ? pos / 64 : -((-pos + 63) / 64);
    const int s = pos - 64 * q;
    if (s == 0) return word(q);
    return (word(q) >> s) | (word(q + 1) << (64 - s));
}

// d exactly, for |d| < 2^63 (bits under 2^-320 are dropped).
inline Fixed from_double(double d) {
    Fixed r;
    const std::uint64_t u = std::bit_cast<std::uint64_t>(d);
    const int be = static_cast<int>((u >> 52) & 0x7ff);
    std::uint64_t m = u & ((std::uint64_t{1} << 52) - 1);
    if (be == 0 && m == 0) return r;
    int e;  // d = m * 2^e
    if (be == 0) {
        e = -1074;
    } else {
        m |= std::uint64_t{1} << 52;
        e = be - 1075;
    }
    // m sits at bit e + 320 of the 384-bit magnitude.
    const int pos = e + 320;
    for (int i = 0; i < 6; ++i) {
        const int lo = 64 * i - pos;  // bit of m that lands on bit 0 of word i
        if (lo >= 64 || lo <= -64) continue;
        r.w[i] = lo >= 0 ? (m >> lo) : (m << -lo);
    }
    r.neg = (u >> 63) != 0;
    return r;
}

// The double nearest to a (ties to even); a must be below 2^63 and, when
// nonzero, above 2^-320 (so the result is normal).
inline double to_double(const Fixed& a) {
    int top = 5;
    while (top >= 0 && a.w[top] == 0) --top;
    if (top < 0) return a.neg ? -0.0 : 0.0;
    const int p = 64 * top + (63 - std::countl_zero(a.w[top]));  // leading bit
    std::uint64_t m = bits_at(a.w, 6, p - 52) & ((std::uint64_t{1} << 53) - 1);
    const bool half = p - 53 >= 0 && ((bits_at(a.w, 6, p - 53) & 1) != 0);
    bool sticky = false;
    for (int i = 0; i < 6 && !sticky; ++i) {
        const int hi = p - 53;  // bits strictly below hi
        const int lo = 64 * i;
        if (lo >= hi) break;
        std::uint64_t v = a.w[i];
        if (hi - lo < 64) v &= (std::uint64_t{1} << (hi - lo)) - 1;
        sticky = v != 0;
    }
    int exp = p - 320;
    if (half && (sticky || (m & 1))) {
        ++m;
        if (m >> 53) {
            m >>= 1;
            ++exp;
        }
    }
    const std::uint64_t bits = (std::uint64_t(exp + 1023) << 52) | (m & ((std::uint64_t{1} << 52) - 1)) |
                               (a.neg ? std::uint64_t{1} << 63 : 0);
    return std::bit_cast<double>(bits);
}

// The double nearest to v, where v's error is below err (err >= 0, a double
// of at least 2^-320): if both ends of [v - err, v + err] round alike, that is
// the correctly rounded value. The values reaching here are irrational, so
// with err near 2^-290 the ends always agree in practice; should they not, v's
// own rounding is returned.
inline double round_checked(const Fixed& v, double err) {
    const Fixed e = from_double(err);
    const double lo = to_double(sub(v, e));
    const double hi = to_double(add(v, e));
    if (lo == hi) return lo;
    return to_double(v);
}

// 1 / d by Newton's iteration y <- y * (2 - d * y) from a double estimate;
// four steps take the relative error from 2^-52 to the fixed point's limit.
// Needs 2^-62 <= |d| < 2^62.
inline Fixed recip(const Fixed& d) {
    Fixed y = from_double(1.0 / to_double(d));
    Fixed two;
    two.w[5] = 2;
    for (int i = 0; i < 4; ++i) y = mul(y, sub(two, mul(d, y)));
    return y;
}

}  // namespace kelvo::cr::mp

// Exact two-term arithmetic for the correctly rounded functions (crmath.h):
// a value is kept as hi + lo with |lo| <= ulp(hi) / 2.
//
// Products are split by Veltkamp and multiplied by Dekker's method, so they
// are exact without a fused multiply-add; the build forbids contraction, so
// every line below is evaluated exactly as written.
#pragma once

#include <bit>
#include <cstdint>

namespace kelvo::cr {

// The bits of a double or float, and back.
inline std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }
inline std::uint32_t fbits(float f) { return std::bit_cast<std::uint32_t>(f); }
inline double double_of(std::uint64_t b) { return std::bit_cast<double>(b); }
inline float float_of(std::uint32_t b) { return std::bit_cast<float>(b); }

}  // namespace kelvo::cr

namespace kelvo::cr::dd {

struct DD {
    double hi, lo;
};

// s + e == a + b exactly, for any a, b (no overflow).
inline DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// s + e == a + b exactly, when |a| >= |b| or a == 0.
inline DD fast_two_sum(double a, double b) {
    const double s = a + b;
    const double e = b - (s - a);
    return {s, e};
}

// a == hi + lo with both halves of at most 26 significant bits
// (|a| below 2^996, so that the 2^27 + 1 scaling cannot overflow).
inline DD split(double a) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double t = kSplitter * a;
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// a cut to its leading `bits` significant bits (1 <= bits <= 53), toward
// zero: a - head(a, bits) is exact, and a product of heads whose bit counts
// add up to at most 53 is exact (barring underflow). Cheaper than split()
// where only one exact partial product is needed.
inline double head(double a, int bits) {
    const std::uint64_t mask = ~((std::uint64_t{1} << (53 - bits)) - 1);
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) & mask);
}

// p + e == a * b exactly (no overflow or underflow in the partial products).
inline DD two_prod(double a, double b) {
    const double p = a * b;
    const DD as = split(a), bs = split(b);
    const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

// (a.hi + a.lo) + (b.hi + b.lo), relative error about 2^-104.
inline DD add(DD a, DD b) {
    const DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    DD r = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(r.hi, r.lo + t.lo);
}

inline DD add(DD a, double b) {
    const DD s = two_sum(a.hi, b);
    return fast_two_sum(s.hi, s.lo + a.lo);
}

// (a.hi + a.lo) * (b.hi + b.lo), relative error about 2^-102.
inline DD mul(DD a, DD b) {
    const DD p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DD mul(DD a, double b) {
    const DD p = two_prod(a.hi, b);
    return fast_two_sum(p.hi, p.lo + a.lo * b);
}

}  // namespace kelvo::cr::dd

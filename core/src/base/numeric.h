// Numeric helpers every kernel and message uses: float-to-integer conversions,
// the two rounding rules, NaN-aware min/max/clamp, wrapping products, and the
// number forms of messages.
//
// A plain static_cast from a float to an integer is undefined out of range and
// for NaN; every conversion the engine makes goes through one of these names.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvo {

#define KEL_INLINE inline __attribute__((always_inline))

// ---- saturating conversions -------------------------------------------------

// Truncate toward zero, saturate at the integer type's range, NaN gives 0.
template <class I, class F>
KEL_INLINE I sat_cast(F v) {
    static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
    if (!(v == v)) return 0;
    // Bounds as floats: lo is exact (0 or -2^k); hi_excl = 2^bits is exact too.
    constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
    constexpr F hi_excl = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi_excl) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// A float size as a count: truncation toward zero, NaN and negatives give 0,
// values beyond the largest count give the largest count.
KEL_INLINE uint64_t size_from_f64(double v) { return sat_cast<uint64_t>(v); }

// ---- rounding rules ---------------------------------------------------------

KEL_INLINE double round_half_away(double v) { return std::round(v); }
KEL_INLINE float round_half_away(float v) { return std::roundf(v); }
// Halves to even (the default rounding mode of the FPU, which the engine never changes).
KEL_INLINE double round_half_even(double v) { return std::nearbyint(v); }
KEL_INLINE float round_half_even(float v) { return std::nearbyintf(v); }

// Integer forms for values already bounded well inside the 64-bit range (the
// caller clamps; |v| < 2^52 keeps every step below exact): the truncating
// conversion, corrected by the exact remainder v - trunc(v). No libm call.
// The corrections are added as 0/1 values rather than branched on: in pixel
// loops the remainders are as good as random and branches would mispredict.
// floor(v).
KEL_INLINE int64_t floor_i64(double v) {
    const int64_t i = static_cast<int64_t>(v);
    return i - static_cast<int64_t>(static_cast<double>(i) > v);
}
// Round half away from zero (2.5 -> 3, -2.5 -> -3).
KEL_INLINE int64_t round_half_away_i64(double v) {
    const int64_t i = static_cast<int64_t>(v);
    const double f = v - static_cast<double>(i);
    return i + static_cast<int64_t>(f >= 0.5) - static_cast<int64_t>(f <= -0.5);
}

// ---- NaN-aware min / max / clamp ---------------------------------------------
// `max_num`/`min_num`: when one operand is NaN the other is returned (so
// max_num(NaN, 0) is 0); std::max on floats returns whichever comparison gives.
template <class F>
KEL_INLINE F max_num(F a, F b) {
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? b : a;
}
template <class F>
KEL_INLINE F min_num(F a, F b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}
// Clamp that keeps a NaN input as NaN.
template <class F>
KEL_INLINE F clamp_keep_nan(F v, F lo, F hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// ---- element conversions of computed values ----------------------------------
// u8 and u16: add 0.5, clamp to the type's range, truncate; NaN gives 0.
// i32: round half away from zero and saturate; NaN gives 0.
// f32: the value unchanged (a double is rounded to single precision).
// The arithmetic stays in the precision of the argument.
template <class F>
KEL_INLINE uint8_t to_u8(F v) {
    F r = v + F(0.5);
    if (!(r > F(0))) return 0;  // NaN and negatives
    if (r >= F(255)) return 255;
    return static_cast<uint8_t>(r);
}
template <class F>
KEL_INLINE uint16_t to_u16(F v) {
    F r = v + F(0.5);
    if (!(r > F(0))) return 0;
    if (r >= F(65535)) return 65535;
    return static_cast<uint16_t>(r);
}
template <class F>
KEL_INLINE int32_t to_i32(F v) {
    return sat_cast<int32_t>(round_half_away(v));
}
template <class F>
KEL_INLINE float to_f32(F v) {
    return static_cast<float>(v);
}
// One name per element type, for kernels that are templates over it.
template <class T, class F>
KEL_INLINE T convert_to(F v) {
    if constexpr (std::is_same_v<T, uint8_t>) return to_u8(v);
    else if constexpr (std::is_same_v<T, uint16_t>) return to_u16(v);
    else if constexpr (std::is_same_v<T, int32_t>) return to_i32(v);
    else if constexpr (std::is_same_v<T, float>) return to_f32(v);
    else static_assert(sizeof(T) == 0, "unsupported element type");
}

// ---- wrapping integer arithmetic ---------------------------------------------
// uint64_t arithmetic wraps modulo 2^64 by the language rules; this is the high
// half of the full 128-bit product.
KEL_INLINE uint64_t mul_hi64(uint64_t a, uint64_t b) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}
KEL_INLINE uint64_t rotl64(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Checked products for size limits.
KEL_INLINE bool mul_overflows(uint64_t a, uint64_t b, uint64_t* out) {
    return __builtin_mul_overflow(a, b, out);
}

// ---- number forms of messages -------------------------------------------------
namespace fmt {

// Shortest decimal digits that read back as the same value: `digits` holds the
// significant digits without a sign or point, and the value is
// 0.d1d2d3... × 10^(exp10), i.e. d1 stands at 10^(exp10-1). Only for finite,
// non-zero values.
void shortest_digits(double v, std::string& digits, int& exp10);
void shortest_digits(float v, std::string& digits, int& exp10);

// Plain float: shortest digits, never an exponent, no fraction when integral
// (2, 0.5, -1, NaN, inf, -inf, -0).
std::string plain(double v);
std::string plain(float v);
// Debug float: like plain but integral values keep ".0", and magnitudes >= 1e16
// or non-zero below 1e-4 use an exponent without a plus sign (1e16, 1.5e-7).
std::string debug(double v);
std::string debug(float v);
// "(a, b)" with debug floats.
std::string pair(double a, double b);
// "[a, b, c]" with debug floats.
std::string list(const std::vector<double>& v);
std::string list(const double* v, size_t n);
// Text in double quotes; quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s);

}  // namespace fmt
}  // namespace kelvo

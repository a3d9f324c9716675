// Affine warps: every output pixel samples the source at the point its centre
// comes from through an inverse 2x3 map (output -> source coordinates).
//
// `warp_affine` serves f32, i32 and u16 with nearest sampling in 32.32 fixed
// point or bilinear sampling in f32; `warp_affine_u8` serves u8 with the same
// nearest sampling and a fixed-point bilinear on 1/256-pixel positions and
// 8-bit weights, compiled twice (plain and AVX2, chosen by the CPU) and with a
// hand-written AVX2 routine for three channels. Every build and route gives
// the same bytes. Interp 0 is nearest; every other code is bilinear.
//
// Preconditions (the geometric dispatch guarantees them): the source is in
// standard layout (anything else stops the call), the inverse is finite.
// Positions far outside the source are clamped, so every index stays within
// +-2,000,000 before border resolution; no kernel reports an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/border.h"
#include "base/array.h"
#include "base/enums.h"
#include "base/numeric.h"

namespace kelvo::ops::warp {

// Row-major inverse map: source (u, v) = (m0 x + m1 y + m2, m3 x + m4 y + m5)
// for the output point (x, y), both in continuous pixel coordinates.
using Inverse = std::array<double, 6>;

template <class T>
Array<T> warp_affine(const Array<T>& src, const Inverse& inv, size_t out_h, size_t out_w, Interp interp,
                     BorderMode mode, std::span<const double> fill);

extern template Array<float> warp_affine<float>(const Array<float>&, const Inverse&, size_t, size_t, Interp,
                                                BorderMode, std::span<const double>);
extern template Array<int32_t> warp_affine<int32_t>(const Array<int32_t>&, const Inverse&, size_t, size_t, Interp,
                                                    BorderMode, std::span<const double>);
extern template Array<uint16_t> warp_affine<uint16_t>(const Array<uint16_t>&, const Inverse&, size_t, size_t, Interp,
                                                      BorderMode, std::span<const double>);

// The 8-bit warp; chooses its AVX2 build by CPU and lets the hand-written
// routine run when simd::avx2_available() holds.
Array<uint8_t> warp_affine_u8(const Array<uint8_t>& src, const Inverse& inv, size_t out_h, size_t out_w,
                              Interp interp, BorderMode mode, std::span<const double> fill);

// The plain x86-64 build, callable directly (tests compare builds and routes).
Array<uint8_t> warp_affine_u8_scalar(const Array<uint8_t>& src, const Inverse& inv, size_t out_h, size_t out_w,
                                     Interp interp, BorderMode mode, std::span<const double> fill,
                                     bool allow_simd);

namespace avx2 {
// The AVX2 build of `warp_affine_u8`; call only when simd::cpu_has_avx2() holds.
Array<uint8_t> warp_affine_u8(const Array<uint8_t>& src, const Inverse& inv, size_t out_h, size_t out_w,
                              Interp interp, BorderMode mode, std::span<const double> fill, bool allow_simd);
}  // namespace avx2

// ---- fixed-point positions shared by both builds ------------------------------
//
// A position is a signed 64-bit count of 2^-32 pixel, offset by 2^21 pixels so
// that every clamped position is positive: index i sits at (i + 2^21) << 32.
namespace fixed {

inline constexpr int64_t kBias = int64_t(1) << 21;                  // pixels
inline constexpr double kBiasF = 2097152.0;                        // the same, as a double
inline constexpr double kOne = 4294967296.0;                       // 2^32
inline constexpr int64_t kLo = int64_t(97152) << 32;               // index -2,000,000
inline constexpr int64_t kHi = int64_t(4097152) << 32;             // index +2,000,000

// round(v) half away from zero, as a signed 64-bit integer with saturation (NaN gives 0).
KEL_INLINE int64_t round_i64(double v) { return sat_cast<int64_t>(round_half_away(v)); }

KEL_INLINE int64_t add_sat(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MIN : INT64_MAX;
}
KEL_INLINE int64_t mul_sat(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}
KEL_INLINE int64_t clamp_pos(int64_t p) { return p < kLo ? kLo : (p > kHi ? kHi : p); }

// The clamped position of column x of a row with origin o and step k.
KEL_INLINE int64_t position(int64_t o, int64_t k, int64_t x) { return clamp_pos(add_sat(o, mul_sat(x, k))); }

// A clamped position as the index it lies in (floor).
KEL_INLINE int64_t index_of(int64_t p) { return (p >> 32) - kBias; }

// A clamped position rounded to 1/256 pixel (halves up) as the 24.8 value whose
// bits from 8 up hold index + 2^21 and whose low byte holds the fraction. Below 2^31.
KEL_INLINE int32_t pos_24_8(int64_t p) { return static_cast<int32_t>((p + (int64_t(1) << 23)) >> 24); }
KEL_INLINE int64_t index_24_8(int32_t a) { return static_cast<int64_t>(a >> 8) - kBias; }
KEL_INLINE int32_t frac_24_8(int32_t a) { return a & 255; }

// Whether o + x*k can saturate for some 0 <= x < n: when it cannot, a row's
// positions are exact integer steps and need no saturating arithmetic.
KEL_INLINE bool row_saturates(int64_t o, int64_t k, size_t n) {
    if (n == 0) return false;
    const __int128 last = static_cast<__int128>(o) + static_cast<__int128>(k) * static_cast<__int128>(n - 1);
    const __int128 step = static_cast<__int128>(k) * static_cast<__int128>(n - 1);
    return last > INT64_MAX || last < INT64_MIN || step > INT64_MAX || step < INT64_MIN;
}

// The per-call constants of the pixel-centre mapping: source index position
// (sx, sy) = (m0 x + (m1 y + c0), m3 x + (m4 y + c1)).
struct Centre {
    double c0 = 0, c1 = 0;
    explicit Centre(const Inverse& m)
        : c0(((0.5 * m[1] + 0.5 * m[0]) + m[2]) + (-0.5)), c1(((0.5 * m[4] + 0.5 * m[3]) + m[5]) + (-0.5)) {}
};

}  // namespace fixed

// The single-precision fill of C channels: channel c takes fill[min(c, len - 1)],
// every channel 0 for an empty list.
std::vector<float> fill_f32(std::span<const double> fill, size_t C);

}  // namespace kelvo::ops::warp

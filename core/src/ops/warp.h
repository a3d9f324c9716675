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

// The 8-bit warp: its AVX2 build on a processor with AVX2, and the
// hand-written routines below when simd::avx2_available() allows them.
Array<uint8_t> warp_affine_u8(const Array<uint8_t>& src, const Inverse& inv, size_t out_h, size_t out_w,
                              Interp interp, BorderMode mode, std::span<const double> fill);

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

// ---- hand-written AVX2 routines of the 8-bit warp ---------------------------------
//
// Defined in warp_avx2.cpp; call them only when simd::avx2_available() holds.
// The bilinear ones compute exactly the bytes of the scalar formula in
// warp_body.inc for pixels whose 2x2 tap square lies inside the source, and
// refuse (writing nothing) any block with another pixel, so a row made with
// them equals a row made by the scalar code. The remap kernel shares them.

// 8 consecutive output pixels of a 3-channel warp. `xs` and `ys` hold their
// 24.8 source positions (bits from 8 up: index + 2^21; low byte: fraction in
// 1/256 pixel); `src` is the whole (H, W, 3) source of `len` bytes; `dst` gets
// 24 bytes. Returns false, writing nothing, when len < 3W + 7 or any pixel has
// i0 < 0, i0 >= W - 1, j0 < 0, j0 >= H - 1 or a tap offset
// j0*3W + 3*i0 >= min(len - 3W - 7, 2^31 - 1).
bool warp_bilinear_rgb8(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs, const int32_t* ys,
                        uint8_t* dst);

// warp_bilinear_rgb8 on consecutive blocks (xs, ys and dst advancing by 8
// pixels) from the first, while each is accepted; returns the number of
// blocks done.
size_t warp_bilinear_rgb8_run(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs,
                              const int32_t* ys, size_t blocks, uint8_t* dst);

// warp_bilinear_rgb8_run for 4-channel sources: 32 bytes per block, refused
// when len < 4W + 7 or any pixel has i0 < 0, i0 >= W - 1, j0 < 0, j0 >= H - 1
// or a tap offset j0*4W + 4*i0 >= min(len - 4W - 7, 2^31 - 1).
size_t warp_bilinear_rgba8_run(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs,
                               const int32_t* ys, size_t blocks, uint8_t* dst);

// The 24.8 positions of n consecutive columns x0, x0 + 1, ... of one row:
// out[i] = (clamp(o + (x0 + i)*k, 97152 * 2^32, 4097152 * 2^32) + 2^23) >> 24,
// for a row where o + x*k does not overflow at any of these columns (the
// caller checks; the saturating form needs the scalar code).
void warp_positions(int64_t o, int64_t k, size_t x0, size_t n, int32_t* out);

// The element offsets (iy*W + ix)*C of n consecutive columns x0, x0 + 1, ...
// of a row sampled by nearest: ix = ((ox + x*kx) >> 32) - 2^21 and iy likewise
// from oy and ky. The caller guarantees that every one of these pixels lies
// inside the source (so no position overflows or needs its clamp) and that
// W*C fits in 31 bits.
void warp_offsets(int64_t ox, int64_t kx, int64_t oy, int64_t ky, size_t x0, size_t n, uint32_t row_elems,
                  uint32_t C, int32_t* out);

}  // namespace kelvo::ops::warp

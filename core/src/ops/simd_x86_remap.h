// Hand-written AVX2 routines of the remap kernel and its coordinate producers.
//
// They run only when `ops::simd::avx2_available()` holds. Each does the scalar
// code's double-precision operations in the same order, four positions per
// register and without fused multiply-add, so every value equals the scalar
// one. Each handles the largest multiple of 4 of its n positions and returns
// that count; the caller's scalar loop takes the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvo::ops::simd::x86 {

// The remap's 8-bit bilinear positions: for every i below the returned count,
// out[i] = round_half_away(256 * clamp(s[i], -2e6, 2e6)) + 2^29, a NaN s[i]
// counting as -2e6 (the 24.8 form biased by 2^21 pixels).
size_t remap_fixed_positions(const double* s, size_t n, int32_t* out);

// Nearest sampling's source offsets: with the guarded positions gx and gy,
// ix = floor(gx + 0.5) and iy = floor(gy + 0.5); out[i] = (iy*W + ix)*C when
// 0 <= ix < W and 0 <= iy < H, else -1. The caller guarantees H*W*C < 2^31.
size_t remap_nearest_offsets(const double* sx, const double* sy, size_t n, int64_t W, int64_t H, size_t C,
                             int32_t* out);

// The remap's 8-bit bilinear sampling of a 1-channel source, 8 pixels per
// block from the 24.8 positions xs and ys (as remap_fixed_positions makes
// them), on consecutive blocks from the first while each is accepted; returns
// the number of blocks done. A block is refused, writing nothing, when
// len < W + 4 or any pixel has i0 < 0, i0 >= W - 1, j0 < 0, j0 >= H - 1 or an
// offset j0*W + i0 >= min(len - W - 3, 2^31 - 1).
size_t remap_bilinear_gray8_run(const uint8_t* src, size_t len, int32_t W, int32_t H, const int32_t* xs,
                                const int32_t* ys, size_t blocks, uint8_t* dst);

// The remap's f32 bilinear sampling of a 3-channel source, 8 pixels per block
// straight from the double positions sx and sy (guarded as the kernel does),
// on consecutive blocks from the first while each is accepted; returns the
// number of blocks done. A block is refused, writing nothing, when any pixel
// has floor(gx) or floor(gy) outside [0, W - 2] or [0, H - 2], or a tap offset
// 3(floor(gy) W + floor(gx)) >= len - 3W - 6 (its 4-float loads). The caller
// guarantees len < 2^31.
size_t remap_bilinear_rgbf_run(const float* src, size_t len, int64_t W, int64_t H, const double* sx,
                               const double* sy, size_t blocks, float* dst);

// homography_coords for columns 0 .. count - 1 of row y: with X = x + 0.5 and
// Y = y + 0.5, d = (m6 X + m7 Y) + m8, sx = ((m0 X + m1 Y) + m2) / d - 0.5 and
// sy = ((m3 X + m4 Y) + m5) / d - 0.5, both NaN where d <= 1e-12.
size_t homography_row(const std::array<double, 9>& m, uint64_t y, size_t n, double* sx, double* sy);

// field_coords for columns 0 .. count - 1 of row y: sx = x + dx[x] and
// sy = y + dy[x], the f32 displacements widened to f64.
size_t field_row(const float* dx, const float* dy, uint64_t y, size_t n, double* sx, double* sy);

}  // namespace kelvo::ops::simd::x86

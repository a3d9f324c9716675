// Hand-written AVX2 routines of the three- and four-channel 8-bit bilinear warp.
//
// Runs only when `ops::simd::avx2_available()` holds. It computes exactly the
// bytes of the scalar formula in warp_u8_body.inc for pixels whose 2x2 tap
// square lies inside the source, and refuses (writing nothing) any block with
// another pixel, so a row made with it equals a row made by the scalar code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::ops::simd::x86 {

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

}  // namespace kelvo::ops::simd::x86

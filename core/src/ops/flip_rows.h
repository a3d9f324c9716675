// The row mirror and the turns on raw pixels behind the layout kernels
// (flip.h), in plain code (flip.cpp) and as hand-written AVX2 routines
// (flip_avx2.cpp); only those two files include this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::ops::flip {

// Mirrors one row of `w` pixels of `pb` bytes each from `s` into `d` (no
// overlap), in plain code. `hflip` and the half turn use it unless the AVX2
// routine below serves; tests compare the two.
void hflip_row_scalar(const uint8_t* s, uint8_t* d, size_t w, size_t pb);

// The four orientations that swap the axes, on raw pixels of `pb` bytes, in
// plain code: source pixel (y, x) of an h x w rectangle whose rows start
// `stride` bytes apart goes to row r, column c of the contiguous w x h output,
//   mode 0 (transpose)          r = x,       c = y
//   mode 1 (counter-clockwise)  r = w-1-x,   c = y
//   mode 2 (anti-transpose)     r = w-1-x,   c = h-1-y
//   mode 3 (clockwise)          r = x,       c = h-1-y
// Copied in 32 x 32 source tiles.
void turn_scalar(const uint8_t* s, size_t stride, uint8_t* d, size_t h, size_t w, size_t pb, int mode);

}  // namespace kelvo::ops::flip

namespace kelvo::ops::flip::rows {
// True for the pixel sizes the AVX2 row mirror has a routine for (1, 3 and 4 bytes).
bool hflip_row_supported(size_t pb);
// The same row mirror as `flip::hflip_row_scalar`, the same bytes; needs AVX2 and
// is called only when `avx2_available()` holds and `hflip_row_supported(pb)`.
void hflip_row(const uint8_t* s, uint8_t* d, size_t w, size_t pb);
// True for the pixel sizes the AVX2 quarter-turn family serves (1 to 4 bytes).
bool turn_supported(size_t pb);
// The same moves as `flip::turn_scalar`, the same bytes, with blocks of pixels
// (16 x 16 of 1 byte, 8 x 8 of 2 to 4 bytes) transposed in registers; the same
// calling rule as `hflip_row`.
void turn(const uint8_t* s, size_t stride, uint8_t* d, size_t h, size_t w, size_t pb, int mode);
}  // namespace kelvo::ops::flip::rows

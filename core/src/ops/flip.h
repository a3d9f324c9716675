// Array layout kernels: mirror, transpose, quarter turns, crop and pad, and
// the one-pass gather of a buffer's pending layout view (any run of the first
// four composed, see `Buf`).
//
// Each kernel borrows an (H, W, C) array (standard layout; the gather takes
// any strides) and returns a new owned standard-layout array of the same
// element type; none changes its input or reports an error. Whole pixels move unchanged, so every path (row copies,
// fixed-size pixel copies, tiled transposition) gives the same bytes.
// Instances exist for uint8_t, uint16_t, int32_t and float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/border.h"
#include "base/array.h"

namespace kelvo::ops::flip {

// Output (i, j) = input (i, W-1-j): each row with its pixels in reverse order.
template <class T> Array<T> hflip(const Array<T>& src);

// Output (i, j) = input (H-1-i, j): the rows from the last to the first.
template <class T> Array<T> vflip(const Array<T>& src);

// W x H output, output (i, j) = input (j, i); copied in 32 x 32 tiles.
template <class T> Array<T> transpose(const Array<T>& src);

// k mod 4 counter-clockwise quarter turns: 0 a copy, 1 output (i, j) =
// input (j, W-1-i), 2 output (i, j) = input (H-1-i, W-1-j), 3 output (i, j) =
// input (H-1-j, i). Odd turns give W x H and copy in 32 x 32 tiles.
template <class T> Array<T> rot90(const Array<T>& src, uint8_t k);

// Columns [x0, x1) of rows [y0, y1). A rectangle outside the array, or with
// x1 < x0 or y1 < y0, is a broken invariant that stops the call.
template <class T> Array<T> crop(const Array<T>& src, size_t x0, size_t y0, size_t x1, size_t y1);

// (top + H + bottom) x (left + W + right) output: output (i, j) is input
// (border_index(i - top, H), border_index(j - left, W)) under `mode`, or the
// fill pixel where either index is none. The fill pixel takes fill[c] for
// channel c, the last value for channels past the list, 0 for an empty list,
// each converted from f64 straight to T (`fill_value`). An output whose size
// overflows or exceeds the engine's limits stops the call.
template <class T>
Array<T> pad(const Array<T>& src, size_t top, size_t bottom, size_t left, size_t right, BorderMode mode,
             std::span<const double> fill);

// The one-pass gather of a strided view (a `Buf`'s pending layout view): a
// standard-layout copy with element (y, x, c) = src.at(y, x, c). Views whose
// strides are whole pixels take the fast paths: rows copied whole (crops,
// row mirrors) or mirrored (column mirrors, half turns), or the tiled turns
// (views that swap the axes: transpositions and quarter turns, each with any
// crop); any other view is gathered element by element.
template <class T> Array<T> gather(const Array<T>& src);

// The conversion of one fill value: u8/u16 add 0.5, clamp and truncate (NaN 0);
// i32 rounds half away from zero and saturates (NaN 0); f32 the nearest float.
template <class T> T fill_value(double v);

#define KELVO_FLIP_EXTERN(T)                                                                                  \
    extern template Array<T> hflip<T>(const Array<T>&);                                                       \
    extern template Array<T> vflip<T>(const Array<T>&);                                                       \
    extern template Array<T> transpose<T>(const Array<T>&);                                                   \
    extern template Array<T> rot90<T>(const Array<T>&, uint8_t);                                              \
    extern template Array<T> crop<T>(const Array<T>&, size_t, size_t, size_t, size_t);                        \
    extern template Array<T> pad<T>(const Array<T>&, size_t, size_t, size_t, size_t, BorderMode,              \
                                    std::span<const double>);                                                 \
    extern template T fill_value<T>(double);                                                                  \
    extern template Array<T> gather<T>(const Array<T>&);
KELVO_FLIP_EXTERN(uint8_t)
KELVO_FLIP_EXTERN(uint16_t)
KELVO_FLIP_EXTERN(int32_t)
KELVO_FLIP_EXTERN(float)
#undef KELVO_FLIP_EXTERN

#ifdef KELVO_TEST_SEAMS
// Test builds only: the row mirror and the turns on raw pixels (see
// flip_rows.h) as the kernels pick them, the AVX2 routine where it serves and
// `ops::simd::avx2_available()` holds, else plain code, so that
// `ops::simd::testing::Override` chooses; and whether a routine serves a
// pixel size.
namespace testing {
void hflip_row(const uint8_t* s, uint8_t* d, size_t w, size_t pb);
void turn(const uint8_t* s, size_t stride, uint8_t* d, size_t h, size_t w, size_t pb, int mode);
bool hflip_row_routine(size_t pb);
bool turn_routine(size_t pb);
}  // namespace testing
#endif

}  // namespace kelvo::ops::flip

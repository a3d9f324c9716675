// General remapping: every output pixel samples the source at its own position,
// which a coordinate producer gives one output row at a time.
//
// Positions are in source pixel-index units (integer values are pixel
// centres). A NaN position becomes -2000000 and every position is clamped to
// [-2000000, 2000000] before sampling, so any input resolves through the border
// mode. Nearest sampling takes floor(s + 0.5) on each axis and copies whole
// pixels; every other interpolation code samples bilinearly: single-precision
// taps for f32, i32 and u16, fixed point with 8 fractional bits for u8. The
// fill list gives one value per channel (the last repeats, empty means 0),
// converted once to the element type; bilinear taps without a source pixel
// take that converted fill. Instances exist for uint8_t, uint16_t, int32_t and
// float; none reports an error. Hand-written AVX2 routines (remap_avx2.cpp)
// take the pixels they can when simd::avx2_available() allows them, with the
// scalar bytes.
//
// Two coordinate producers go with the kernel: through an inverse homography
// and through a backward displacement field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "base/border.h"
#include "base/array.h"
#include "base/enums.h"

namespace kelvo::ops::remap {

// A borrowed callable `f(y, sx, sy)` that fills sx[x] and sy[x], the source
// column and row of output pixel (x, y), for every x of row y. The kernel calls
// it once per output row, rows in increasing order, before sampling that row.
class RowCoords {
public:
    template <class F>
        requires(!std::is_same_v<F, RowCoords>)
    RowCoords(const F& f) : self_(&f), call_(&invoke<F>) {}
    void operator()(uint64_t y, std::span<double> sx, std::span<double> sy) const { call_(self_, y, sx, sy); }

private:
    template <class F>
    static void invoke(const void* self, uint64_t y, std::span<double> sx, std::span<double> sy) {
        (*static_cast<const F*>(self))(y, sx, sy);
    }
    const void* self_;
    void (*call_)(const void*, uint64_t, std::span<double>, std::span<double>);
};

// A new out_h x out_w x C array sampled from `src` (standard layout) at the
// positions `coords` gives.
template <class T>
Array<T> remap(const Array<T>& src, size_t out_h, size_t out_w, Interp interp, BorderMode mode,
               std::span<const double> fill, RowCoords coords);

#define KELVO_REMAP_EXTERN(T)                                                                          \
    extern template Array<T> remap<T>(const Array<T>&, size_t, size_t, Interp, BorderMode,            \
                                      std::span<const double>, RowCoords);
KELVO_REMAP_EXTERN(uint8_t)
KELVO_REMAP_EXTERN(uint16_t)
KELVO_REMAP_EXTERN(int32_t)
KELVO_REMAP_EXTERN(float)
#undef KELVO_REMAP_EXTERN

// ---- coordinate producers -------------------------------------------------------
// The source pixel-index positions of the sx.size() pixels of output row y,
// for a RowCoords; sx and sy have the same length.

// A homography denominator at or below this lies on or behind the horizon:
// the point has no image.
inline constexpr double kHorizon = 1e-12;

// Source positions are guarded to [-kFar, kFar] (NaN to -kFar): beyond that
// distance every position resolves alike through any border mode. A guarded
// position is then held in 24.8 fixed point biased by kBias pixels, which
// keeps it positive and below 2^31.
inline constexpr double kFar = 2000000.0;
inline constexpr int32_t kBias = int32_t(1) << 21;

// Through the inverse homography `inv` (output -> source, row-major 3x3): the
// pixel centre (x + 0.5, y + 0.5) projected, minus 0.5; both NaN where the
// denominator is at most kHorizon.
void homography_coords(const std::array<double, 9>& inv, uint64_t y, std::span<double> sx, std::span<double> sy);

// Through a backward displacement field of width `w` with planes dx and dy:
// (x + dx[i], y + dy[i]) with i = y*w + x; an index outside either plane
// stops the call.
void field_coords(std::span<const float> dx, std::span<const float> dy, uint64_t w, uint64_t y,
                  std::span<double> sx, std::span<double> sy);

}  // namespace kelvo::ops::remap

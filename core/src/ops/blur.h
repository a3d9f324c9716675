// Separable gaussian blur: normalised one-dimensional kernels, a float path
// for f32, i32 and u16 images, and an 8-bit fixed-point path for u8 images
// (compiled plainly and for AVX2, chosen by the processor). Pixels beyond an
// edge are read by the reflect101 rule, repeated for kernels longer than the
// image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/array.h"

namespace kelvo::ops::blur {

// The normalised taps of a gaussian, 2r + 1 of them for the offsets -r..r.
// ksize 0 derives the size from sigma: 2 * trunc(3.5 * max(sigma, 0)) (a NaN
// sigma counts as 0); r = ksize / 2, so an even size gets one tap more.
// sigma <= 0 derives sigma from the size: ((n - 1) * 0.5 - 1) * 0.3 + 0.8.
// Each tap is exp(-0.5 * (i / sigma)^2) divided by the sum of all of them (in
// order from -r), in double precision, then rounded to single precision.
std::vector<float> gaussian_kernel_1d(size_t ksize, double sigma);

// Separable blur of a float, i32 or u16 image with the same taps along rows
// and columns, in single precision: each tap's product rounded, then added
// (never fused), taps in order. The result is converted back to T (u16: + 0.5,
// clamp, truncate; i32: halves away from zero, saturating). Fewer than 2 taps,
// or an image with no rows or columns, give a copy.
template <class T>
Array<T> gaussian_blur(const Array<T>& image, const std::vector<float>& kernel);

// The taps in units of 1/256: round(256 * w) (halves away from zero, negatives
// to 0), then the centre takes up the rounding error so that all sum to 256,
// never going below 0.
std::vector<uint32_t> fixed_point_taps(const std::vector<float>& kernel);

// Whether the fixed-point taps stand for the kernel: some tap besides the
// centre is non-zero (otherwise the 8-bit blur would be a copy) and those taps
// sum to at most 256 (otherwise the centre cannot absorb the excess, the taps
// sum to more than 256 and the 16-bit horizontal sums would wrap).
bool fixed_point_fits(const std::vector<uint32_t>& taps);

// The 8-bit blur: with fixed-point taps that fit, both passes in integers and
// the result (sum + 32768) >> 16, the AVX2 build when the processor has it
// (KELVO_FORCE_SCALAR does not change this choice: both give the same bytes).
// Kernels whose taps do not fit are blurred by the float path and converted
// back by adding 0.5, clamping and truncating. Fewer than 2 taps, or an image
// with no rows or columns, give a copy.
Array<uint8_t> gaussian_blur_u8(const Array<uint8_t>& image, const std::vector<float>& kernel);

// Two steps that blur_plane can do on the way: dividing every value of the
// plane by `divisor` as it is read (`divide`), and multiplying every result by
// `factor` (`scale`). Each is the one rounded operation it would be in a pass
// of its own.
struct PlaneSteps {
    bool divide = false;
    float divisor = 1.0f;
    bool scale = false;
    float factor = 1.0f;
};

// Separable blur of an h x w float plane, in place, with `kernel` (odd length,
// centred), pixels beyond an edge replicated from it: rows first, then
// columns, each output the sum from 0 of every tap's product, in tap order, in
// single precision (products rounded, never fused). Several adjacent outputs
// at once (8 in the AVX2 build, chosen when the processor has it; 4 in the
// plain one). Both builds give the same bits, so KELVO_FORCE_SCALAR does not
// change this choice.
void blur_plane(float* plane, size_t h, size_t w, const std::vector<float>& kernel, const PlaneSteps& steps = {});

}  // namespace kelvo::ops::blur

// Separable gaussian blur: normalised one-dimensional kernels, a float path
// for f32, i32 and u16 images, and an 8-bit fixed-point path for u8 images
// (compiled plainly and for AVX2, chosen by the processor). Pixels beyond an
// edge are read by the reflect101 rule, repeated for kernels longer than the
// image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::ops::blur {

// The normalised taps of a gaussian, 2r + 1 of them for the offsets -r..r.
// ksize 0 derives the size from sigma: 2 * trunc(3.5 * max(sigma, 0)) (a NaN
// sigma counts as 0); r = ksize / 2, so an even size gets one tap more.
// sigma <= 0 derives sigma from the size: ((n - 1) * 0.5 - 1) * 0.3 + 0.8.
// Each tap is exp(-0.5 * (i / sigma)^2) divided by the sum of all of them (in
// order from -r), in double precision, then rounded to single precision.
std::vector<float> gaussian_kernel_1d(size_t ksize, double sigma);

}  // namespace kelvo::ops::blur

// The engine's own pixel work for GaussNoise: its noise field.
#pragma once

#include <cstddef>

#include "sample/buffer.h"
#include "base/rng.h"

namespace kelvo::transforms {

// H * W * m values, index (y * W + x) * m + k, each mean + std * z with z
// standard normal, drawn by ops::noise::fill_normal from `rng`. With
// scale < 1 only a grid of max(1, trunc(H * scale)) x max(1, trunc(W * scale))
// points is drawn (m values each, row-major) and enlarged to H x W by the
// linear f32 resize.
PixelVec<float> noise_map(Rng& rng, size_t H, size_t W, size_t m, float mean, float std, double scale);

}  // namespace kelvo::transforms

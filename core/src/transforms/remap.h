// Helpers of the remapping transforms that the tests also call directly: the
// sizes and kernel of the elastic field and its plane operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "geo/geo.h"
#include "base/geometry.h"
#include "base/rng.h"
#include "transforms/tree.h"

namespace kelvo::transforms {

// The forward homography taking the quadrilateral `quad` (top-left, top-right,
// bottom-right, bottom-left) onto the upright w x h rectangle, or the input
// error "Perspective: degenerate quadrilateral".
Result<std::array<double, 9>> perspective_map(const std::array<Homography::Pt, 4>& quad, uint64_t w, uint64_t h);

// What the elastic field of `t` on an h x w image is built from: noise drawn
// on a gh x gw grid (coarser by `g` when sigma > 8 in the exact mode), smoothed
// with `ksize` taps of sigma `grid_sigma`, scaled by `scale`.
struct ElasticPlan {
    double g = 1;
    uint64_t gh = 1, gw = 1;
    double grid_sigma = 1;
    size_t ksize = 1;
    float scale = 0;
};
ElasticPlan elastic_plan(const ElasticTransform& t, uint64_t h, uint64_t w);

// The backward field of one elastic warp of an h x w image: one or two noise
// planes drawn from `rng` on the plan's grid (all of the first before the
// second), gaussian noise normalised to span [-1, 1], each plane smoothed,
// scaled and enlarged to h x w. `dy` repeats `dx` under `same_dxdy`.
DispField elastic_field(const ElasticTransform& t, uint64_t h, uint64_t w, Rng& rng);

// A gh x gw plane enlarged to h x w by the f32 linear resize (pixel centres
// aligned, edges clamped).
std::vector<float> upsample_plane(const std::vector<float>& plane, uint64_t gh, uint64_t gw, uint64_t h, uint64_t w);

}  // namespace kelvo::transforms

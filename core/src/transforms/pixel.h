// CoarseDropout's holes: how they are drawn, and what they do to boxes and
// keypoints (the filling of the holes is ops/dropout's).
#pragma once

#include <cstdint>
#include <vector>

#include "base/rng.h"
#include "ops/dropout.h"
#include "sample/targets.h"
#include "transforms/tree.h"

namespace kelvo::transforms {

// The same rectangle in every buffer.
using ops::dropout::Hole;

// Draws the number of holes, then for every hole its height, width, top and
// left (4 draws per hole), for an image of h x w.
std::vector<Hole> sample_holes(const CoarseDropout& t, uint64_t h, uint64_t w, Rng& rng);

// Lowers the visibility of boxes under the holes by their covered share,
// removes wholly covered ones and, with `shrink`, moves their edges inward to
// the uncovered pixels.
void dropout_boxes(std::vector<BBox>& boxes, const std::vector<Hole>& holes, uint64_t h, uint64_t w, bool shrink);

// Removes the keypoints that lie in a hole (x1 <= x < x2 and y1 <= y < y2).
void dropout_keypoints(std::vector<Keypoint>& keypoints, const std::vector<Hole>& holes);

}  // namespace kelvo::transforms

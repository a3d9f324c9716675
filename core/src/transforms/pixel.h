// The engine's own pixel work for Normalize and CoarseDropout: the per-image
// normalisation modes and the pieces of the dropout holes.
#pragma once

#include <cstdint>
#include <vector>

#include "sample/buffer.h"
#include "base/enums.h"
#include "base/rng.h"
#include "sample/targets.h"
#include "transforms/tree.h"

namespace kelvo::transforms {

// ---- Normalize ------------------------------------------------------------------

// Modes image, image_per_channel, min_max and min_max_per_channel: a new f32
// array of the buffer's shape computed from the buffer's own statistics.
// `mode` must not be Standard (that mode is the kernel's).
Array<float> normalize_per_image(const Buf& buf, NormMode mode);

// ---- CoarseDropout ---------------------------------------------------------------

// The rectangle [x1, x2) x [y1, y2) of every buffer; 0 <= x1 <= x2 <= W and
// 0 <= y1 <= y2 <= H. May be empty.
struct Hole {
    uint64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const Hole&) const = default;
};

// Draws the number of holes, then for every hole its height, width, top and
// left (4 draws per hole), for an image of h x w.
std::vector<Hole> sample_holes(const CoarseDropout& t, uint64_t h, uint64_t w, Rng& rng);

// Writes the holes into one buffer of any element type, in place. `fill` is
// the values (one per channel, the last repeated) or the mode "random"
// (one draw per element) / "random_uniform" (one draw per channel per hole).
void fill_holes(Buf& buf, const std::vector<Hole>& holes, const DropoutFill& fill, Rng& rng);

// Lowers the visibility of boxes under the holes by their covered share,
// removes wholly covered ones and, with `shrink`, moves their edges inward to
// the uncovered pixels.
void dropout_boxes(std::vector<BBox>& boxes, const std::vector<Hole>& holes, uint64_t h, uint64_t w, bool shrink);

// Removes the keypoints that lie in a hole (x1 <= x < x2 and y1 <= y < y2).
void dropout_keypoints(std::vector<Keypoint>& keypoints, const std::vector<Hole>& holes);

}  // namespace kelvo::transforms

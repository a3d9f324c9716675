// Bounding boxes and keypoints: their working forms inside the engine.
#pragma once

#include <cstdint>

namespace kelvo {

// One working box: corners in pixels of the current image, the share still
// visible, and the caller's row index. Invariant from boxes_in on: finite
// edges, x_min <= x_max, y_min <= y_max, within [0, W] x [0, H].
struct BBox {
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    double visibility = 1.0;
    uint64_t index = 0;
};

// One working keypoint: position in continuous pixel coordinates, angle in
// radians, scale, and the caller's row index.
struct Keypoint {
    double x = 0, y = 0;
    double angle = 0;
    double scale = 1.0;
    uint64_t index = 0;
};

}  // namespace kelvo

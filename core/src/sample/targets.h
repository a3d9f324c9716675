// Bounding boxes and keypoints: their working forms inside the engine, the
// caller's settings for them, and their conversion into and out of the
// working forms with the final filtering.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/enums.h"
#include "base/error.h"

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

// The caller's box settings. Fields in declaration order (the JSON order);
// defaults are those a block that names only its format takes.
struct BboxParams {
    BboxFormat format = BboxFormat::PascalVoc;
    double min_area = 0.0;        // smallest area in pixels of a returned box
    double min_visibility = 0.0;  // smallest visibility of a returned box
    double min_width = 0.0;       // smallest width in pixels
    double min_height = 0.0;      // smallest height in pixels
    bool clip = true;             // clamp input boxes reaching outside instead of refusing them
    std::optional<double> max_accept_ratio{};  // largest longer/shorter side ratio; none = no limit

    bool operator==(const BboxParams&) const = default;
};

// The caller's keypoint settings, fields in declaration order.
struct KeypointParams {
    KeypointFormat format = KeypointFormat::Xy;
    bool remove_invisible = true;     // drop keypoints ending outside the image; also drop_outside
    bool angle_in_degrees = true;     // the caller's angles are in degrees
    bool pixel_index_coords = false;  // the caller's pixel centres are whole numbers (offset 0.5)

    bool operator==(const KeypointParams&) const = default;
};

namespace targets {

// A caller's row: four f64 values (columns a format does not use are 0).
using Row = std::array<double, 4>;

// Name of a box format in messages: "PascalVoc", "Coco", "Yolo", "Kelvo".
const char* bbox_format_message_name(BboxFormat f);
// Number of columns a keypoint format uses: 2, 2, 3, 3, 4, 4.
size_t keypoint_columns(KeypointFormat f);

// Checks the box settings once, when a pipeline is built (parameter errors).
Status validate_bbox_params(const BboxParams& params);

// Caller rows -> working boxes on an h x w image; the first bad row is an
// input error.
Result<std::vector<BBox>> boxes_in(const std::vector<Row>& rows, const BboxParams& params, size_t h,
                                   size_t w);
// Caller rows -> working keypoints; the first bad row is an input error.
Result<std::vector<Keypoint>> keypoints_in(const std::vector<Row>& rows, const KeypointParams& params);

// Filters the working boxes by the settings and converts the survivors to the
// caller's format on the final h x w image: (rows, input indices).
std::pair<std::vector<Row>, std::vector<uint64_t>> boxes_out(const std::vector<BBox>& boxes,
                                                             const BboxParams& params, size_t h,
                                                             size_t w);
// Likewise for keypoints; unused columns of a row are 0.
std::pair<std::vector<Row>, std::vector<uint64_t>> keypoints_out(const std::vector<Keypoint>& keypoints,
                                                                 const KeypointParams& params, size_t h,
                                                                 size_t w);

}  // namespace targets
}  // namespace kelvo

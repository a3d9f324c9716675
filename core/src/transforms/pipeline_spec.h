// The description of a pipeline as plain data: the transforms, the
// probability of the whole, and the box and keypoint settings. Read from and
// written to JSON by json/document.h; built into a pipeline by
// engine/pipeline.h.
#pragma once

#include <optional>
#include <vector>

#include "sample/targets.h"
#include "transforms/tree.h"

namespace kelvo {

// Fields in the order of the array form and of the written document.
struct PipelineSpec {
    std::vector<Transform> transforms;
    double p = 1.0;
    std::optional<BboxParams> bbox_params;
    std::optional<KeypointParams> keypoint_params;

    bool operator==(const PipelineSpec&) const = default;
};

}  // namespace kelvo

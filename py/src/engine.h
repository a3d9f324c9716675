// What the binding uses of the engine beyond the pipeline itself: the keypoint
// settings, the reader of one lone transform and the writer of records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/pipeline.h"
#include "sample/sample.h"
#include "sample/targets.h"

namespace kelvo::py::engine {

using Pipeline = ::kelvo::Pipeline;

// The keypoint settings of a built pipeline, if any.
std::optional<KeypointParams> keypoint_params(const Pipeline& p);

// Reads one transform from `text` (only whitespace may follow it) and
// validates it as a root. A reading failure is returned in `reader_error`
// (the reader's text, position suffix included) with success status; a
// validation failure is the returned error.
Status validate_transform(std::string_view text, std::string* reader_error);

// The records as a compact JSON array ("[]" when empty).
std::string records_json(const std::vector<Applied>& records);

}  // namespace kelvo::py::engine

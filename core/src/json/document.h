// The JSON document of a pipeline description (PipelineSpec,
// transforms/pipeline_spec.h).
//
// Entry points for the pipeline and the binding:
//   json::read_pipeline_spec(text)   -> json::Res<PipelineSpec>; on failure
//       `.error().display()` is the reader message with " at line {} column {}"
//       (Pipeline::from_json wraps it in "bad pipeline spec: {}");
//   read_pipeline_spec_param(text)   -> Result<PipelineSpec>, the same with the
//       wrapping done: KelError::param("bad pipeline spec: " + message);
//   json::write_pipeline_spec(spec, out) / json::pipeline_spec_to_json(spec)
//       -> the compact document (Pipeline::to_json);
//   json::read_lone_transform(text)  -> json::Res<Transform> (json/transform_io.h),
//       one transform alone, for the binding's single-transform check; the
//       message is `.error().display()`;
//   json::applied_to_json(records)   -> std::string (json/write.h), the records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/transform_io.h"
#include "json/write.h"
#include "sample/targets.h"
#include "transforms/pipeline_spec.h"

namespace kelvo {
namespace json {

// The whole document: an object or an array of its four fields, then only
// white space. Every error carries its position.
Res<PipelineSpec> read_pipeline_spec(std::string_view text);

// The value of `bbox_params` / `keypoint_params` at the reader: null (absent)
// or a block in object or array form.
Res<std::optional<BboxParams>> read_bbox_params(Reader& r);
Res<std::optional<KeypointParams>> read_keypoint_params(Reader& r);
Res<BboxParams> read_bbox_block(Reader& r);
Res<KeypointParams> read_keypoint_block(Reader& r);

// {"transforms":[...],"p":...,"bbox_params":...,"keypoint_params":...}
void write_pipeline_spec(const PipelineSpec& spec, std::string& out);
std::string pipeline_spec_to_json(const PipelineSpec& spec);
void write_bbox_params(const BboxParams& b, std::string& out);
void write_keypoint_params(const KeypointParams& k, std::string& out);

}  // namespace json

// read_pipeline_spec with the error as KelError::param("bad pipeline spec: {}").
Result<PipelineSpec> read_pipeline_spec_param(std::string_view text);

}  // namespace kelvo

#include "engine.h"

#include "json/document.h"

namespace kelvo::py::engine {

std::optional<KeypointParams> keypoint_params(const Pipeline& p) { return p.spec().keypoint_params; }

Status validate_transform(std::string_view text, std::string* reader_error) {
    auto read = json::read_lone_transform(text);
    if (!read.ok()) {
        *reader_error = read.error().display();
        if (reader_error->empty()) stop("kelvo: a reader error without a message");
        return {};
    }
    return read.value().validate_at(0);
}

std::string records_json(const std::vector<Applied>& records) {
    // The writer has no failure of its own; running out of memory surfaces as
    // MemoryError, never as an empty text.
    return json::applied_to_json(records);
}

}  // namespace kelvo::py::engine

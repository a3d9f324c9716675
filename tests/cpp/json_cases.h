// Helpers of the JSON table tests: a row is an input text and the expected
// outcome, "ok " plus the text written back, or the reader's message with its
// position.
#pragma once

#include <string>

#include "json/transform_io.h"
#include "json/document.h"

namespace kelvo::test {

struct Case {
    std::string text;
    std::string expected;
};

// One transform read alone, written back.
inline std::string lone(const std::string& text) {
    auto r = json::read_lone_transform(text);
    return r.ok() ? "ok " + json::serialize(r.value()) : r.error().display();
}

// A pipeline document, written back.
inline std::string doc(const std::string& text) {
    auto r = json::read_pipeline_spec(text);
    return r.ok() ? "ok " + json::pipeline_spec_to_json(r.value()) : r.error().display();
}

}  // namespace kelvo::test

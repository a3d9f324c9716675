// Fuzz target: arbitrary bytes to the pipeline-document reader and to the
// single-transform reader. For every input that reads, writing it and reading
// the text back must give the same value and the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/transform_io.h"
#include "json/document.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "round trip broken (%s): %s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto spec = kelvo::json::read_pipeline_spec(text);
    if (spec.ok()) {
        const std::string written = kelvo::json::pipeline_spec_to_json(spec.value());
        auto back = kelvo::json::read_pipeline_spec(written);
        if (!back.ok()) fail(back.error().display().c_str(), written);
        if (!(back.value() == spec.value())) fail("document differs", written);
        if (kelvo::json::pipeline_spec_to_json(back.value()) != written) fail("text differs", written);
    } else if (spec.error().message.empty()) {
        fail("empty message", std::string(text));
    }

    auto t = kelvo::json::read_lone_transform(text);
    if (t.ok()) {
        const std::string written = kelvo::json::serialize(t.value());
        auto back = kelvo::json::read_lone_transform(written);
        if (!back.ok()) fail(back.error().display().c_str(), written);
        if (!(back.value() == t.value())) fail("transform differs", written);
        if (kelvo::json::serialize(back.value()) != written) fail("text differs", written);
    }
    return 0;
}

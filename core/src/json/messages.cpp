/*
 * Builds the readers' error texts: how a found buffered value is rendered, how a list of accepted
 * names is joined, and the fixed templates for missing and duplicate fields, unknown variants, and
 * wrong types, values and lengths. found dispatches on the node's kind to the found_* helpers, and
 * each template joins a found text to an expected text. type_names gives a span over the transform
 * names, built on first use.
 */
#include "json/messages.h"

#include <array>

#include "json/write.h"
#include "base/numeric.h"
#include "transforms/tree.h"

namespace kelvo::json {

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string found_u64(uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_i64(int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_f64(double v) { return "floating point `" + f64_text(v) + "`"; }
std::string found_string(std::string_view s) { return "string " + fmt::quoted(s); }

// Arrays and maps are rendered by kind only, never by their content.
std::string found(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return found_bool(n.b);
        case Node::Kind::U64: return found_u64(n.u);
        case Node::Kind::I64: return found_i64(n.i);
        case Node::Kind::F64: return found_f64(n.f);
        case Node::Kind::String: return found_string(n.s);
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    // Reached only for a kind outside the listed enumerators.
    return "map";
}

// Two names give "`a` or `b`", three give "one of `a`, `b`, `c`", one gives "`a`", and none gives
// an empty string, which unknown_variant never passes here.
std::string name_list(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 2) {
        out = "`";
        out += names[0];
        out += "` or `";
        out += names[1];
        out += '`';
        return out;
    }
    if (names.size() > 2) out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

Error missing_field(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }
Error duplicate_field(std::string_view key) { return Error("duplicate field `" + std::string(key) + "`"); }

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    // An empty name list gets its own wording instead of an empty "expected".
    if (names.empty()) return Error("unknown variant `" + std::string(name) + "`, there are no variants");
    return Error("unknown variant `" + std::string(name) + "`, expected " + name_list(names));
}

Error invalid_type(std::string_view found_text, std::string_view expected) {
    return Error("invalid type: " + std::string(found_text) + ", expected " + std::string(expected));
}
Error invalid_value(std::string_view found_text, std::string_view expected) {
    return Error("invalid value: " + std::string(found_text) + ", expected " + std::string(expected));
}
Error invalid_length(size_t n, std::string_view expected) {
    return Error("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// Singular only for 1; 0 gives "0 elements in sequence".
std::string elements_in_sequence(size_t n) {
    if (n == 1) return "1 element in sequence";
    return std::to_string(n) + " elements in sequence";
}

// The array is a function-local static filled on the first call, so the returned span stays valid
// for the rest of the program.
std::span<const std::string_view> type_names() {
    static const auto names = [] {
        std::array<std::string_view, transforms::kNumTypes> a{};
        for (size_t i = 0; i < a.size(); ++i) a[i] = transforms::kTypeNames[i];
        return a;
    }();
    return names;
}

}  // namespace kelvo::json

// The texts of the readers' messages: the templates, the rendering of a found
// value and of a list of accepted names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/node.h"

namespace kelvo::json {

// Found values: "null", "boolean `true`", "integer `-3`", "floating point `2.0`",
// "string \"a\\\"b\"", "sequence", "map".
std::string found(const Node& n);
std::string found_bool(bool b);
std::string found_u64(uint64_t v);
std::string found_i64(int64_t v);
std::string found_f64(double v);
std::string found_string(std::string_view s);

// Accepted names: "`a` or `b`", "one of `a`, `b`, `c`" ("`a`" for one name).
std::string name_list(std::span<const std::string_view> names);

// The message templates; none carries a position.
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
Error invalid_type(std::string_view found_text, std::string_view expected);
Error invalid_value(std::string_view found_text, std::string_view expected);
Error invalid_length(size_t n, std::string_view expected);

// "{n} elements in sequence", "1 element in sequence".
std::string elements_in_sequence(size_t n);

// The 30 transform type names in index order, and their rendered list.
std::span<const std::string_view> type_names();

}  // namespace kelvo::json

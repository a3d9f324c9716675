// Option values: the one-byte option enums spelled by name in JSON.
//
// Buffered level (transform keys): a string, or an object of one entry whose
// key is the name and whose value is null or an empty object. Text level (the
// `format` of the box and keypoint blocks): a string, or an object of one
// entry whose value is null. The writer always writes the code's first name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/border.h"
#include "base/enums.h"
#include "json/error.h"
#include "json/node.h"
#include "json/reader.h"

namespace kelvo::json {

// The accepted names of one enum in code order (aliases after the last code,
// standing for the last code) and the number of codes.
struct OptionInfo {
    std::span<const std::string_view> names;
    uint8_t codes;
};

template <class E>
const OptionInfo& option_info();

// Matching a decoded name; "unknown variant `{}`, expected {}" otherwise.
Res<uint8_t> match_option(const OptionInfo& info, std::string_view name);
// Buffered level.
Res<uint8_t> read_option(const OptionInfo& info, Node&& n);
// Text level, with positions.
Res<uint8_t> read_option_text(const OptionInfo& info, Reader& r);

template <class E>
Res<E> read_option(Node&& n) {
    JSON_ASSIGN(uint8_t code, read_option(option_info<E>(), std::move(n)));
    return static_cast<E>(code);
}
template <class E>
Res<E> read_option_text(Reader& r) {
    JSON_ASSIGN(uint8_t code, read_option_text(option_info<E>(), r));
    return static_cast<E>(code);
}
// The written (first) name of a code.
template <class E>
std::string_view option_name(E e) {
    const OptionInfo& info = option_info<E>();
    const auto code = static_cast<uint8_t>(e);
    return code < info.codes ? info.names[code] : std::string_view("?");
}

}  // namespace kelvo::json

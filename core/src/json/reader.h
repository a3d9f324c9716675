// The JSON text reader: a cursor over the whole text (a byte offset) with a
// nesting budget, the token readers, and the syntax messages.
//
// Positions are byte offsets; line and column are worked out only when an
// error is built. The conventions every caller relies on:
//   * `error`      positions at the current offset (after what was consumed);
//   * `peek_error` positions just after the next byte (or at the end);
//   * `fix`        gives a position-less error the current offset;
//   * a composite read that fails still passes the white space and closing
//     bracket after it (`end_seq`/`end_map`) before `fix`, so an element's
//     error lands after the element's surroundings.
// At most 127 arrays and objects may be open at once ("recursion limit
// exceeded" on the 128th). Values passed over with `skip` spend no level and
// are read without recursion, so no input can exhaust the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/node.h"

namespace kelvo::json {

class Reader {
public:
    static constexpr size_t kMaxDepth = 127;

    explicit Reader(std::string_view text) : s_(text) {}

    // White space is space, tab, line feed and carriage return only.
    // Skips it and returns the next byte, or -1 at the end of the text.
    int peek_ws();
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    void bump() { ++i_; }
    size_t offset() const { return i_; }

    Error error_at(size_t offset, std::string msg) const;
    Error error(std::string msg) const { return error_at(i_, std::move(msg)); }
    Error peek_error(std::string msg) const { return error_at(i_ < s_.size() ? i_ + 1 : s_.size(), std::move(msg)); }
    // Give `e` the current position unless it already has one.
    void fix(Error& e) const;

    // At "[" or "{": spend one nesting level (or fail) and pass the byte.
    Res<void> enter();
    void leave() { --depth_; }

    // The rest of true/false/null after its first byte.
    Res<void> literal(std::string_view rest);
    // A number, at "-" or a digit: unsigned or negative integer, or float.
    Res<Node> number();
    // A string after its opening quote; escapes resolved.
    Res<std::string> string();

    // Any value, read whole into memory.
    Res<Node> buffer();
    // Any value, checked for well-formed JSON and dropped.
    Res<void> skip();
    // The error for a value of the wrong kind standing here: scalars are read
    // and rendered (position after them), arrays and objects are not entered
    // (position before them).
    Error invalid_type(std::string_view expected);

    // Sequence and map access. `next_element` is true when an element follows
    // (the reader stands before it), false at "]" (not passed). `next_key`
    // likewise reads the key of the next entry.
    Res<bool> next_element(bool& first);
    Res<bool> next_key(bool& first, std::string& key);
    Res<void> colon();
    Res<void> end_seq();
    Res<void> end_map();
    // Only white space may follow the value.
    Res<void> end();

private:
    Res<void> skip_scalar(int c);
    Res<uint32_t> hex4();

    std::string_view s_;
    size_t i_ = 0;
    size_t depth_ = 0;
};

}  // namespace kelvo::json

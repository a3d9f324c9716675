// Compact JSON output: the number layout, string escapes and the records of
// applied transforms. Every writer appends to a caller's growable buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sample/value.h"

namespace kelvo {
struct Applied;
}

namespace kelvo::json {

// A 64-bit float in the shortest digits that read back to the same value:
// plain decimal for decimal exponents -5 to 15 (integral values with ".0"),
// otherwise "d.ddde+X" / "d.ddde-X"; NaN and infinities as null.
//   0 -> 0.0, -0 -> -0.0, 1 -> 1.0, 1e15 -> 1000000000000000.0, 1e16 -> 1e+16,
//   1e-5 -> 0.00001, 1e-6 -> 1e-6, 5e-324 -> 5e-324
void write_f64(std::string& out, double v);
std::string f64_text(double v);

// Decimal digits, and a minus sign before a negative value.
void write_u64(std::string& out, uint64_t v);
void write_i64(std::string& out, int64_t v);

// A JSON string: quote and backslash escaped, \b \t \n \f \r, other bytes
// below 0x20 as \u00XX (lower-case hex); everything else copied unchanged.
void write_string(std::string& out, std::string_view s);

// One owned value; object keys come out in their (byte-wise) sorted order.
void write_value(std::string& out, const Value& v);

// The records of one sample: [{"name":...,"params":...},...], "[]" when empty.
void applied_to_json(const std::vector<Applied>& records, std::string& out);
std::string applied_to_json(const std::vector<Applied>& records);

}  // namespace kelvo::json

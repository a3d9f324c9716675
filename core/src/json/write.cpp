/*
 * Appends compact JSON to a caller's string. Numbers, strings, Value trees and the records of
 * applied transforms each get their own writer. write_value recurses through arrays and objects
 * and hands scalars to the number and string writers, while applied_to_json wraps each record's
 * name and params. Floats take their shortest round-trip digits from fmt::shortest_digits and are
 * then laid out by exponent.
 */
#include "json/write.h"

#include <charconv>
#include <cmath>

#include "base/numeric.h"
#include "sample/sample.h"

namespace kelvo::json {

void write_f64(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The sign is written before the zero check, so -0.0 keeps its minus sign. NaN never reaches
    // this line.
    if (std::signbit(v)) out += '-';
    if (v == 0) {
        out += "0.0";
        return;
    }
    std::string digits;
    int exp10 = 0;
    fmt::shortest_digits(v, digits, exp10);  // value = 0.digits x 10^exp10
    const int e = exp10 - 1;                 // exponent of the first digit
    const int n = static_cast<int>(digits.size());
    // For 123.45 the digits are "12345" with exp10 = 3, so e = 2 and the output is "123" "." "45".
    // For 0.00123, e = -3, giving "0." followed by two zeros and then "123".
    if (e >= -5 && e <= 15) {
        if (e < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-e - 1), '0');
            out += digits;
        } else if (n > e + 1) {
            out.append(digits, 0, static_cast<size_t>(e + 1));
            out += '.';
            out.append(digits, static_cast<size_t>(e + 1), std::string::npos);
        } else {
            out += digits;
            out.append(static_cast<size_t>(e + 1 - n), '0');
            out += ".0";
        }
        return;
    }
    // For 1.5e-7 the digits are "15" with e = -7, which gives "1.5e-7".
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
}

std::string f64_text(double v) {
    std::string s;
    write_f64(s, v);
    return s;
}

void write_u64(std::string& out, uint64_t v) {
    // 24 bytes hold the 20 digits of the largest value plus a sign, so to_chars always succeeds.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_i64(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_string(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    // Iterating as unsigned char keeps bytes of 0x80 and above out of the control branch, so they
    // are copied as is.
    for (unsigned char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (ch < 0x20) {
                    out += "\\u00";
                    out += kHex[ch >> 4];
                    out += kHex[ch & 15];
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
}

void write_value(std::string& out, const Value& v) {
    // The case indices follow Value's alternative order: null, bool, u64, i64, double, string,
    // array, object.
    switch (v.v.index()) {
        case 0: out += "null"; break;
        case 1: out += std::get<1>(v.v) ? "true" : "false"; break;
        case 2: write_u64(out, std::get<2>(v.v)); break;
        case 3: write_i64(out, std::get<3>(v.v)); break;
        case 4: write_f64(out, std::get<4>(v.v)); break;
        case 5: write_string(out, std::get<5>(v.v)); break;
        case 6: {
            out += '[';
            bool first = true;
            for (const Value& e : std::get<6>(v.v)) {
                if (!first) out += ',';
                first = false;
                write_value(out, e);
            }
            out += ']';
            break;
        }
        case 7: {
            // std::map orders std::string keys byte-wise (as unsigned bytes).
            out += '{';
            bool first = true;
            for (const auto& [key, val] : std::get<7>(v.v)) {
                if (!first) out += ',';
                first = false;
                write_string(out, key);
                out += ':';
                write_value(out, val);
            }
            out += '}';
            break;
        }
        default: stop("kelvo: unknown JSON value kind");
    }
}

void applied_to_json(const std::vector<Applied>& records, std::string& out) {
    out += '[';
    bool first = true;
    for (const Applied& r : records) {
        if (!first) out += ',';
        first = false;
        // For one record named Transpose with null params, the output is
        // [{"name":"Transpose","params":null}].
        out += "{\"name\":";
        write_string(out, r.name);
        out += ",\"params\":";
        write_value(out, r.params);
        out += '}';
    }
    out += ']';
}

std::string applied_to_json(const std::vector<Applied>& records) {
    std::string out;
    out.reserve(128);
    applied_to_json(records, out);
    return out;
}

}  // namespace kelvo::json

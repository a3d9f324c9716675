/*
 * Turns floats and strings into the text used in messages. Both float forms start from the
 * shortest round-trip digits of to_chars, split into a digit string and a decimal exponent. They
 * then lay those digits out positionally, or, for debug at extreme magnitudes, with an exponent.
 * quoted escapes text byte by byte.
 */
#include "base/numeric.h"

#include <charconv>
#include <cstdio>

namespace kelvo::fmt {
namespace {

// Split the output of to_chars(scientific, shortest) "d.ddde±XX" into digits
// and a decimal exponent such that value = 0.digits × 10^exp10.
template <class F>
void split_shortest(F v, std::string& digits, int& exp10) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = s.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits.push_back(s[i]);
    int x = 0;
    // from_chars rejects a leading '+', so it is skipped, while '-' is parsed. Example: 1234.5
    // prints as "1.2345e+03", giving digits "12345", x = 3 and exp10 = 4, that is 0.12345 × 10^4.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), x);
    // "d.ddd e x" = 0.dddd × 10^(x+1)
    exp10 = x + 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Positional decimal text of 0.digits × 10^exp10, no exponent.
std::string positional(const std::string& digits, int exp10) {
    std::string out;
    const int n = static_cast<int>(digits.size());
    // With digits "12345": exp10 = -1 gives "0.012345", exp10 = 7 gives "1234500", and exp10 = 2
    // gives "12.345".
    if (exp10 <= 0) {
        out = "0.";
        out.append(static_cast<size_t>(-exp10), '0');
        out += digits;
    } else if (exp10 >= n) {
        out = digits;
        out.append(static_cast<size_t>(exp10 - n), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(exp10));
        out += '.';
        out += digits.substr(static_cast<size_t>(exp10));
    }
    return out;
}

template <class F>
std::string plain_impl(F v) {
    if (v != v) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // signbit keeps the sign of -0, so it prints "-0" rather than "0".
    std::string sign = std::signbit(v) ? "-" : "";
    if (v == 0) return sign + "0";
    std::string digits;
    int e;
    split_shortest(v, digits, e);
    return sign + positional(digits, e);
}

template <class F>
std::string debug_impl(F v) {
    if (v != v) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string sign = std::signbit(v) ? "-" : "";
    if (v == 0) return sign + "0.0";
    F a = v < 0 ? -v : v;
    std::string digits;
    int e;
    split_shortest(v, digits, e);
    // In exponent form d1 stands at 10^(e-1). Example: 1.5e-7 has digits "15" and e = -6, which
    // gives "1.5e-7".
    if (a >= F(1e16) || a < F(1e-4)) {
        std::string out = sign;
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(e - 1);
        return out;
    }
    std::string p = positional(digits, e);
    // Integral results gain ".0", so 2 prints "2.0" while 0.5 stays "0.5".
    if (p.find('.') == std::string::npos) p += ".0";
    return sign + p;
}

}  // namespace

void shortest_digits(double v, std::string& digits, int& exp10) { split_shortest(v, digits, exp10); }
void shortest_digits(float v, std::string& digits, int& exp10) { split_shortest(v, digits, exp10); }

std::string plain(double v) { return plain_impl(v); }
std::string plain(float v) { return plain_impl(v); }
std::string debug(double v) { return debug_impl(v); }
std::string debug(float v) { return debug_impl(v); }

std::string pair(double a, double b) { return "(" + debug(a) + ", " + debug(b) + ")"; }

std::string list(const double* v, size_t n) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += debug(v[i]);
    }
    out += ']';
    return out;
}
std::string list(const std::vector<double>& v) { return list(v.data(), v.size()); }

std::string quoted(std::string_view s) {
    std::string out = "\"";
    // Bytes are read unsigned so that the range tests below see 0x80..0xff as large values, and
    // those bytes are copied unchanged.
    for (unsigned char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (ch < 0x20 || ch == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
                    out += buf;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace kelvo::fmt

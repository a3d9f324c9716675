/*
 * Implements the reader's token readers over a byte cursor `i_` that only moves forward through
 * `peek`/`bump`. Each method reads one token or value and returns a `Res` holding the result or an
 * `Error` placed by `error`/`peek_error`. `buffer` builds a `Node` tree by recursion, spending one
 * nesting level per array or object through `enter`/`leave`. `skip` checks and drops a value with
 * no recursion, keeping a heap string of open brackets instead. The container helpers let callers
 * walk a container themselves, in this order: `next_element`/`next_key`, `colon` for maps, the
 * value, and after the loop `end_seq`/`end_map`.
 */
#include "json/reader.h"

#include <charconv>
#include <cstring>

#include "json/messages.h"

namespace kelvo::json {
namespace {

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte, which `hex4` turns into "invalid escape".
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by its range; for example U+00E9 gives 0xC3
// (0xC0 | 3) then 0xA9 (0x80 | 0x29). `string` passes only non-surrogate values up to 0xFFFF or
// combined pairs up to 0x10FFFF.
void push_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Shared end-of-text messages; the one used depends on what is open when the text runs out.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

}  // namespace

int Reader::peek_ws() {
    while (i_ < s_.size() && is_ws(static_cast<unsigned char>(s_[i_]))) ++i_;
    return peek();
}

Error Reader::error_at(size_t offset, std::string msg) const {
    // line = 1 + line feeds before the offset; column = bytes since the last one.
    size_t line = 1, line_start = 0;
    const char* p = s_.data();
    const char* end = p + offset;
    while (p < end) {
        // The search is bounded by `end - p`, so line feeds at or after the offset are never
        // counted.
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!lf) break;
        p = static_cast<const char*>(lf) + 1;
        ++line;
        line_start = static_cast<size_t>(p - s_.data());
    }
    return Error(std::move(msg), line, offset - line_start);
}

// Keeps an error that already has a position; only a position-less one gets the current offset.
void Reader::fix(Error& e) const {
    if (!e.positioned) e = error(std::move(e.message));
}

Res<void> Reader::enter() {
    // Fails while still standing on the bracket, so `peek_error` places the message just after the
    // 128th bracket.
    if (depth_ >= kMaxDepth) return peek_error("recursion limit exceeded");
    ++depth_;
    bump();
    return {};
}

Res<void> Reader::literal(std::string_view rest) {
    for (char want : rest) {
        if (i_ >= s_.size()) return error(kEofValue);
        const char got = s_[i_++];
        // The byte is consumed before the comparison, so for "nulx" the error lands after the "x".
        if (got != want) return error("expected ident");
    }
    return {};
}

Res<Node> Reader::number() {
    const size_t start = i_;
    bool neg = false;
    if (peek() == '-') {
        neg = true;
        bump();
    }
    // Integer part: "0" or a non-zero digit and more digits.
    int c = peek();
    // A lone "-" at the end of the text reports EOF, not an invalid number.
    if (c < 0) return error(kEofValue);
    bump();
    if (c == '0') {
        // A leading zero followed by a digit, as in "01", is refused; the error lands after the
        // second digit.
        if (is_digit(peek())) return peek_error("invalid number");
    } else if (is_digit(c)) {
        while (is_digit(peek())) bump();
    } else {
        return error("invalid number");
    }
    // Marks where the integer digits stop; the overflow check below counts leading digits from
    // here.
    const size_t int_end = i_;
    bool is_float = false;
    if (peek() == '.') {
        bump();
        if (peek() < 0) return error(kEofValue);
        if (!is_digit(peek())) return peek_error("invalid number");
        while (is_digit(peek())) bump();
        is_float = true;
    }
    long exp = 0;
    if (peek() == 'e' || peek() == 'E') {
        bump();
        bool exp_neg = false;
        if (peek() == '+' || peek() == '-') {
            exp_neg = peek() == '-';
            bump();
        }
        c = peek();
        if (c < 0) return error(kEofValue);
        bump();
        if (!is_digit(c)) return error("invalid number");
        exp = c - '0';
        while (is_digit(peek())) {
            // The exponent stops growing once it reaches 100000000. Further digits are consumed
            // but ignored, so even "1e999999999999" holds at 999999999 and cannot overflow a
            // `long`.
            if (exp < 100000000) exp = exp * 10 + (peek() - '0');
            bump();
        }
        if (exp_neg) exp = -exp;
        is_float = true;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (!is_float) {
        // Integers: 0..2^64-1 unsigned, -2^63..-1 signed; -0 and all others float.
        const char* digits = first + (neg ? 1 : 0);
        uint64_t mag = 0;
        // Parses the digits without the sign. A magnitude above 2^64-1 fails here and falls
        // through to the float path.
        auto r = std::from_chars(digits, last, mag);
        if (r.ec == std::errc() && r.ptr == last) {
            if (!neg) return Node::unsigned_int(mag);
            // A magnitude of 0 ("-0") falls through to the float -0.0. 2^63 maps straight to
            // INT64_MIN, because negating it as an `int64_t` would overflow. So
            // "-9223372036854775808" is signed and "-9223372036854775809" is a float.
            if (mag != 0 && mag <= (uint64_t{1} << 63))
                return Node::signed_int(mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag));
        }
    }
    double v = 0;
    // This parse covers the whole span, sign included.
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: decided by the decimal exponent of the first
        // significant digit. Underflow reads as a signed zero.
        const char* m = first + (neg ? 1 : 0);
        const size_t int_len = static_cast<size_t>(s_.data() + int_end - m);
        long k = 0;
        bool found = false;
        long idx = 0;
        for (const char* p = m; p < last && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') continue;
            if (*p != '0') {
                // `k` is the power of ten of the first non-zero digit. For "0.000123e-400":
                // `int_len` is 1 and the "1" has index 4, so k = 1 - 1 - 4 = -4. Then k + exp =
                // -404 < 0, which is underflow and reads as zero. For "12e400", k = 1 and 1 + 400
                // >= 0, which is an error.
                k = static_cast<long>(int_len) - 1 - idx;
                found = true;
                break;
            }
            ++idx;
        }
        if (found && k + exp >= 0) return error("number out of range");
        // Underflow keeps the sign: "-1e-400" reads as -0.0.
        v = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        return error("invalid number");
    }
    return Node::number(v);
}

Res<uint32_t> Reader::hex4() {
    uint32_t n = 0;
    // Reads exactly four hex digits, most significant first; "00e9" gives 0xE9. The error lands
    // after the offending byte.
    for (int k = 0; k < 4; ++k) {
        const int c = peek();
        if (c < 0) return error(kEofString);
        bump();
        const int h = hex_value(c);
        if (h < 0) return error("invalid escape");
        n = n * 16 + static_cast<uint32_t>(h);
    }
    return n;
}

Res<std::string> Reader::string() {
    std::string out;
    while (true) {
        // Copy the plain run up to the next quote, backslash or control byte.
        size_t j = i_;
        while (j < s_.size()) {
            const unsigned char ch = static_cast<unsigned char>(s_[j]);
            // Bytes from 0x20 upward other than the quote and backslash are copied in bulk as they
            // stand, 0x80 and above included.
            if (ch == '"' || ch == '\\' || ch < 0x20) break;
            ++j;
        }
        out.append(s_.data() + i_, j - i_);
        i_ = j;
        // The text ended before a closing quote.
        if (i_ >= s_.size()) return error(kEofString);
        const unsigned char ch = static_cast<unsigned char>(s_[i_++]);
        if (ch == '"') return out;
        if (ch < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
        // Escape.
        if (i_ >= s_.size()) return error(kEofString);
        const char e = s_[i_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                JSON_ASSIGN(uint32_t n, hex4());
                // A trailing surrogate with no leading one before it is refused.
                if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
                if (n < 0xD800 || n > 0xDBFF) {
                    push_utf8(out, n);
                    break;
                }
                // A leading surrogate: a \u escape of a trailing one must follow.
                if (peek() < 0) return error(kEofString);
                // The wrong byte is passed before the error, so the position lands after it.
                if (peek() != '\\') {
                    bump();
                    return error("unexpected end of hex escape");
                }
                bump();
                if (peek() < 0) return error(kEofString);
                if (peek() != 'u') {
                    bump();
                    return error("unexpected end of hex escape");
                }
                bump();
                JSON_ASSIGN(uint32_t n2, hex4());
                if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
                push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
                break;
            }
            default: return error("invalid escape");
        }
    }
}

Res<Node> Reader::buffer() {
    const int c = peek_ws();
    switch (c) {
        case -1: return peek_error(kEofValue);
        case 'n': bump(); JSON_TRY(literal("ull")); return Node::null();
        case 't': bump(); JSON_TRY(literal("rue")); return Node::boolean(true);
        case 'f': bump(); JSON_TRY(literal("alse")); return Node::boolean(false);
        case '"': {
            bump();
            JSON_ASSIGN(std::string s, string());
            return Node::string(std::move(s));
        }
        case '[': {
            JSON_TRY(enter());
            std::vector<Node> items;
            bool first = true;
            while (true) {
                // `next_element` consumes the commas and stops at "]" without passing it;
                // `end_seq` then passes the bracket.
                JSON_ASSIGN(bool more, next_element(first));
                if (!more) break;
                JSON_ASSIGN(Node v, buffer());
                items.push_back(std::move(v));
            }
            // Gives the nesting level back on success before the closing bracket is checked.
            leave();
            JSON_TRY(end_seq());
            return Node::array(std::move(items));
        }
        case '{': {
            JSON_TRY(enter());
            std::vector<Entry> entries;
            bool first = true;
            // `key` is reused for each entry: it is moved into the entry, then refilled by
            // `next_key`. Every entry is appended in order, so duplicate keys are kept as separate
            // entries.
            std::string key;
            while (true) {
                JSON_ASSIGN(bool more, next_key(first, key));
                if (!more) break;
                JSON_TRY(colon());
                JSON_ASSIGN(Node v, buffer());
                entries.push_back(Entry{std::move(key), std::move(v)});
            }
            leave();
            JSON_TRY(end_map());
            return Node::object(std::move(entries));
        }
        default:
            if (c == '-' || is_digit(c)) return number();
            return peek_error("expected value");
    }
}

// The scalar cases of `buffer`, with the results dropped; `skip` handles brackets itself.
Res<void> Reader::skip_scalar(int c) {
    switch (c) {
        case 'n': bump(); return literal("ull");
        case 't': bump(); return literal("rue");
        case 'f': bump(); return literal("alse");
        case '"': {
            bump();
            JSON_TRY(string());
            return {};
        }
        default:
            if (c == '-' || is_digit(c)) {
                JSON_TRY(number());
                return {};
            }
            return peek_error("expected value");
    }
}

Res<void> Reader::skip() {
    // Iterative: `open` holds the brackets of the arrays and objects entered.
    std::string open;
    while (true) {
        // A value is due.
        int c = peek_ws();
        if (c < 0) return peek_error(kEofValue);
        if (c == '[' || c == '{') {
            bump();
            open.push_back(static_cast<char>(c));
            // Right after a bracket comes either its close (an empty container), the first
            // element, or, for an object, the first key.
            const int d = peek_ws();
            const int close = c == '[' ? ']' : '}';
            if (d == close) {
                bump();
                open.pop_back();
            } else if (d < 0) {
                return peek_error(c == '[' ? kEofList : kEofObject);
            } else if (c == '[') {
                continue;  // the first element
            } else {
                // The first key and its colon are consumed here, so the loop resumes at the key's
                // value.
                if (d != '"') return peek_error("key must be a string");
                bump();
                JSON_TRY(string());
                JSON_TRY(colon());
                continue;  // the first value
            }
        } else {
            JSON_TRY(skip_scalar(c));
        }
        // A value has ended: close the containers it completes.
        while (true) {
            // With no container open, the top-level value is complete. Trailing text is left for
            // `end`.
            if (open.empty()) return {};
            const char top = open.back();
            const int close = top == '[' ? ']' : '}';
            const int d = peek_ws();
            if (d == close) {
                bump();
                open.pop_back();
                continue;
            }
            if (d < 0) return peek_error(top == '[' ? kEofList : kEofObject);
            if (d != ',') return peek_error(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            bump();
            const int e = peek_ws();
            // After a comma another element or key is required; a close there is a trailing comma.
            if (e == close) return peek_error("trailing comma");
            if (e < 0) return peek_error(kEofValue);
            if (top == '{') {
                if (e != '"') return peek_error("key must be a string");
                bump();
                JSON_TRY(string());
                JSON_TRY(colon());
            }
            break;  // the next value
        }
    }
}

Error Reader::invalid_type(std::string_view expected) {
    const int c = peek_ws();
    Error e;
    switch (c) {
        case -1: return peek_error(kEofValue);
        // Each scalar is read fully so that it can be named in the message. If that read fails,
        // its syntax error is returned instead.
        case 'n': {
            bump();
            auto r = literal("ull");
            if (!r.ok()) return std::move(r).error();
            e = json::invalid_type("null", expected);
            break;
        }
        case 't':
        case 'f': {
            bump();
            auto r = literal(c == 't' ? "rue" : "alse");
            if (!r.ok()) return std::move(r).error();
            e = json::invalid_type(found_bool(c == 't'), expected);
            break;
        }
        case '"': {
            bump();
            auto r = string();
            if (!r.ok()) return std::move(r).error();
            e = json::invalid_type(found_string(r.value()), expected);
            break;
        }
        // Brackets are not entered, so the error stands before them.
        case '[': e = json::invalid_type("sequence", expected); break;
        case '{': e = json::invalid_type("map", expected); break;
        default: {
            if (c != '-' && !is_digit(c)) return peek_error("expected value");
            auto r = number();
            if (!r.ok()) return std::move(r).error();
            e = json::invalid_type(found(r.value()), expected);
        }
    }
    // Places the built error at the current offset, which is just after a scalar or before a
    // bracket, unless it already has a position.
    fix(e);
    return e;
}

Res<bool> Reader::next_element(bool& first) {
    int c = peek_ws();
    if (c == ']') return false;
    // After the first element a comma is required: "[1 2]" gives "expected `,` or `]`". A comma
    // before the first element, as in "[,1]", passes here and then fails in the value read as
    // "expected value".
    if (c == ',' && !first) {
        bump();
        c = peek_ws();
        if (c == ']') return peek_error("trailing comma");
        if (c < 0) return peek_error(kEofValue);
        return true;
    }
    if (c < 0) return peek_error(kEofList);
    if (!first) return peek_error("expected `,` or `]`");
    first = false;
    return true;
}

Res<bool> Reader::next_key(bool& first, std::string& key) {
    int c = peek_ws();
    // "}" is not consumed. For "{}" the first call already returns false.
    if (c == '}') return false;
    if (c == ',' && !first) {
        bump();
        c = peek_ws();
    } else if (c < 0) {
        return peek_error(kEofObject);
    } else if (first) {
        first = false;
    } else {
        return peek_error("expected `,` or `}`");
    }
    if (c == '"') {
        bump();
        JSON_ASSIGN(key, string());
        return true;
    }
    // Reached after a comma, as in "{\"a\":1,}".
    if (c == '}') return peek_error("trailing comma");
    if (c < 0) return peek_error(kEofValue);
    return peek_error("key must be a string");
}

Res<void> Reader::colon() {
    const int c = peek_ws();
    if (c == ':') {
        bump();
        return {};
    }
    // Running out before the colon counts as EOF within the object.
    if (c < 0) return peek_error(kEofObject);
    return peek_error("expected `:`");
}

Res<void> Reader::end_seq() {
    const int c = peek_ws();
    if (c == ']') {
        bump();
        return {};
    }
    // Used when a caller stops reading before the "]". A comma followed by another element gives
    // "trailing characters", and a comma followed by "]" gives "trailing comma".
    if (c == ',') {
        bump();
        const int d = peek_ws();
        if (d == ']') return peek_error("trailing comma");
        if (d < 0) return peek_error(kEofValue);
        return peek_error("trailing characters");
    }
    if (c < 0) return peek_error(kEofList);
    return peek_error("trailing characters");
}

Res<void> Reader::end_map() {
    const int c = peek_ws();
    if (c == '}') {
        bump();
        return {};
    }
    // Unlike `end_seq`, a comma here is reported at once as a trailing comma, without looking
    // further.
    if (c == ',') return peek_error("trailing comma");
    if (c < 0) return peek_error(kEofObject);
    return peek_error("trailing characters");
}

Res<void> Reader::end() {
    // Called after the top-level value; anything but white space after it is refused.
    if (peek_ws() >= 0) return peek_error("trailing characters");
    return {};
}

}  // namespace kelvo::json

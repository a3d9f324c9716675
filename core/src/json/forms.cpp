/*
 * Reads buffered values into the field types of the value forms and writes those fields back as
 * JSON text. The two-shaped readers take either one value or an array of such values, always
 * return a vector, and report one fixed message when neither shape fits. The form readers test
 * only the node's kind and build their messages from messages.h with the expected type's name. The
 * Opt forms map null to an empty optional and otherwise defer to the plain form. List fields are
 * always written as arrays, so a lone `3` read by NumOrVec is written back as `[3]`.
 */
#include "json/forms.h"

#include "json/messages.h"

namespace kelvo::json {
namespace {

// True for an empty array, so `[]` passes as an empty list.
bool all_numbers(const Node& n) {
    for (const Node& e : n.items)
        if (!e.is_number()) return false;
    return true;
}
// Only U64 elements pass: `-1` (I64) or `2.0` (F64) anywhere rejects the whole array.
bool all_unsigned(const Node& n) {
    for (const Node& e : n.items)
        if (e.kind != Node::Kind::U64) return false;
    return true;
}
// Integer elements go through as_f64, so one above 2^53 becomes the nearest double.
std::vector<double> numbers_of(const Node& n) {
    std::vector<double> out;
    out.reserve(n.items.size());
    for (const Node& e : n.items) out.push_back(e.as_f64());
    return out;
}

// One message for a value that fits neither shape; it names neither the found value nor the bad
// element.
constexpr const char* kNV = "data did not match any variant of untagged enum NV";

}  // namespace

// A lone number becomes a one-element vector, `3` -> {3.0}. An array such as `[1,"a"]` gets kNV
// rather than a message about its second element.
Res<std::vector<double>> num_or_vec(Node&& n) {
    if (n.is_number()) return std::vector<double>{n.as_f64()};
    if (n.kind == Node::Kind::Array && all_numbers(n)) return numbers_of(n);
    return Error(kNV);
}

Res<std::vector<uint64_t>> usize_or_vec(Node&& n) {
    // A negative integer is kind I64, so `-2` falls through to kNV.
    if (n.kind == Node::Kind::U64) return std::vector<uint64_t>{n.u};
    if (n.kind == Node::Kind::Array && all_unsigned(n)) {
        std::vector<uint64_t> out;
        out.reserve(n.items.size());
        for (const Node& e : n.items) out.push_back(e.u);
        return out;
    }
    return Error(kNV);
}

Res<std::optional<std::vector<double>>> opt_num_or_vec(Node&& n) {
    // null gives an empty optional; `[]` gives an engaged optional holding an empty vector, and
    // the writer keeps the two apart as `null` and `[]`.
    if (n.kind == Node::Kind::Null) return std::optional<std::vector<double>>();
    JSON_ASSIGN(std::vector<double> v, num_or_vec(std::move(n)));
    return std::optional<std::vector<double>>(std::move(v));
}

// The number shapes are tried before the string, and any string text becomes a mode unchecked.
Res<transforms::DropoutFill> read_dropout_fill(Node&& n) {
    if (n.is_number()) return transforms::DropoutFill::values({n.as_f64()});
    if (n.kind == Node::Kind::Array && all_numbers(n)) return transforms::DropoutFill::values(numbers_of(n));
    if (n.kind == Node::Kind::String) return transforms::DropoutFill::mode(std::move(n.s));
    return Error("data did not match any variant of untagged enum DropoutFill");
}

namespace form {

Res<double> Number::read(Node&& n) {
    // Accepts all three number kinds; `-3` reads as -3.0.
    if (n.is_number()) return n.as_f64();
    return invalid_type(found(n), "f64");
}

Res<uint64_t> Integer::read(Node&& n) {
    if (n.kind == Node::Kind::U64) return n.u;
    // A negative integer is a wrong value, a float a wrong type: `-3` gives "invalid value:
    // integer `-3`, expected usize", `2.0` gives "invalid type: floating point `2.0`, expected
    // usize".
    if (n.kind == Node::Kind::I64) return invalid_value(found(n), "usize");
    return invalid_type(found(n), "usize");
}

Res<bool> Boolean::read(Node&& n) {
    if (n.kind == Node::Kind::Bool) return n.b;
    return invalid_type(found(n), "a boolean");
}

namespace {
// Two elements read by `Elem`, the length tested around them as a tuple is:
// short -> "a tuple of size 2", long (after both were read) -> "2 elements in sequence".
template <class Elem, class Out>
Res<Out> read_two(Node&& n) {
    // Elements are read before the length is judged. `["a"]` fails on the element's type, `[1]`
    // fails with length 1 only after its first element was read, and `[1,2,3]` reads both
    // elements, then reports "invalid length 3, expected 2 elements in sequence".
    if (n.kind != Node::Kind::Array) return invalid_type(found(n), "a tuple of size 2");
    if (n.items.empty()) return invalid_length(0, "a tuple of size 2");
    JSON_ASSIGN(auto lo, Elem::read(std::move(n.items[0])));
    if (n.items.size() < 2) return invalid_length(1, "a tuple of size 2");
    JSON_ASSIGN(auto hi, Elem::read(std::move(n.items[1])));
    if (n.items.size() > 2) return invalid_length(n.items.size(), elements_in_sequence(2));
    return Out{lo, hi};
}
}  // namespace

Res<Pair::type> Pair::read(Node&& n) { return read_two<Number, type>(std::move(n)); }
void Pair::write(std::string& out, const type& v) {
    out += '[';
    write_f64(out, v.lo);
    out += ',';
    write_f64(out, v.hi);
    out += ']';
}

Res<IntPair::type> IntPair::read(Node&& n) { return read_two<Integer, type>(std::move(n)); }
void IntPair::write(std::string& out, const type& v) {
    out += '[';
    write_u64(out, v.lo);
    out += ',';
    write_u64(out, v.hi);
    out += ']';
}

// Unlike NumOrVec, a lone number is rejected here; each element goes through Number::read, so
// `[1,true]` stops at the first bad element with "invalid type: boolean `true`, expected f64".
Res<NumberList::type> NumberList::read(Node&& n) {
    if (n.kind != Node::Kind::Array) return invalid_type(found(n), "a sequence");
    type out;
    out.reserve(n.items.size());
    for (Node& e : n.items) {
        JSON_ASSIGN(double v, Number::read(std::move(e)));
        out.push_back(v);
    }
    return out;
}
void NumberList::write(std::string& out, const type& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        write_f64(out, v[i]);
    }
    out += ']';
}

void UsizeOrVec::write(std::string& out, const type& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        write_u64(out, v[i]);
    }
    out += ']';
}

void OptNumOrVec::write(std::string& out, const type& v) {
    if (v) NumberList::write(out, *v);
    else out += "null";
}

Res<OptInteger::type> OptInteger::read(Node&& n) {
    if (n.kind == Node::Kind::Null) return type();
    JSON_ASSIGN(uint64_t v, Integer::read(std::move(n)));
    return type(v);
}
void OptInteger::write(std::string& out, const type& v) {
    if (v) write_u64(out, *v);
    else out += "null";
}

Res<OptNumber::type> OptNumber::read(Node&& n) {
    if (n.kind == Node::Kind::Null) return type();
    JSON_ASSIGN(double v, Number::read(std::move(n)));
    return type(v);
}
void OptNumber::write(std::string& out, const type& v) {
    if (v) write_f64(out, *v);
    else out += "null";
}

void Fill::write(std::string& out, const type& v) {
    // Values are written as an array even if they were read as one number; a mode is written as a
    // quoted string.
    if (const auto* vals = v.as_values()) NumberList::write(out, *vals);
    else write_string(out, *v.as_mode());
}

}  // namespace form
}  // namespace kelvo::json

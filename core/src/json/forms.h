// Value forms: how one buffered value of a transform's key (or array
// element) is read, and how the field is written back.
//
// Each form is a type with
//   using type = <field type>;
//   static Res<type> read(Node&& n);            // buffered value -> field
//   static void write(std::string& out, const type& v);
// The field tables of the transform readers (json/fields.h) name a form per
// key. Forms test the kind of value only; ranges are judged by validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/error.h"
#include "json/node.h"
#include "json/options.h"
#include "json/write.h"
#include "transforms/tree.h"

namespace kelvo::json {

// The shared readers of the two-shaped values (one number, or a list).
Res<std::vector<double>> num_or_vec(Node&& n);
Res<std::vector<uint64_t>> usize_or_vec(Node&& n);
Res<std::optional<std::vector<double>>> opt_num_or_vec(Node&& n);
// CoarseDropout's `fill`: a number or list gives fill values, else a string
// gives a mode (any text; validation judges it).
Res<transforms::DropoutFill> read_dropout_fill(Node&& n);

namespace form {

// Any number, as a 64-bit float ("f64").
struct Number {
    using type = double;
    static Res<double> read(Node&& n);
    static void write(std::string& out, double v) { write_f64(out, v); }
};
// A non-negative integer ("usize").
struct Integer {
    using type = uint64_t;
    static Res<uint64_t> read(Node&& n);
    static void write(std::string& out, uint64_t v) { write_u64(out, v); }
};
// true or false ("a boolean").
struct Boolean {
    using type = bool;
    static Res<bool> read(Node&& n);
    static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};
// Exactly two numbers ("a tuple of size 2").
struct Pair {
    using type = transforms::Range;
    static Res<type> read(Node&& n);
    static void write(std::string& out, const type& v);
};
// Exactly two non-negative integers.
struct IntPair {
    using type = transforms::CountRange;
    static Res<type> read(Node&& n);
    static void write(std::string& out, const type& v);
};
// An array of numbers of any length ("a sequence").
struct NumberList {
    using type = std::vector<double>;
    static Res<type> read(Node&& n);
    static void write(std::string& out, const type& v);
};
// A number or an array of numbers; always written as an array.
struct NumOrVec {
    using type = std::vector<double>;
    static Res<type> read(Node&& n) { return num_or_vec(std::move(n)); }
    static void write(std::string& out, const type& v) { NumberList::write(out, v); }
};
// A non-negative integer or an array of them; always written as an array.
struct UsizeOrVec {
    using type = std::vector<uint64_t>;
    static Res<type> read(Node&& n) { return usize_or_vec(std::move(n)); }
    static void write(std::string& out, const type& v);
};
// null (absent) or a number-or-list.
struct OptNumOrVec {
    using type = std::optional<std::vector<double>>;
    static Res<type> read(Node&& n) { return opt_num_or_vec(std::move(n)); }
    static void write(std::string& out, const type& v);
};
// null (absent) or a non-negative integer.
struct OptInteger {
    using type = std::optional<uint64_t>;
    static Res<type> read(Node&& n);
    static void write(std::string& out, const type& v);
};
// null (absent) or a number.
struct OptNumber {
    using type = std::optional<double>;
    static Res<type> read(Node&& n);
    static void write(std::string& out, const type& v);
};
// CoarseDropout's fill.
struct Fill {
    using type = transforms::DropoutFill;
    static Res<type> read(Node&& n) { return read_dropout_fill(std::move(n)); }
    static void write(std::string& out, const type& v);
};
// An option value of enum E, written as its first name.
template <class E>
struct Option {
    using type = E;
    static Res<E> read(Node&& n) { return read_option<E>(std::move(n)); }
    static void write(std::string& out, E v) { write_string(out, option_name(v)); }
};

}  // namespace form
}  // namespace kelvo::json

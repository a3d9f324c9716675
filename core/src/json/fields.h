// The field tables of the transform readers and writer.
//
// Every variant has ONE table: its keys in the order of the array form (`p`
// last), each with its value form (json/forms.h) and whether it is required.
// A key's default is its member's value in a default-constructed struct
// (transforms/tree.h). The table drives the object form, the array form and
// the writer, so the three never disagree.
//
// Adding a variant's table (in its own .cpp, e.g. core/src/json/readers_geometric.cpp):
//
//     #include "json/fields.h"
//     namespace kelvo::json {
//     using namespace kelvo::transforms;
//     KELVO_JSON_TABLE(Resize,
//         req<form::Integer>("height", &Resize::height),
//         req<form::Integer>("width", &Resize::width),
//         opt<form::Option<Interp>>("interpolation", &Resize::interpolation),
//         opt<form::Option<Interp>>("mask_interpolation", &Resize::mask_interpolation),
//         opt<form::Number>("p", &Resize::p))
//     }  // namespace kelvo::json
//
// A key of a warp's `Sampling` names the group, then its member:
//     opt<form::NumOrVec>("fill", &Rotate::sampling, &Sampling::fill)
// and a row may be a tuple of rows, which the table flattens in place.
//
// Each variant's table is defined exactly once.
// Forms: Number, Integer, Boolean, Pair, IntPair, NumberList, NumOrVec,
// UsizeOrVec, OptNumOrVec, OptInteger, OptNumber, Fill, Option<E>, Transforms.
// The member's type must be the form's `type`. The messages (missing and
// duplicate keys, short and long arrays) come from the shared code below.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/forms.h"
#include "json/messages.h"
#include "json/node.h"
#include "json/transform_io.h"
#include "json/write.h"
#include "transforms/tree.h"

namespace kelvo::json {

namespace form {
// A composition's children, read at the buffered level.
struct Transforms {
    using type = std::vector<Transform>;
    static Res<type> read(Node&& n) { return read_transform_list(std::move(n)); }
    static void write(std::string& out, const type& v) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            serialize(v[i], out);
        }
        out += ']';
    }
};
}  // namespace form

// One row of a table: the key and its member, either of T itself or, for a
// key of a nested group (a warp's `Sampling`), of the group `T::*part`. A key
// absent from the JSON keeps the member's value in a default-constructed T:
// the defaults are stated once, in the struct.
template <class T, class Form, class Part = T>
struct Field {
    using form = Form;
    using value_type = typename Form::type;
    static constexpr bool kNested = !std::is_same_v<Part, T>;
    std::string_view key;
    std::conditional_t<kNested, Part T::*, std::monostate> part;
    value_type Part::*member;
    bool required;

    value_type& of(T& t) const {
        if constexpr (kNested) return (t.*part).*member;
        else return t.*member;
    }
    const value_type& of(const T& t) const {
        if constexpr (kNested) return (t.*part).*member;
        else return t.*member;
    }
};

template <class Form, class T, class M>
Field<T, Form> req(std::string_view key, M T::*member) {
    static_assert(std::is_same_v<M, typename Form::type>, "field type differs from the form's type");
    return Field<T, Form>{key, {}, member, true};
}
template <class Form, class T, class M>
Field<T, Form> opt(std::string_view key, M T::*member) {
    static_assert(std::is_same_v<M, typename Form::type>, "field type differs from the form's type");
    return Field<T, Form>{key, {}, member, false};
}
// A key of the group `part` of T.
template <class Form, class T, class Part, class M>
Field<T, Form, Part> opt(std::string_view key, Part T::*part, M Part::*member) {
    static_assert(std::is_same_v<M, typename Form::type>, "field type differs from the form's type");
    return Field<T, Form, Part>{key, part, member, false};
}

namespace detail {
template <class T, class Form, class Part>
std::tuple<Field<T, Form, Part>> as_rows(Field<T, Form, Part> f) {
    return {std::move(f)};
}
template <class... F>
std::tuple<F...> as_rows(std::tuple<F...> rows) {
    return rows;
}
}  // namespace detail

// A table from rows and groups of rows (a tuple of rows, such as the keys of a
// warp's `Sampling`), flattened in the order given.
template <class... R>
auto table(R... rows) {
    return std::tuple_cat(detail::as_rows(std::move(rows))...);
}

// The type code of variant T.
template <class T, class V = Transform::Variant>
struct variant_code;
template <class T, class... Ts>
struct variant_code<T, std::variant<Ts...>> {
    static constexpr size_t value = [] {
        size_t i = 0;
        // Counts the alternatives before T: the && fold stops at the match.
        (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
        return i;
    }();
};
template <class T>
constexpr std::string_view type_name_of() {
    return transforms::kTypeNames[variant_code<T>::value];
}

namespace detail {

template <class T, class F>
Res<void> read_into(const F& f, T& t, Node&& n) {
    auto r = F::form::read(std::move(n));
    if (!r.ok()) return std::move(r).error();
    f.of(t) = std::move(r).value();
    return {};
}

template <class T, class Tuple, size_t... I>
Res<T> read_object(const Tuple& tbl, std::vector<Entry>& entries, std::index_sequence<I...>) {
    constexpr size_t N = sizeof...(I);
    T t{};
    std::array<bool, N> seen{};
    for (Entry& e : entries) {
        size_t idx = N;
        (void)((std::get<I>(tbl).key == e.key ? (idx = I, true) : false) || ...);
        if (idx == N) continue;  // not a key of this variant: dropped unread
        if (seen[idx]) return duplicate_field(e.key);
        seen[idx] = true;
        Res<void> r;
        (void)((idx == I ? (r = read_into(std::get<I>(tbl), t, std::move(e.value)), true) : false) || ...);
        if (!r.ok()) return std::move(r).error();
    }
    std::optional<Error> missing;
    (void)((std::get<I>(tbl).required && !seen[I] ? (missing = missing_field(std::get<I>(tbl).key), true)
                                                  : false) ||
           ...);
    if (missing) return std::move(*missing);
    return t;  // absent keys keep their defaults from `T t{}`
}

template <class T, class Tuple, size_t... I>
Res<T> read_array(const Tuple& tbl, std::vector<Node>& items, std::index_sequence<I...>) {
    constexpr size_t N = sizeof...(I);
    const size_t n = items.size();
    T t{};
    std::optional<Error> err;
    auto one = [&](const auto& f, size_t i) -> bool {
        if (i < n) {
            auto r = read_into(f, t, std::move(items[i]));
            if (!r.ok()) {
                err = std::move(r).error();
                return false;
            }
            return true;
        }
        if (f.required) {
            err = invalid_length(n, "struct variant Transform::" + std::string(type_name_of<T>()) + " with " +
                                        std::to_string(N) + " elements");
            return false;
        }
        return true;  // a missing optional element keeps its default from `T t{}`
    };
    (void)(one(std::get<I>(tbl), I) && ...);
    if (err) return std::move(*err);
    if (n > N) return invalid_length(n, elements_in_sequence(N));
    return t;
}

template <class T, class Tuple, size_t... I>
void write_object(const Tuple& tbl, const T& t, std::string& out, std::index_sequence<I...>) {
    out += "{\"type\":";
    write_string(out, type_name_of<T>());
    ((out += ',', write_string(out, std::get<I>(tbl).key), out += ':',
      std::tuple_element_t<I, Tuple>::form::write(out, std::get<I>(tbl).of(t))),
     ...);
    out += '}';
}

}  // namespace detail

// The field reader of one variant: the buffered rest of the transform (the
// object's entries other than "type", or the array's elements after it).
template <class T, class... F>
Res<T> read_table(const std::tuple<F...>& tbl, Node&& rest) {
    if (rest.kind == Node::Kind::Object)
        return detail::read_object<T>(tbl, rest.entries, std::index_sequence_for<F...>{});
    if (rest.kind == Node::Kind::Array)
        return detail::read_array<T>(tbl, rest.items, std::index_sequence_for<F...>{});
    return invalid_type(found(rest), "struct variant Transform::" + std::string(type_name_of<T>()));
}

template <class T, class... F>
void write_table(const std::tuple<F...>& tbl, const T& t, std::string& out) {
    detail::write_object(tbl, t, out, std::index_sequence_for<F...>{});
}

// The per-variant entry points, declared for every transform of
// KELVO_TRANSFORMS and each defined once, by KELVO_JSON_TABLE in the variant's
// table file.
#define KELVO_JSON_DECLARE_(T)                                                         \
    Res<transforms::T> read_fields(Node&& rest, std::type_identity<transforms::T>); \
    void write_fields(std::string& out, const transforms::T& t);
KELVO_TRANSFORMS(KELVO_JSON_DECLARE_)
#undef KELVO_JSON_DECLARE_

#define KELVO_JSON_TABLE(T, ...)                                                           \
    static const auto& json_table_of(std::type_identity<transforms::T>) {                  \
        static const auto tbl = table(__VA_ARGS__);                                        \
        return tbl;                                                                        \
    }                                                                                      \
    Res<transforms::T> read_fields(Node&& rest, std::type_identity<transforms::T> tag) {   \
        return read_table<transforms::T>(json_table_of(tag), std::move(rest));             \
    }                                                                                      \
    void write_fields(std::string& out, const transforms::T& t) {                          \
        write_table(json_table_of(std::type_identity<transforms::T>{}), t, out);           \
    }

}  // namespace kelvo::json

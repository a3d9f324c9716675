// The error of every reader of the pipeline description: a complete message
// and, once it has one, the position in the text where reading stopped.
//
// An error raised on a buffered value has no position; the text step it
// passes back through may give it one (`Reader::fix`). A position is set at
// most once and then kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelvo::json {

struct Error {
    std::string message;
    bool positioned = false;
    size_t line = 0;
    size_t column = 0;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, size_t l, size_t c) : message(std::move(msg)), positioned(true), line(l), column(c) {}

    // "{message}" or "{message} at line {line} column {column}".
    std::string display() const {
        if (!positioned) return message;
        return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
    bool operator==(const Error&) const = default;
};

// A reader's result: the value or the error.
template <class T>
class [[nodiscard]] Res {
public:
    Res(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Res(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Res<void> {
public:
    Res() = default;
    Res(Error e) : e_(std::move(e)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return *e_; }
    Error&& error() && { return std::move(*e_); }

private:
    std::optional<Error> e_;
};

}  // namespace kelvo::json

// Propagate a failed json::Res: `JSON_TRY(expr);`
#define JSON_TRY(expr)                                     \
    do {                                                   \
        auto&& json_try_r_ = (expr);                       \
        if (!json_try_r_.ok()) return std::move(json_try_r_).error(); \
    } while (0)

// Assign the value of a json::Res or propagate its error.
#define JSON_CAT_(a, b) a##b
#define JSON_CAT(a, b) JSON_CAT_(a, b)
#define JSON_ASSIGN(decl, expr) JSON_ASSIGN_(JSON_CAT(json_assign_r_, __LINE__), decl, expr)
#define JSON_ASSIGN_(tmp, decl, expr)                        \
    auto tmp = (expr);                                       \
    if (!tmp.ok()) return std::move(tmp).error();            \
    decl = std::move(tmp).value()

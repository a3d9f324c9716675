// An owned JSON value, as the engine builds it for the parameters of applied-
// transform records. Object keys are kept in byte-wise ascending order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;  // std::string compares bytes as unsigned

struct Value {
    // null, bool, unsigned integer, negative integer, float, string, array, object
    std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object> v;

    Value() : v(nullptr) {}
    Value(std::nullptr_t) : v(nullptr) {}
    Value(bool b) : v(b) {}
    Value(double d) : v(d) {}
    Value(uint64_t u) : v(u) {}
    Value(int64_t i) {
        if (i >= 0) v = static_cast<uint64_t>(i);
        else v = i;
    }
    Value(int i) : Value(static_cast<int64_t>(i)) {}
    Value(unsigned u) : v(static_cast<uint64_t>(u)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(Array a) : v(std::move(a)) {}
    Value(Object o) : v(std::move(o)) {}

    bool operator==(const Value&) const = default;
};

}  // namespace kelvo::json

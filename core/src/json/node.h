// A buffered value: one JSON value taken out of the text into memory until the
// reader that knows its form consumes it. Objects keep their entries in
// document order, a repeated key as a further entry. A buffered value has no
// position in the text.
//
// Nesting is bounded by the text reader's budget (127 levels), so the
// recursive copy and destruction of a node stay shallow.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::json {

struct Entry;

struct Node {
    enum class Kind : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;  // U64
    int64_t i = 0;   // I64 (always negative)
    double f = 0;    // F64
    std::string s;   // String
    std::vector<Node> items;     // Array
    std::vector<Entry> entries;  // Object

    static Node null();
    static Node boolean(bool v);
    static Node unsigned_int(uint64_t v);
    static Node signed_int(int64_t v);
    static Node number(double v);
    static Node string(std::string v);
    static Node array(std::vector<Node> v);
    static Node object(std::vector<Entry> v);

    bool is_number() const { return kind == Kind::U64 || kind == Kind::I64 || kind == Kind::F64; }
    // The value of a number as a 64-bit float (integers to the nearest double).
    double as_f64() const {
        switch (kind) {
            case Kind::U64: return static_cast<double>(u);
            case Kind::I64: return static_cast<double>(i);
            default: return f;
        }
    }
};

struct Entry {
    std::string key;
    Node value;
};

// Defined after Entry: a Node's members need Entry complete.
inline Node Node::null() { return Node{}; }
inline Node Node::boolean(bool v) {
    Node n;
    n.kind = Kind::Bool;
    n.b = v;
    return n;
}
inline Node Node::unsigned_int(uint64_t v) {
    Node n;
    n.kind = Kind::U64;
    n.u = v;
    return n;
}
inline Node Node::signed_int(int64_t v) {
    Node n;
    n.kind = Kind::I64;
    n.i = v;
    return n;
}
inline Node Node::number(double v) {
    Node n;
    n.kind = Kind::F64;
    n.f = v;
    return n;
}
inline Node Node::string(std::string v) {
    Node n;
    n.kind = Kind::String;
    n.s = std::move(v);
    return n;
}
inline Node Node::array(std::vector<Node> v) {
    Node n;
    n.kind = Kind::Array;
    n.items = std::move(v);
    return n;
}
inline Node Node::object(std::vector<Entry> v) {
    Node n;
    n.kind = Kind::Object;
    n.entries = std::move(v);
    return n;
}

}  // namespace kelvo::json

/*
 * Builds Transform values either straight from a Reader or from a buffered Node. Both paths first
 * find the type tag, which is the "type" key of an object or the first element of an array. They
 * then collect the remaining entries or items into a fresh Node and hand it to dispatch, which
 * picks the variant's field reader by the tag's code. The text-level readers pair enter with leave
 * and always consume the closing bracket before reporting, so r.fix can give a position to errors
 * that lack one. Writing goes the other way, visiting the active variant and emitting its table's
 * fields.
 */
#include "json/transform_io.h"

#include <array>

#include "json/fields.h"
#include "json/messages.h"

namespace kelvo::json {
namespace {

using ReadFn = Res<Transform> (*)(Node&&);

// Errors from the field table are returned unchanged, so at this point they carry no position.
template <class T>
Res<Transform> read_variant(Node&& rest) {
    auto r = read_fields(std::move(rest), std::type_identity<T>{});
    if (!r.ok()) return std::move(r).error();
    return Transform{std::move(r).value()};
}

#define KELVO_JSON_READER_(T) &read_variant<transforms::T>,
// The KELVO_TRANSFORMS list fixes the slot order, which must match transforms::type_index. Codes
// reaching dispatch come from match_type or from the U64 branch, which bounds them by kNumTypes.
constexpr std::array<ReadFn, transforms::kNumTypes> kReaders{KELVO_TRANSFORMS(KELVO_JSON_READER_)};
#undef KELVO_JSON_READER_

// Every field reader of the variant runs on the rest once the tag is known.
Res<Transform> dispatch(size_t code, Node&& rest) { return kReaders[code](std::move(rest)); }

// An unknown name yields an error that lists every name from type_names().
Res<size_t> match_type(std::string_view name) {
    if (auto i = transforms::type_index(name)) return *i;
    return unknown_variant(name, type_names());
}

// Holds the resolved type code and everything else in the value, buffered for the field reader.
struct Tagged {
    size_t code;
    Node rest;
};

// The object form at the text level, after "{": the tag is read when met,
// every other entry is buffered whole.
Res<Tagged> tagged_object(Reader& r) {
    std::optional<size_t> tag;
    std::vector<Entry> rest;
    bool first = true;
    std::string key;
    while (true) {
        JSON_ASSIGN(bool more, r.next_key(first, key));
        if (!more) break;
        // The tag may sit anywhere among the keys. For example, {"p":0.5,"type":"VerticalFlip"}
        // buffers p first and then reads the tag.
        if (key == "type") {
            // Positioned now, just after the repeated key and its white space:
            // the closing read below must not move it past a "}" that follows.
            if (tag) {
                r.peek_ws();
                Error e = duplicate_field("type");
                r.fix(e);
                return e;
            }
            JSON_TRY(r.colon());
            JSON_ASSIGN(tag, parse_type_tag(r));
        } else {
            JSON_TRY(r.colon());
            JSON_ASSIGN(Node v, r.buffer());
            rest.push_back(Entry{std::move(key), std::move(v)});
        }
    }
    // This is only checked after the whole object has been read, so an object with no tag still
    // has its other entries buffered.
    if (!tag) return missing_field("type");
    return Tagged{*tag, Node::object(std::move(rest))};
}

// The array form at the text level, after "[".
Res<Tagged> tagged_array(Reader& r) {
    bool first = true;
    JSON_ASSIGN(bool more, r.next_element(first));
    // An empty "[]" has no first element to serve as the tag.
    if (!more) return missing_field("type");
    // Only the first element is the tag, and the remaining elements keep their order as a
    // positional array for the field reader.
    JSON_ASSIGN(size_t tag, parse_type_tag(r));
    std::vector<Node> rest;
    while (true) {
        JSON_ASSIGN(bool next, r.next_element(first));
        if (!next) break;
        JSON_ASSIGN(Node v, r.buffer());
        rest.push_back(std::move(v));
    }
    return Tagged{tag, Node::array(std::move(rest))};
}

}  // namespace

// At the text level only a quoted name is accepted, and a number here fails with invalid_type.
// Reaching the end of input first gives an end-of-input error.
Res<size_t> parse_type_tag(Reader& r) {
    const int c = r.peek_ws();
    if (c < 0) return r.peek_error("EOF while parsing a value");
    if (c != '"') return r.invalid_type("variant identifier");
    r.bump();
    JSON_ASSIGN(std::string name, r.string());
    auto m = match_type(name);
    if (!m.ok()) {
        Error e = std::move(m).error();
        r.fix(e);  // just after the closing quote
        return e;
    }
    return m;
}

// At the buffered level an index is also accepted. For example, 3 gives code 3, while any value of
// kNumTypes or above fails with invalid_value.
Res<size_t> parse_type_tag(Node&& n) {
    switch (n.kind) {
        case Node::Kind::String: return match_type(n.s);
        case Node::Kind::U64:
            if (n.u < transforms::kNumTypes) return static_cast<size_t>(n.u);
            return invalid_value(found(n), "variant index 0 <= i < 30");
        default: return invalid_type(found(n), "variant identifier");
    }
}

Res<Transform> deserialize_transform(Reader& r) {
    const int c = r.peek_ws();
    if (c != '{' && c != '[') return r.invalid_type("internally tagged enum Transform");
    JSON_TRY(r.enter());
    auto tagged = c == '{' ? tagged_object(r) : tagged_array(r);
    r.leave();
    // The closing is read even after a failure, so that the error lands after it.
    auto end = c == '{' ? r.end_map() : r.end_seq();
    if (!tagged.ok()) {
        Error e = std::move(tagged).error();
        r.fix(e);
        return e;
    }
    if (!end.ok()) return std::move(end).error();
    Tagged t = std::move(tagged).value();
    // Dispatch runs only after the closing bracket has been consumed, so field-reader errors come
    // back without a position.
    return dispatch(t.code, std::move(t.rest));
}

Res<Transform> deserialize_transform(Node&& n) {
    size_t code = 0;
    Node rest;
    if (n.kind == Node::Kind::Object) {
        std::optional<size_t> tag;
        std::vector<Entry> entries;
        for (Entry& e : n.entries) {
            if (e.key == "type") {
                // The first "type" has already been parsed at this point, so a repeated key is
                // reported even when both names agree.
                if (tag) return duplicate_field("type");
                JSON_ASSIGN(tag, parse_type_tag(std::move(e.value)));
            } else {
                entries.push_back(std::move(e));
            }
        }
        if (!tag) return missing_field("type");
        code = *tag;
        rest = Node::object(std::move(entries));
    } else if (n.kind == Node::Kind::Array) {
        if (n.items.empty()) return missing_field("type");
        // For example, ["VerticalFlip",0.5] gives the tag from item 0 and leaves [0.5] as the
        // rest.
        JSON_ASSIGN(code, parse_type_tag(std::move(n.items[0])));
        std::vector<Node> items;
        // The items are known to be non-empty here, so size() - 1 does not wrap.
        items.reserve(n.items.size() - 1);
        for (size_t i = 1; i < n.items.size(); ++i) items.push_back(std::move(n.items[i]));
        rest = Node::array(std::move(items));
    } else {
        return invalid_type(found(n), "internally tagged enum Transform");
    }
    return dispatch(code, std::move(rest));
}

Res<std::vector<Transform>> read_transform_list(Reader& r) {
    const int c = r.peek_ws();
    if (c != '[') return r.invalid_type("a sequence");
    JSON_TRY(r.enter());
    std::vector<Transform> list;
    // This keeps the single failure that ends the loop, and later elements are not read.
    Res<void> status;
    bool first = true;
    while (true) {
        auto more = r.next_element(first);
        if (!more.ok()) {
            status = std::move(more).error();
            break;
        }
        if (!more.value()) break;
        auto t = deserialize_transform(r);
        if (!t.ok()) {
            status = std::move(t).error();
            break;
        }
        list.push_back(std::move(t).value());
    }
    r.leave();
    // An element's error without a position takes the one reached after the
    // element's comma (and white space) or the list's closing bracket.
    auto end = r.end_seq();
    if (!status.ok()) {
        Error e = std::move(status).error();
        r.fix(e);
        return e;
    }
    // A bad closing bracket is reported only when every element succeeded.
    if (!end.ok()) return std::move(end).error();
    return list;
}

Res<std::vector<Transform>> read_transform_list(Node&& n) {
    if (n.kind != Node::Kind::Array) return invalid_type(found(n), "a sequence");
    std::vector<Transform> list;
    list.reserve(n.items.size());
    // The first failing element ends the list, and its error carries no position at this level.
    for (Node& e : n.items) {
        JSON_ASSIGN(Transform t, deserialize_transform(std::move(e)));
        list.push_back(std::move(t));
    }
    return list;
}

Res<Transform> read_lone_transform(std::string_view text) {
    Reader r(text);
    JSON_ASSIGN(Transform t, deserialize_transform(r));
    // This runs only after a successful read, so an error in the transform itself takes precedence
    // over trailing text.
    JSON_TRY(r.end());
    return t;
}

// write_fields uses the field table of whichever alternative t.v currently holds.
void serialize(const Transform& t, std::string& out) {
    std::visit([&](const auto& v) { write_fields(out, v); }, t.v);
}

std::string serialize(const Transform& t) {
    std::string out;
    out.reserve(128);
    serialize(t, out);
    return out;
}

}  // namespace kelvo::json

/*
 * Reads and writes the pipeline description directly on the text through a Reader.
 * read_pipeline_spec runs read_text_struct over the four top-level keys. Their field readers
 * descend into the transform list and the two optional parameter blocks, and each block is itself
 * a read_text_struct. Every struct accepts the object or the array form, with its first key
 * required. The writers emit the object form with every field in key order and null for absent
 * blocks, so their output reads back through the object branch.
 */
#include "json/document.h"

#include <array>
#include <span>

#include "json/messages.h"
#include "json/options.h"

namespace kelvo::json {
namespace {

// A leading '+' or '.' is therefore reported as a wrong type before number() is tried.
bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// Text-level value forms of the document and the blocks.
Res<double> read_f64_text(Reader& r) {
    const int c = r.peek_ws();
    // peek_ws gives a negative value at the end of the text.
    if (c < 0) return r.peek_error("EOF while parsing a value");
    if (!is_number_start(c)) return r.invalid_type("f64");
    JSON_ASSIGN(Node n, r.number());
    return n.as_f64();
}

Res<bool> read_bool_text(Reader& r) {
    const int c = r.peek_ws();
    if (c < 0) return r.peek_error("EOF while parsing a value");
    // The first letter is consumed, so literal checks only the rest; "tru" fails inside literal,
    // not as a wrong type.
    if (c == 't') {
        r.bump();
        JSON_TRY(r.literal("rue"));
        return true;
    }
    if (c == 'f') {
        r.bump();
        JSON_TRY(r.literal("alse"));
        return false;
    }
    return r.invalid_type("a boolean");
}

Res<std::optional<double>> read_opt_f64_text(Reader& r) {
    // Only 'n' selects null; a value starting with 'n' must then spell "null", and anything else
    // goes to the number reader.
    if (r.peek_ws() == 'n') {
        r.bump();
        JSON_TRY(r.literal("ull"));
        return std::optional<double>();
    }
    JSON_ASSIGN(double v, read_f64_text(r));
    return std::optional<double>(v);
}

// A struct read at the text level, in object form (keys matched exactly,
// others skipped unread, a repeated key refused, the leading `required` keys
// required) or array form (the keys in order; a surplus element is
// "trailing characters"). `read_field(i)` reads the value of key i at the
// reader into the struct, whose other fields keep their defaults.
template <class Fn>
Res<void> read_text_struct(Reader& r, std::string_view name, std::span<const std::string_view> keys,
                           size_t required, Fn&& read_field) {
    const int c = r.peek_ws();
    if (c < 0) return r.peek_error("EOF while parsing a value");
    if (c != '{' && c != '[') return r.invalid_type("struct " + std::string(name));
    // Every path past a successful enter reaches the leave below.
    JSON_TRY(r.enter());
    Res<void> status;
    const size_t n = keys.size();
    if (c == '{') {
        status = [&]() -> Res<void> {
            // Eight slots cover the longest key list, which has seven keys.
            std::array<bool, 8> seen{};
            bool first = true;
            std::string key;
            while (true) {
                JSON_ASSIGN(bool more, r.next_key(first, key));
                if (!more) break;
                // idx stays n for an unknown key, which is then skipped with its value unread.
                size_t idx = n;
                for (size_t i = 0; i < n; ++i)
                    if (keys[i] == key) idx = i;
                if (idx == n) {
                    JSON_TRY(r.colon());
                    JSON_TRY(r.skip());
                    continue;
                }
                if (seen[idx]) {
                    // Positioned now, just after the repeated key and its white
                    // space, before the closing read can pass a "}".
                    r.peek_ws();
                    Error e = duplicate_field(keys[idx]);
                    r.fix(e);
                    return e;
                }
                seen[idx] = true;
                JSON_TRY(r.colon());
                JSON_TRY(read_field(idx));
            }
            // With required = 1, only the first key must appear; {"p":0.5} yields
            // missing_field("transforms").
            for (size_t i = 0; i < required; ++i)
                if (!seen[i]) return missing_field(keys[i]);
            return {};
        }();
    } else {
        status = [&]() -> Res<void> {
            bool first = true;
            // Elements bind to keys by position. For PipelineSpec, [] fails at i = 0 as
            // invalid_length(0, "struct PipelineSpec with 4 elements"); a fifth element is left
            // for end_seq to refuse.
            for (size_t i = 0; i < n; ++i) {
                JSON_ASSIGN(bool more, r.next_element(first));
                if (!more) {
                    if (i < required)
                        return invalid_length(i, "struct " + std::string(name) + " with " + std::to_string(n) +
                                                     " elements");
                    break;
                }
                JSON_TRY(read_field(i));
            }
            return {};
        }();
    }
    r.leave();
    // The closing is read even after a failure, so that the error lands after it.
    auto end = c == '{' ? r.end_map() : r.end_seq();
    // A failure of the body wins over one from the closing read. fix positions the body's error
    // just past the closing, only if it had no position yet.
    if (!status.ok()) {
        Error e = std::move(status).error();
        r.fix(e);
        return e;
    }
    return end;
}

// The index of each key is its case in the field switches below and its place in the array form;
// the first key is the required one.
constexpr std::array<std::string_view, 4> kSpecKeys{"transforms", "p", "bbox_params", "keypoint_params"};
constexpr std::array<std::string_view, 7> kBboxKeys{"format",     "min_area", "min_visibility",  "min_width",
                                                    "min_height", "clip",     "max_accept_ratio"};
constexpr std::array<std::string_view, 4> kKeypointKeys{"format", "remove_invisible", "angle_in_degrees",
                                                        "pixel_index_coords"};

}  // namespace

Res<BboxParams> read_bbox_block(Reader& r) {
    BboxParams b;
    // Fields that are absent keep BboxParams' own defaults; the default case is max_accept_ratio,
    // the only field that accepts null.
    JSON_TRY(read_text_struct(r, "BboxParams", kBboxKeys, 1, [&](size_t i) -> Res<void> {
        switch (i) {
            case 0: { JSON_ASSIGN(b.format, read_option_text<BboxFormat>(r)); break; }
            case 1: { JSON_ASSIGN(b.min_area, read_f64_text(r)); break; }
            case 2: { JSON_ASSIGN(b.min_visibility, read_f64_text(r)); break; }
            case 3: { JSON_ASSIGN(b.min_width, read_f64_text(r)); break; }
            case 4: { JSON_ASSIGN(b.min_height, read_f64_text(r)); break; }
            case 5: { JSON_ASSIGN(b.clip, read_bool_text(r)); break; }
            default: { JSON_ASSIGN(b.max_accept_ratio, read_opt_f64_text(r)); break; }
        }
        return {};
    }));
    return b;
}

Res<KeypointParams> read_keypoint_block(Reader& r) {
    KeypointParams k;
    JSON_TRY(read_text_struct(r, "KeypointParams", kKeypointKeys, 1, [&](size_t i) -> Res<void> {
        switch (i) {
            case 0: { JSON_ASSIGN(k.format, read_option_text<KeypointFormat>(r)); break; }
            case 1: { JSON_ASSIGN(k.remove_invisible, read_bool_text(r)); break; }
            case 2: { JSON_ASSIGN(k.angle_in_degrees, read_bool_text(r)); break; }
            default: { JSON_ASSIGN(k.pixel_index_coords, read_bool_text(r)); break; }
        }
        return {};
    }));
    return k;
}

// null gives an empty optional; any other value must be a whole block.
Res<std::optional<BboxParams>> read_bbox_params(Reader& r) {
    if (r.peek_ws() == 'n') {
        r.bump();
        JSON_TRY(r.literal("ull"));
        return std::optional<BboxParams>();
    }
    JSON_ASSIGN(BboxParams b, read_bbox_block(r));
    return std::optional<BboxParams>(b);
}

Res<std::optional<KeypointParams>> read_keypoint_params(Reader& r) {
    if (r.peek_ws() == 'n') {
        r.bump();
        JSON_TRY(r.literal("ull"));
        return std::optional<KeypointParams>();
    }
    JSON_ASSIGN(KeypointParams k, read_keypoint_block(r));
    return std::optional<KeypointParams>(k);
}

Res<PipelineSpec> read_pipeline_spec(std::string_view text) {
    Reader r(text);
    PipelineSpec spec;
    JSON_TRY(read_text_struct(r, "PipelineSpec", kSpecKeys, 1, [&](size_t i) -> Res<void> {
        switch (i) {
            case 0: { JSON_ASSIGN(spec.transforms, read_transform_list(r)); break; }
            case 1: { JSON_ASSIGN(spec.p, read_f64_text(r)); break; }
            case 2: { JSON_ASSIGN(spec.bbox_params, read_bbox_params(r)); break; }
            default: { JSON_ASSIGN(spec.keypoint_params, read_keypoint_params(r)); break; }
        }
        return {};
    }));
    // The struct must be followed only by white space; anything else is an error with a position.
    JSON_TRY(r.end());
    return spec;
}

// All seven keys are written in kBboxKeys order, so the output also matches the array-form order.
void write_bbox_params(const BboxParams& b, std::string& out) {
    out += "{\"format\":";
    write_string(out, option_name(b.format));
    out += ",\"min_area\":";
    write_f64(out, b.min_area);
    out += ",\"min_visibility\":";
    write_f64(out, b.min_visibility);
    out += ",\"min_width\":";
    write_f64(out, b.min_width);
    out += ",\"min_height\":";
    write_f64(out, b.min_height);
    out += ",\"clip\":";
    out += b.clip ? "true" : "false";
    out += ",\"max_accept_ratio\":";
    if (b.max_accept_ratio) write_f64(out, *b.max_accept_ratio);
    else out += "null";
    out += '}';
}

void write_keypoint_params(const KeypointParams& k, std::string& out) {
    out += "{\"format\":";
    write_string(out, option_name(k.format));
    out += ",\"remove_invisible\":";
    out += k.remove_invisible ? "true" : "false";
    out += ",\"angle_in_degrees\":";
    out += k.angle_in_degrees ? "true" : "false";
    out += ",\"pixel_index_coords\":";
    out += k.pixel_index_coords ? "true" : "false";
    out += '}';
}

void write_pipeline_spec(const PipelineSpec& spec, std::string& out) {
    out += "{\"transforms\":[";
    for (size_t i = 0; i < spec.transforms.size(); ++i) {
        if (i) out += ',';
        // Each transform writes its own JSON through serialize, separated by commas.
        serialize(spec.transforms[i], out);
    }
    out += "],\"p\":";
    write_f64(out, spec.p);
    out += ",\"bbox_params\":";
    if (spec.bbox_params) write_bbox_params(*spec.bbox_params, out);
    else out += "null";
    out += ",\"keypoint_params\":";
    if (spec.keypoint_params) write_keypoint_params(*spec.keypoint_params, out);
    else out += "null";
    out += '}';
}

std::string pipeline_spec_to_json(const PipelineSpec& spec) {
    std::string out;
    // 128 is only a starting capacity; the string grows as needed.
    out.reserve(128);
    write_pipeline_spec(spec, out);
    return out;
}

}  // namespace kelvo::json

namespace kelvo {

Result<PipelineSpec> read_pipeline_spec_param(std::string_view text) {
    auto r = json::read_pipeline_spec(text);
    // The message is display(), so it keeps the " at line … column …" suffix when the error has a
    // position.
    if (!r.ok()) return KelError::param("bad pipeline spec: " + r.error().display());
    return std::move(r).value();
}

}  // namespace kelvo

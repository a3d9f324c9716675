/*
 * Maps each option enum to its accepted names and reads an option value either from a buffered
 * node or directly from the text. Each enum's OptionInfo pairs a name list with a count of codes,
 * and match_option turns a name into a code by its index, folding any index at or past that count
 * onto the last code. read_option takes a bare string, or a map with one entry whose key is the
 * name and whose value is unit. read_option_text does the same from a Reader and places a bad
 * name's error just after that name's closing quote.
 */
#include "json/options.h"

#include <array>

#include "json/messages.h"

namespace kelvo::json {
namespace {

// Turns the const char* name arrays into string_view arrays at compile time, so they can be viewed
// as spans.
template <size_t N>
constexpr std::array<std::string_view, N> views(const std::array<const char*, N>& a) {
    std::array<std::string_view, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = a[i];
    return out;
}

// Six names over five codes: the last two spellings are one mode.
constexpr std::array<std::string_view, 6> kBorderNames{"constant", "replicate", "reflect",
                                                       "wrap", "reflect101", "reflect_101"};
constexpr auto kInterpNames = views(enum_names::kInterp);
constexpr auto kGrayNames = views(enum_names::kGrayMethod);
constexpr auto kBboxMethodNames = views(enum_names::kBboxMethod);
constexpr auto kPadNames = views(enum_names::kPadPosition);
constexpr auto kNormNames = views(enum_names::kNormMode);
constexpr auto kNoiseNames = views(enum_names::kNoiseDistribution);
constexpr auto kDropBboxNames = views(enum_names::kDropoutBboxes);
constexpr auto kDropKpNames = views(enum_names::kDropoutKeypoints);
constexpr auto kBboxFormatNames = views(enum_names::kBboxFormat);
constexpr auto kKpFormatNames = views(enum_names::kKeypointFormat);

// The span refers to namespace-scope arrays, which outlive every OptionInfo; the count of codes is
// narrowed to uint8_t.
template <size_t N>
OptionInfo info_of(const std::array<std::string_view, N>& names, size_t codes) {
    return OptionInfo{std::span<const std::string_view>(names), static_cast<uint8_t>(codes)};
}

}  // namespace

// Each specialization builds its OptionInfo once, on first call, and returns the same object
// after.
#define KELVO_OPTION_INFO(E, NAMES, CODES)              \
    template <>                                         \
    const OptionInfo& option_info<E>() {                \
        static const OptionInfo info = info_of(NAMES, CODES); \
        return info;                                    \
    }
KELVO_OPTION_INFO(BorderMode, kBorderNames, 5)
KELVO_OPTION_INFO(Interp, kInterpNames, kInterpNames.size())
KELVO_OPTION_INFO(GrayMethod, kGrayNames, kGrayNames.size())
KELVO_OPTION_INFO(BboxMethod, kBboxMethodNames, kBboxMethodNames.size())
KELVO_OPTION_INFO(PadPosition, kPadNames, kPadNames.size())
KELVO_OPTION_INFO(NormMode, kNormNames, kNormNames.size())
KELVO_OPTION_INFO(NoiseDistribution, kNoiseNames, kNoiseNames.size())
KELVO_OPTION_INFO(DropoutBboxes, kDropBboxNames, kDropBboxNames.size())
KELVO_OPTION_INFO(DropoutKeypoints, kDropKpNames, kDropKpNames.size())
KELVO_OPTION_INFO(BboxFormat, kBboxFormatNames, kBboxFormatNames.size())
KELVO_OPTION_INFO(KeypointFormat, kKpFormatNames, kKpFormatNames.size())
#undef KELVO_OPTION_INFO

Res<uint8_t> match_option(const OptionInfo& info, std::string_view name) {
    // The first matching name wins; an index at or past `codes` maps to `codes - 1`. For
    // BorderMode, "reflect_101" is index 5, 5 < 5 fails, so it yields code 4, the same as
    // "reflect101". The error lists every name, aliases included.
    for (size_t i = 0; i < info.names.size(); ++i)
        if (info.names[i] == name) return static_cast<uint8_t>(i < info.codes ? i : info.codes - 1);
    return unknown_variant(name, info.names);
}

Res<uint8_t> read_option(const OptionInfo& info, Node&& n) {
    if (n.kind == Node::Kind::String) return match_option(info, n.s);
    if (n.kind != Node::Kind::Object) return invalid_type(found(n), "string or map");
    // Checks in order: one entry, then the name, then the payload.
    if (n.entries.size() != 1) return invalid_value("map", "map with a single key");
    JSON_ASSIGN(uint8_t code, match_option(info, n.entries[0].key));
    const Node& payload = n.entries[0].value;
    // Both `{"linear":null}` and `{"linear":{}}` are accepted; `{"linear":1}` gives "invalid type:
    // integer `1`, expected unit".
    const bool unit = payload.kind == Node::Kind::Null ||
                      (payload.kind == Node::Kind::Object && payload.entries.empty());
    if (!unit) return invalid_type(found(payload), "unit");
    return code;
}

Res<uint8_t> read_option_text(const OptionInfo& info, Reader& r) {
    // peek_ws yields a negative value at the end of the input.
    const int c = r.peek_ws();
    if (c < 0) return r.peek_error("EOF while parsing a value");
    if (c == '"') {
        r.bump();
        JSON_ASSIGN(std::string name, r.string());
        auto m = match_option(info, name);
        if (!m.ok()) {
            Error e = std::move(m).error();
            r.fix(e);  // just after the closing quote
            return e;
        }
        return m;
    }
    // Anything but a string or a map, such as a number, is reported as "expected value" at the
    // current position.
    if (c != '{') return r.peek_error("expected value");
    JSON_TRY(r.enter());
    // The one entry's key is the name.
    const int k = r.peek_ws();
    // An empty map `{}` names no option and is rejected.
    if (k == '}') return r.peek_error("expected value");
    if (k < 0) return r.peek_error("EOF while parsing an object");
    if (k != '"') return r.peek_error("key must be a string");
    r.bump();
    JSON_ASSIGN(std::string name, r.string());
    auto m = match_option(info, name);
    if (!m.ok()) {
        Error e = std::move(m).error();
        r.fix(e);
        return e;
    }
    JSON_TRY(r.colon());
    // The value must be null.
    const int v = r.peek_ws();
    if (v < 0) return r.peek_error("EOF while parsing a value");
    // Only the literal null is accepted as the payload here, so `{}` in this place fails with
    // "expected unit".
    if (v == 'n') {
        r.bump();
        JSON_TRY(r.literal("ull"));
    } else {
        return r.invalid_type("unit");
    }
    // Pairs with the r.enter() above, once the entry's value is read.
    r.leave();
    const int end = r.peek_ws();
    if (end == '}') {
        r.bump();
        return m;
    }
    if (end < 0) return r.peek_error("EOF while parsing an object");
    // Any character other than the closing brace, a comma before a second entry included, ends in
    // "expected value".
    return r.peek_error("expected value");
}

}  // namespace kelvo::json

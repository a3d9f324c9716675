// Value forms, found-value rendering, option values at both levels, and the
// field tables of the compositions and flips.
#include <gtest/gtest.h>

#include <string>

#include "base/sampling.h"
#include "json/fields.h"
#include "json/forms.h"
#include "json/messages.h"
#include "json/options.h"
#include "json/reader.h"
#include "json/transform_io.h"
#include "json_cases.h"

using namespace kelvo;
using namespace kelvo::json;

namespace {

using kelvo::test::Case;
using kelvo::test::lone;

// Buffers `text` into a Node through Reader::buffer. On a syntax error the failure is recorded
// against the current test and an empty Node is returned, so the row goes on instead of aborting
// the test.
Node parse(const std::string& text) {
    Reader r(text);
    auto n = r.buffer();
    EXPECT_TRUE(n.ok()) << text;
    return n.ok() ? std::move(n).value() : Node{};
}

// Reads `text` in form F and renders the result ("ok" + written value) or the message.
template <class F>
std::string read_as(const std::string& text) {
    // F is a form type with a static read on a Node and a static write that appends to a string. A
    // read failure becomes its display text, which carries no position because no source text
    // offsets are involved.
    auto r = F::read(parse(text));
    if (!r.ok()) return r.error().display();
    std::string out = "ok ";
    // On success the written value follows "ok ". For example, Number reading `2` gives "ok 2.0".
    F::write(out, r.value());
    return out;
}

// Untagged-enum failure shared by the NumOrVec, UsizeOrVec and OptNumOrVec rows. It replaces any
// detail, such as which element of `[1, "a"]` was bad.
const char* kNV = "data did not match any variant of untagged enum NV";
// Failure text for Fill, which also accepts strings. Only booleans, null, maps and lists holding
// non-numbers end here.
const char* kFill = "data did not match any variant of untagged enum DropoutFill";

}  // namespace

// found() renders a buffered value as it appears after "invalid type: " in messages. -0 becomes a
// float, so its sign survives. 18446744073709551616, one above the largest integer Integer
// accepts, falls back to a float printed in exponent layout.
TEST(JsonForms, FoundValueRendering) {
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-3", "integer `-3`"},
        {"2.0", "floating point `2.0`"},
        {"-0", "floating point `-0.0`"},
        {"1e16", "floating point `1e+16`"},
        {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
        {"0.5", "floating point `0.5`"},
        {R"("a\"b\\c\nd\te\u0000f\u0001g\u007fé")", R"(string "a\"b\\c\nd\te\0f\u{1}g\u{7f}é")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(found(parse(c.text)), c.expected) << c.text;
}

TEST(JsonForms, PlainForms) {
    // Number accepts integer literals and writes them with `.0`. A string holding digits is
    // refused.
    const Case number[] = {
        {"2", "ok 2.0"},
        {"-3", "ok -3.0"},
        {"0.5", "ok 0.5"},
        {R"("0.5")", "invalid type: string \"0.5\", expected f64"},
        {"null", "invalid type: null, expected f64"},
        {"[1]", "invalid type: sequence, expected f64"},
    };
    for (const Case& c : number) EXPECT_EQ(read_as<form::Number>(c.text), c.expected) << c.text;

    // Integer takes only unsigned integer literals, so 10.0 and 1e1 fail as floats. Negatives
    // within the signed 64-bit range fail as invalid values. Anything below that range has already
    // become a float and fails as one.
    const Case integer[] = {
        {"0", "ok 0"},
        {"18446744073709551615", "ok 18446744073709551615"},
        {"10.0", "invalid type: floating point `10.0`, expected usize"},
        {"1e1", "invalid type: floating point `10.0`, expected usize"},
        {"-0", "invalid type: floating point `-0.0`, expected usize"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
        {"-1", "invalid value: integer `-1`, expected usize"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected usize"},
        {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected usize"},
        {R"("4")", "invalid type: string \"4\", expected usize"},
    };
    for (const Case& c : integer) EXPECT_EQ(read_as<form::Integer>(c.text), c.expected) << c.text;

    // No integer or string stands in for true or false.
    const Case boolean[] = {
        {"true", "ok true"},
        {"false", "ok false"},
        {"0", "invalid type: integer `0`, expected a boolean"},
        {"1", "invalid type: integer `1`, expected a boolean"},
        {R"("true")", "invalid type: string \"true\", expected a boolean"},
        {"null", "invalid type: null, expected a boolean"},
    };
    for (const Case& c : boolean) EXPECT_EQ(read_as<form::Boolean>(c.text), c.expected) << c.text;

    // A list that is too short reports "a tuple of size 2", and one that is too long reports "2
    // elements in sequence". Length is judged before the extra elements are read, so a bad third
    // value never surfaces.
    const Case pair[] = {
        {"[-20, 20]", "ok [-20.0,20.0]"},
        {"[1]", "invalid length 1, expected a tuple of size 2"},
        {"[]", "invalid length 0, expected a tuple of size 2"},
        {"[1, 2, 3]", "invalid length 3, expected 2 elements in sequence"},
        {"[1, 2, \"x\"]", "invalid length 3, expected 2 elements in sequence"},  // third never read
        {R"([1, "a"])", "invalid type: string \"a\", expected f64"},
        {"0.5", "invalid type: floating point `0.5`, expected a tuple of size 2"},
    };
    for (const Case& c : pair) EXPECT_EQ(read_as<form::Pair>(c.text), c.expected) << c.text;
    // IntPair reads each element as Integer, so 7.0 and -3 give Integer's messages.
    EXPECT_EQ(read_as<form::IntPair>("[3, 7]"), "ok [3,7]");
    EXPECT_EQ(read_as<form::IntPair>("[3, 7.0]"), "invalid type: floating point `7.0`, expected usize");
    EXPECT_EQ(read_as<form::IntPair>("[-3, 7]"), "invalid value: integer `-3`, expected usize");

    // NumberList accepts an empty list, refuses a bare number, and reports the first element that
    // fails.
    EXPECT_EQ(read_as<form::NumberList>("[]"), "ok []");
    EXPECT_EQ(read_as<form::NumberList>("[1, 2.5]"), "ok [1.0,2.5]");
    EXPECT_EQ(read_as<form::NumberList>("0.5"), "invalid type: floating point `0.5`, expected a sequence");
    EXPECT_EQ(read_as<form::NumberList>("[1, null]"), "invalid type: null, expected f64");

    // The Opt forms turn null into "ok null" and pass anything else to the inner form, whose
    // message is reported.
    EXPECT_EQ(read_as<form::OptInteger>("null"), "ok null");
    EXPECT_EQ(read_as<form::OptInteger>("0"), "ok 0");
    EXPECT_EQ(read_as<form::OptInteger>("4.0"), "invalid type: floating point `4.0`, expected usize");
    EXPECT_EQ(read_as<form::OptNumber>("null"), "ok null");
    EXPECT_EQ(read_as<form::OptNumber>("7"), "ok 7.0");
    EXPECT_EQ(read_as<form::OptNumber>("true"), "invalid type: boolean `true`, expected f64");
}

// NumOrVec wraps a single number into a one-element list, so `0` is written as `[0.0]`.
TEST(JsonForms, NumberOrListAndFill) {
    const Case nv[] = {
        {"0", "ok [0.0]"}, {"[]", "ok []"}, {"[0, 128, 255]", "ok [0.0,128.0,255.0]"},
        {"-1.5", "ok [-1.5]"}, {R"("red")", kNV}, {"null", kNV}, {"true", kNV}, {"{}", kNV},
        {R"([1, "a"])", kNV},
    };
    for (const Case& c : nv) EXPECT_EQ(read_as<form::NumOrVec>(c.text), c.expected) << c.text;

    // UsizeOrVec wraps a single unsigned integer the same way. It refuses 512.0 and -1 whether
    // alone or inside a list.
    const Case usz[] = {
        {"512", "ok [512]"}, {"[256, 512]", "ok [256,512]"}, {"[]", "ok []"}, {"512.0", kNV},
        {"-1", kNV}, {"[256, -1]", kNV}, {R"("512")", kNV}, {"12.5", kNV},
    };
    for (const Case& c : usz) EXPECT_EQ(read_as<form::UsizeOrVec>(c.text), c.expected) << c.text;

    EXPECT_EQ(read_as<form::OptNumOrVec>("null"), "ok null");
    EXPECT_EQ(read_as<form::OptNumOrVec>("0.5"), "ok [0.5]");
    EXPECT_EQ(read_as<form::OptNumOrVec>("\"x\""), kNV);

    // Fill accepts numbers and lists the same way and keeps any string verbatim, the empty one
    // included.
    const Case fill[] = {
        {"1", "ok [1.0]"}, {"[0, 0, 0]", "ok [0.0,0.0,0.0]"}, {"[]", "ok []"},
        {R"("random")", R"(ok "random")"}, {R"("random_uniform")", R"(ok "random_uniform")"},
        {R"("")", R"(ok "")"}, {R"("gray")", R"(ok "gray")"},
        {"true", kFill}, {"null", kFill}, {R"([1, "a"])", kFill}, {"{}", kFill},
    };
    for (const Case& c : fill) EXPECT_EQ(read_as<form::Fill>(c.text), c.expected) << c.text;
    EXPECT_EQ(Sampling{}.fill, std::vector<double>{0.0});  // the warps' default fill
}

// Option<E> resolves escapes before matching a name. Matching is exact, so a capital letter or a
// leading space makes the name unknown.
TEST(JsonForms, OptionValuesBuffered) {
    const std::string interp_list = "one of `nearest`, `linear`, `cubic`, `area`, `lanczos`";
    const Case cases[] = {
        {R"("linear")", R"(ok "linear")"},
        {R"({"linear": null})", R"(ok "linear")"},
        {R"({"linear": {}})", R"(ok "linear")"},
        {R"("li\u006eear")", R"(ok "linear")"},
        {R"("Linear")", "unknown variant `Linear`, expected " + interp_list},
        {R"(" linear")", "unknown variant ` linear`, expected " + interp_list},
        {"null", "invalid type: null, expected string or map"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {"[]", "invalid type: sequence, expected string or map"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"nearest": null, "linear": null})", "invalid value: map, expected map with a single key"},
        {R"({"cubic": 1})", "invalid type: integer `1`, expected unit"},
        {R"({"linear": 0})", "invalid type: integer `0`, expected unit"},
        {R"({"linear": {"a": 1}})", "invalid type: map, expected unit"},
        {R"({"cubc": 1})", "unknown variant `cubc`, expected " + interp_list},  // the name is tested first
    };
    // A map with no key or with two keys fails the single-key rule. Only null or an empty object
    // counts as unit: `{"linear": {"a": 1}}` is refused as a map.
    for (const Case& c : cases) EXPECT_EQ(read_as<form::Option<Interp>>(c.text), c.expected) << c.text;

    // reflect_101 is accepted as a second spelling and written back as reflect101. The
    // unknown-name message lists both spellings.
    EXPECT_EQ(read_as<form::Option<BorderMode>>(R"("reflect_101")"), R"(ok "reflect101")");
    EXPECT_EQ(read_as<form::Option<BorderMode>>(R"("Reflect101")"),
              "unknown variant `Reflect101`, expected one of `constant`, `replicate`, `reflect`, `wrap`, "
              "`reflect101`, `reflect_101`");
    // Enums with two names phrase the list as "`a` or `b`", while three or more names use "one
    // of".
    EXPECT_EQ(read_as<form::Option<BboxMethod>>(R"("box")"),
              "unknown variant `box`, expected `largest_box` or `ellipse`");
    EXPECT_EQ(read_as<form::Option<NoiseDistribution>>(R"("normal")"),
              "unknown variant `normal`, expected `gaussian` or `uniform`");
    EXPECT_EQ(read_as<form::Option<DropoutKeypoints>>(R"("x")"),
              "unknown variant `x`, expected one of `auto`, `remove`, `keep`");
}

// For each name table, every name is read from a string Node. The numeric value must equal the
// name's index, and option_name must write the same name back. A failing ASSERT_TRUE returns only
// from the lambda, so the remaining tables are still checked.
TEST(JsonForms, EveryOptionNameReadsAndWritesBack) {
    // tag only carries the enum type through decltype; its value is never used.
    auto check = [](const auto& names, auto tag) {
        using E = decltype(tag);
        for (size_t code = 0; code < names.size(); ++code) {
            const std::string name = names[code];
            auto r = read_option<E>(Node::string(name));
            ASSERT_TRUE(r.ok()) << name;
            // Index and value must agree, so each table must list its names in the enum's numeric
            // order.
            EXPECT_EQ(static_cast<size_t>(r.value()), code) << name;
            EXPECT_EQ(option_name(r.value()), name);
        }
    };
    check(enum_names::kBorderMode, BorderMode{});
    check(enum_names::kInterp, Interp{});
    check(enum_names::kGrayMethod, GrayMethod{});
    check(enum_names::kBboxMethod, BboxMethod{});
    check(enum_names::kPadPosition, PadPosition{});
    check(enum_names::kNormMode, NormMode{});
    check(enum_names::kNoiseDistribution, NoiseDistribution{});
    check(enum_names::kDropoutBboxes, DropoutBboxes{});
    check(enum_names::kDropoutKeypoints, DropoutKeypoints{});
    check(enum_names::kBboxFormat, BboxFormat{});
    check(enum_names::kKeypointFormat, KeypointFormat{});
}

TEST(JsonForms, CompositionAndFlipTables) {
    // In array form the length counts values after the name. `["HorizontalFlip", 0.5, 1]` has two
    // where one, p, is expected, hence "invalid length 2". A short list names the struct variant
    // and its full element count. Values are read before the length is judged, so
    // `["VerticalFlip", "x", 1]` fails on "x".
    const Case cases[] = {
        {R"({"type": "HorizontalFlip"})", R"(ok {"type":"HorizontalFlip","p":0.5})"},
        {R"(["HorizontalFlip"])", R"(ok {"type":"HorizontalFlip","p":0.5})"},
        {R"(["VerticalFlip", 1])", R"(ok {"type":"VerticalFlip","p":1.0})"},
        {R"({"type": "Transpose", "p": 2})", R"(ok {"type":"Transpose","p":2.0})"},  // ranges are validation's
        {R"(["RandomRotate90"])", R"(ok {"type":"RandomRotate90","p":1.0})"},
        {R"({"type": "HorizontalFlip", "P": 0.2})", R"(ok {"type":"HorizontalFlip","p":0.5})"},
        {R"(["Sequential", []])", R"(ok {"type":"Sequential","transforms":[],"p":0.5})"},
        {R"(["Compose", []])", R"(ok {"type":"Compose","transforms":[],"p":1.0})"},
        {R"({"type": "OneOf", "transforms": []})", R"(ok {"type":"OneOf","transforms":[],"p":0.5})"},
        {R"(["SomeOf", [], 2, true])", R"(ok {"type":"SomeOf","transforms":[],"n":2,"replace":true,"p":1.0})"},
        {R"({"type": "SomeOf", "transforms": [], "replace": true})",
         R"(ok {"type":"SomeOf","transforms":[],"n":1,"replace":true,"p":1.0})"},
        {R"(["HorizontalFlip", 0.5, 1])", "invalid length 2, expected 1 element in sequence"},
        {R"(["VerticalFlip", "x", 1])", "invalid type: string \"x\", expected f64"},  // values before length
        {R"(["Compose"])", "invalid length 0, expected struct variant Transform::Compose with 2 elements"},
        {R"(["OneOf"])", "invalid length 0, expected struct variant Transform::OneOf with 2 elements"},
        {R"(["Sequential"])", "invalid length 0, expected struct variant Transform::Sequential with 2 elements"},
        {R"(["SomeOf"])", "invalid length 0, expected struct variant Transform::SomeOf with 4 elements"},
        {R"(["SomeOf", [], 2, true, 1.0, 0])", "invalid length 5, expected 4 elements in sequence"},
        {R"(["Compose", [], 1.0, 3])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type": "Compose"})", "missing field `transforms`"},
        {R"({"type": "Compose", "transforms": [], "transforms": []})", "duplicate field `transforms`"},
        {R"({"type": "HorizontalFlip", "p": 0.3, "p": 0.4})", "duplicate field `p`"},
        {R"({"type": "HorizontalFlip", "p": "x", "p": 0.4})", "invalid type: string \"x\", expected f64"},
        {R"({"type": "HorizontalFlip", "p": null})", "invalid type: null, expected f64"},
        {R"({"type": "Compose", "p": "x"})", "invalid type: string \"x\", expected f64"},  // before missing
        {R"({"type": "SomeOf", "transforms": [], "n": 2.0})", "invalid type: floating point `2.0`, expected usize"},
        {R"({"type": "SomeOf", "transforms": [], "n": -1})", "invalid value: integer `-1`, expected usize"},
        {R"({"type": "SomeOf", "transforms": [], "replace": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type": "Sequential", "transforms": {"type": "Transpose"}})",
         "invalid type: map, expected a sequence"},
        {R"({"type": "Compose", "transforms": ["HorizontalFlip"]})",
         "invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform"},
        // The first bad value anywhere inside nested compositions ends the read.
        {R"(["Compose", [["OneOf", [["Compose", [["VerticalFlip", true]]]]]]])",
         "invalid type: boolean `true`, expected f64"},
    };
    // Object fields are judged in the order they are met. A bad first value wins over a later
    // duplicate key, and a bad p wins over a missing transforms field.
    for (const Case& c : cases) EXPECT_EQ(lone(c.text), c.expected) << c.text;
}

// read_fields picks the field table from the type_identity tag. Given a number instead of a map,
// it refuses with that table's struct-variant name in the message.
TEST(JsonForms, FieldReaderRefusesOtherKinds) {
    auto r = read_fields(Node::number(1.0), std::type_identity<transforms::HorizontalFlip>{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "invalid type: floating point `1.0`, expected struct variant Transform::HorizontalFlip");
}

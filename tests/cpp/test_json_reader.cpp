// The JSON text reader: syntax messages with their positions, number classing,
// the nesting limit, skipped values, and the tag of a transform at both levels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/reader.h"
#include "json/transform_io.h"
#include "json/document.h"

using namespace kelvo;

namespace {

// The reader's message of a lone transform, with its position; "ok" if it reads.
std::string lone(const std::string& text) {
    // display() adds the line and column only when the error carries a position. Field errors of a
    // lone transform carry none, as the tag cases below show.
    auto r = json::read_lone_transform(text);
    return r.ok() ? "ok" : r.error().display();
}
// Reads a whole pipeline document instead of one transform. Its top-level object is level 1 and
// its transforms list is level 2, so each transform inside starts one level deeper than a lone
// one.
std::string doc(const std::string& text) {
    auto r = json::read_pipeline_spec(text);
    return r.ok() ? "ok" : r.error().display();
}
// Builds n opening brackets followed by n closing ones, giving a valid value nested n deep that is
// 2n bytes long; arrays(3) is [[[]]].
std::string arrays(int n) { return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']'); }

// The names in the order of their numeric tags, counted from 0. Index 4 reads as HorizontalFlip, 7
// as RandomRotate90 and 29 as GaussianBlur, while 30 is out of range at the buffered level.
const char* kAllTypes =
    "one of `Compose`, `OneOf`, `SomeOf`, `Sequential`, `HorizontalFlip`, `VerticalFlip`, `Transpose`, "
    "`RandomRotate90`, `RandomCrop`, `CenterCrop`, `RandomResizedCrop`, `Resize`, `LongestMaxSize`, "
    "`SmallestMaxSize`, `PadIfNeeded`, `Rotate`, `Affine`, `ShiftScaleRotate`, `Perspective`, "
    "`ElasticTransform`, `ColorJitter`, `RandomBrightnessContrast`, `HueSaturationValue`, `RandomGamma`, "
    "`CLAHE`, `GaussNoise`, `ToGray`, `CoarseDropout`, `Normalize`, `GaussianBlur`";

// One input text and the exact string lone or doc must return for it.
struct Case {
    const char* text;
    std::string expected;
};

}  // namespace

TEST(JsonReader, SyntaxMessagesAndPositions) {
    const std::string hf = R"({"type":"HorizontalFlip","p":)";  // 29 bytes: the value starts at column 30
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {R"({"type":"HorizontalFlip"} x)", "trailing characters at line 1 column 27"},
        {R"({"type":"HorizontalFlip")", "EOF while parsing an object at line 1 column 24"},
        {R"({"type":"HorizontalFlip",)", "EOF while parsing a value at line 1 column 25"},
        {R"({"type":"HorizontalFlip",})", "trailing comma at line 1 column 26"},
        {R"({"type" "HorizontalFlip"})", "expected `:` at line 1 column 9"},
        {R"({"type":"HorizontalFlip" "p":1})", "expected `,` or `}` at line 1 column 26"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"(["HorizontalFlip" 1])", "expected `,` or `]` at line 1 column 19"},
        {R"(["HorizontalFlip",)", "EOF while parsing a value at line 1 column 18"},
        {R"(["HorizontalFlip")", "EOF while parsing a list at line 1 column 17"},
        {R"(["HorizontalFlip",])", "trailing comma at line 1 column 19"},
        {R"(["HorizontalFlip",0.5,])", "trailing comma at line 1 column 23"},
        {R"(@)", "expected value at line 1 column 1"},
        {"{\n  \"type\": \"resize\"\n}", std::string("unknown variant `resize`, expected ") + kAllTypes +
                                              " at line 2 column 18"},
    };
    // The input text is streamed after a mismatch so the failure names which case broke.
    for (const Case& c : cases) EXPECT_EQ(lone(c.text), c.expected) << c.text;

    // Values inside a transform are read whole first: their syntax errors carry positions.
    const Case values[] = {
        {"tru}", "expected ident at line 1 column 33"},
        {"nul", "EOF while parsing a value at line 1 column 32"},
        {"01}", "invalid number at line 1 column 31"},
        {"1.}", "invalid number at line 1 column 32"},
        {"1.", "EOF while parsing a value at line 1 column 31"},
        {"1e}", "invalid number at line 1 column 32"},
        {"1e", "EOF while parsing a value at line 1 column 31"},
        {"-}", "invalid number at line 1 column 31"},
        {"-", "EOF while parsing a value at line 1 column 30"},
        {"1e400}", "number out of range at line 1 column 34"},
        {"-1.5e999 }", "number out of range at line 1 column 37"},
        {R"("\x"})", "invalid escape at line 1 column 32"},
        {R"("\u12G4"})", "invalid escape at line 1 column 35"},
        {"\"a\t\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 32"},
        {R"("\uDC00"})", "lone leading surrogate in hex escape at line 1 column 36"},
        {R"("\uD800x"})", "unexpected end of hex escape at line 1 column 37"},
        {R"("\uD800\n"})", "unexpected end of hex escape at line 1 column 38"},
        {R"("\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 42"},
        {R"("\uD800)", "EOF while parsing a string at line 1 column 36"},
        {R"("abc)", "EOF while parsing a string at line 1 column 33"},
        {R"("\)", "EOF while parsing a string at line 1 column 31"},
        {"@}", "expected value at line 1 column 30"},
        {"[1 2]}", "expected `,` or `]` at line 1 column 33"},
        {"{\"a\" 1}}", "expected `:` at line 1 column 35"},
    };
    // Each value takes p's place after the 29-byte prefix, so a column is 29 plus the failing
    // byte's offset inside the value. In tru} the closing brace at offset 4 gives 33. In 01} the
    // second digit at offset 2 gives 31, since a leading zero may not be followed by another
    // digit. In 1e400} the last digit at offset 5 gives 34.
    for (const Case& c : values) EXPECT_EQ(lone(hf + c.text), c.expected) << c.text;
}

// Integer literals without fraction or exponent are classed by range. Non-negative values that fit
// 64 bits become U64 and negative values that fit become I64. One past either end falls to F64,
// and so does -0, which keeps its sign that way.
TEST(JsonReader, NumberClassing) {
    struct Num {
        const char* text;
        json::Node::Kind kind;
        double value;  // as f64
    };
    using K = json::Node::Kind;
    // 18446744073709551615 is the largest U64 value and the next integer becomes F64;
    // -9223372036854775808 is INT64_MIN and one less becomes F64. Exponents below the double range
    // underflow to a zero carrying the literal's sign instead of failing.
    const Num cases[] = {
        {"0", K::U64, 0},
        {"-0", K::F64, -0.0},
        {"18446744073709551615", K::U64, 18446744073709551615.0},
        {"18446744073709551616", K::F64, 18446744073709551616.0},
        {"-9223372036854775808", K::I64, -9223372036854775808.0},
        {"-9223372036854775809", K::F64, -9223372036854775809.0},
        {"2.0", K::F64, 2.0},
        {"1e3", K::F64, 1000.0},
        {"1E+2", K::F64, 100.0},
        {"1e-400", K::F64, 0.0},          // underflow reads as zero
        {"-1e-400", K::F64, -0.0},
        {"5e-324", K::F64, 5e-324},       // the smallest subnormal
        {"0.000001e-320", K::F64, 0.0},
    };
    for (const Num& c : cases) {
        // A Reader over raw text reads one value with buffer(), outside any transform, so the
        // classing holds for bare values too.
        json::Reader r(c.text);
        auto n = r.buffer();
        ASSERT_TRUE(n.ok()) << c.text << ": " << n.error().display();
        EXPECT_EQ(n.value().kind, c.kind) << c.text;
        // as_f64 converts whichever kind was chosen, letting one expected double check every row.
        EXPECT_EQ(n.value().as_f64(), c.value) << c.text;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared on its own; this is
        // what separates -0 and -1e-400 from 0 and 1e-400.
        EXPECT_EQ(std::signbit(n.value().as_f64()), std::signbit(c.value)) << c.text;
    }
    // The double column cannot show that INT64_MIN is held exactly, so the integer field i is
    // compared directly.
    json::Reader big("-9223372036854775808");
    EXPECT_EQ(big.buffer().value().i, INT64_MIN);
    // Overflow is an error rather than infinity, reported at the last digit read, which is byte 5
    // of 1e400.
    json::Reader over("1e400");
    EXPECT_EQ(over.buffer().error().display(), "number out of range at line 1 column 5");
}

TEST(JsonReader, NestingLimit) {
    // The lone transform is level 1: an unknown key's value holds 126 (reads) or 127 (fails) arrays.
    const std::string head = R"({"type":"HorizontalFlip","x":)";  // 29 bytes
    // 126 arrays under the level-1 transform reach level 127, the deepest allowed. With 127 arrays
    // the 127th opening bracket fails, at byte 29 + 127 = 156.
    EXPECT_EQ(lone(head + arrays(126) + "}"), "ok");
    EXPECT_EQ(lone(head + arrays(127) + "}"), "recursion limit exceeded at line 1 column 156");
    // Nested compositions count too: document (1), list (2), transform (3), list (4), ...
    std::string deep = R"({"transforms":[)";
    int levels = 2;
    int opened = 0;
    // Each composition adds its object and its list, two levels. The loop stops once another pair
    // would pass 127, which is after 62 rounds with levels at 126.
    while (levels + 2 <= 127) {
        deep += R"({"type":"Compose","transforms":[)";
        levels += 2;
        ++opened;
    }
    std::string closing;
    for (int i = 0; i < opened; ++i) closing += "]}";
    // Without children the deepest list sits at level 126 and everything closes. Each composition
    // ends with ]} and the document's list and object end with the final ]}.
    EXPECT_EQ(doc(deep + closing + "]}"), "ok");
    // [4] is a child in array form with type index 4, one level below the deepest list.
    EXPECT_EQ(doc(deep + "[4]" + closing + "]}"), "ok");  // level 127
    // A list inside that child reaches level 128 and must fail. Only the message text is matched
    // here, not a position.
    EXPECT_NE(doc(deep + "[4,[]]" + closing + "]}").find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReader, StringEscapesDecode) {
    json::Reader r(R"("\ud83d\ude00\u00e9\u0041\"\\\/\b\f\n\r\t")");
    auto n = r.buffer();
    ASSERT_TRUE(n.ok()) << n.error().display();
    EXPECT_EQ(n.value().s, "\xF0\x9F\x98\x80\xC3\xA9" "A\"\\/\b\f\n\r\t");
}

TEST(JsonReader, HostileDepthStopsAtTheLimit) {
    const std::string head = R"({"type":"HorizontalFlip","x":)";
    // 200000 unclosed brackets fail at the same byte 156 as 127 closed ones, so the reader stops
    // at the limit instead of reading on to the end of the input.
    EXPECT_EQ(lone(head + std::string(200000, '[')), "recursion limit exceeded at line 1 column 156");
    std::string deep;
    // Each 32-byte chunk opens a Compose object and its list, and the list's opening bracket is
    // the chunk's last byte. The 64th list, at level 128, therefore ends at 64 × 32 = 2048.
    for (int i = 0; i < 100000; ++i) deep += R"({"type":"Compose","transforms":[)";
    // 32 bytes and two levels per composition: the 64th one's list is level 128.
    EXPECT_EQ(lone(deep), "recursion limit exceeded at line 1 column 2048");
}

// Unused keys are skipped, but their values are still checked for syntax and keep positions. Their
// depth is not counted: 500 nested arrays pass, far past the limit of 127.
TEST(JsonReader, SkippedValuesAreNotCountedAndNeverRecurse) {
    // Another key of the document or of a block is skipped unread, however deep.
    EXPECT_EQ(doc(R"({"transforms":[],"x":)" + arrays(500) + "}"), "ok");
    // The same holds for an unknown key inside the bbox_params block, two levels further down.
    EXPECT_EQ(doc(R"({"transforms":[],"bbox_params":{"format":"coco","x":)" + arrays(500) + "}}"), "ok");
    // Skipping walks all 200000 brackets without a depth error. It reports the closing brace at
    // byte 5 + 200000 + 1 = 200006, where a value was expected. This syntax error is what comes
    // back even though transforms is absent.
    EXPECT_EQ(doc(R"({"x":)" + std::string(200000, '[') + "}"),
              "expected value at line 1 column 200006");
    // In {"transforms":[],"x":[1,]} the closing bracket after the comma is byte 25, so the
    // trailing comma is reported there.
    const Case skipped[] = {
        {R"({"transforms":[],"x":{"a":[1,{"b":null}],"c":"\u00e9"}})", "ok"},
        {R"({"transforms":[],"x":[1,]})", "trailing comma at line 1 column 25"},
        {R"({"transforms":[],"x":{"a":1,}})", "trailing comma at line 1 column 29"},
        {R"({"transforms":[],"x":[1 2]})", "expected `,` or `]` at line 1 column 25"},
        {R"({"transforms":[],"x":{"a" 1}})", "expected `:` at line 1 column 27"},
        {R"({"transforms":[],"x":{1:1}})", "key must be a string at line 1 column 23"},
        {R"({"transforms":[],"x":[)", "EOF while parsing a list at line 1 column 22"},
        {R"({"transforms":[],"x":{)", "EOF while parsing an object at line 1 column 22"},
        {R"({"transforms":[],"x":[1,)", "EOF while parsing a value at line 1 column 24"},
        {R"({"transforms":[],"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 29"},
        {R"({"transforms":[],"x":"\q"})", "invalid escape at line 1 column 24"},
    };
    for (const Case& c : skipped) EXPECT_EQ(doc(c.text), c.expected) << c.text;
}

// At the text level the tag is read from the raw text, so its errors carry positions. Only a
// string name is accepted as the tag here: integers and sequences are refused as not variant
// identifiers.
TEST(JsonReader, TagAtTheTextLevel) {
    // A missing tag is reported at the closing byte, 10 for the object and 2 for the empty array.
    // A sequence tag fails at its opening bracket. For a duplicate tag, the second case is
    // reported at 34, one past the key's closing quote at 33, where the space before the colon
    // sits. Scalars where a transform belongs are reported at their last byte: 1 for 5, 4 for null
    // and true.
    const Case cases[] = {
        {R"({"p": 0.5})", "missing field `type` at line 1 column 10"},
        {R"([])", "missing field `type` at line 1 column 2"},
        {R"({"type": "Resize", "type": "Resize"})", "duplicate field `type` at line 1 column 25"},
        {R"({"type": "HorizontalFlip", "type" : "HorizontalFlip"})", "duplicate field `type` at line 1 column 34"},
        {R"({"type": "resize"})", std::string("unknown variant `resize`, expected ") + kAllTypes +
                                      " at line 1 column 17"},
        {R"({"type": "Compose "})", std::string("unknown variant `Compose `, expected ") + kAllTypes +
                                        " at line 1 column 19"},
        {R"("HorizontalFlip")",
         "invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform at line 1 column 16"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Transform at line 1 column 1"},
        {"null", "invalid type: null, expected internally tagged enum Transform at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Transform at line 1 column 4"},
        {R"({"type": 4})", "invalid type: integer `4`, expected variant identifier at line 1 column 10"},
        {R"({"type": [4]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
        {R"([4])", "invalid type: integer `4`, expected variant identifier at line 1 column 2"},
        // The type is judged before any other value is interpreted.
        {R"({"p": "x", "type": "resize"})", std::string("unknown variant `resize`, expected ") + kAllTypes +
                                                " at line 1 column 27"},
        {"\t{\"type\":\"HorizontalFlip\"} \r\n", "ok"},
        // Field errors of a lone transform carry no position.
        {R"({"type": "Resize", "height": 10})", "missing field `width`"},
        {R"({"type": "Compose"})", "missing field `transforms`"},
        {R"({"type": "HorizontalFlip", "p": "x"})", "invalid type: string \"x\", expected f64"},
        // Trailing bytes after a transform whose fields fail: the field error wins.
        {R"({"type": "Compose"} x)", "missing field `transforms`"},
    };
    for (const Case& c : cases) EXPECT_EQ(lone(c.text), c.expected) << c.text;

    // The tag after p, an unknown key holding a nested value, and the array form all read to
    // HorizontalFlip with the p they give.
    auto a = json::read_lone_transform(R"({"p": 0.5, "type": "HorizontalFlip"})");
    auto b = json::read_lone_transform(R"({"type": "HorizontalFlip", "p": 0.25, "x": [1, 2, {"y": null}]})");
    auto c = json::read_lone_transform(R"(["HorizontalFlip", 0.5])");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a.value(), (Transform{transforms::HorizontalFlip{0.5}}));
    EXPECT_EQ(b.value(), (Transform{transforms::HorizontalFlip{0.25}}));
    // The array form's second element is p, so c reads to the same value as a.
    EXPECT_EQ(c.value(), a.value());
}

// Children inside a composition's list are buffered first and then tagged. At this level integer
// indices are accepted and errors carry no position.
TEST(JsonReader, TagAtTheBufferedLevel) {
    // Wraps a child in a top-level Compose so that the child is read at the buffered level.
    auto in_compose = [](const std::string& child) {
        return lone(R"({"type":"Compose","transforms":[)" + child + "]}");
    };
    // Valid indices run 0 to 29, so 30 is an invalid value while -1 and 4.0 are the wrong type.
    // The tag name is case-sensitive. The last row shows the index is judged before p's string is
    // looked at.
    const Case cases[] = {
        {R"({"type":4})", "ok"},
        {R"([4])", "ok"},
        {R"(["HorizontalFlip"])", "ok"},
        {R"({"type":30})", "invalid value: integer `30`, expected variant index 0 <= i < 30"},
        {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":4.0})", "invalid type: floating point `4.0`, expected variant identifier"},
        {R"({"type":null})", "invalid type: null, expected variant identifier"},
        {R"({"type":"horizontalflip"})", std::string("unknown variant `horizontalflip`, expected ") + kAllTypes},
        {R"({"p":1})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"({"type":4,"type":4})", "duplicate field `type`"},
        {R"("HorizontalFlip")", "invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform"},
        {R"({"type":31,"p":"x"})", "invalid value: integer `31`, expected variant index 0 <= i < 30"},
    };
    for (const Case& c : cases) EXPECT_EQ(in_compose(c.text), c.expected) << c.text;

    // Children come in all three forms: {"type":4} is HorizontalFlip, [3,[]] is Sequential with no
    // children, and [7] inside OneOf is RandomRotate90. Each omitted p takes its variant's
    // default.
    auto t = json::read_lone_transform(R"(["Compose", [{"type": 4}, [3, []], ["OneOf", [[7]], 0.25]]])");
    ASSERT_TRUE(t.ok()) << t.error().display();
    // std::get throws std::bad_variant_access if the root holds another variant, which fails the
    // test rather than reading wrong data.
    const auto& root = std::get<transforms::Compose>(t.value().v);
    ASSERT_EQ(root.transforms.size(), 3u);
    EXPECT_EQ(root.transforms[0], (Transform{transforms::HorizontalFlip{0.5}}));
    // Sequential's default p is 0.5, so its two fields are an empty list and 0.5.
    EXPECT_EQ(root.transforms[1], (Transform{transforms::Sequential{{}, 0.5}}));
    const auto& one = std::get<transforms::OneOf>(root.transforms[2].v);
    EXPECT_EQ(one.p, 0.25);
    // RandomRotate90's default p is 1.0, while OneOf's own p comes from its third element, 0.25.
    EXPECT_EQ(one.transforms, (std::vector<Transform>{Transform{transforms::RandomRotate90{1.0}}}));
}

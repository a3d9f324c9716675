// Reader messages end to end: (text -> exact message with its position) for
// lone transforms and whole documents, the order in which errors win, the
// rendering of found values inside messages, and option values read inside
// compositions, in array form and on the document path.
#include <gtest/gtest.h>

#include <string>

#include "json_cases.h"

using namespace kelvo;

namespace {

using test::Case;
using test::doc;
using test::lone;

// Expected result for any input that reads as a HorizontalFlip with p 0.5. It is "ok " plus the
// writer's compact object, which names p even when the input gave it by position or under an
// escaped key.
const std::string kHFlip = R"(ok {"type":"HorizontalFlip","p":0.5})";
// Tail that follows "unknown variant `...`, expected " whenever an interpolation name is not
// recognised. This holds both in a lone transform and inside a composition.
const std::string kInterpList = "one of `nearest`, `linear`, `cubic`, `area`, `lanczos`";

}  // namespace

// Each row passes a whole text to lone(), which reads one transform. A text-level message ends in
// "at line L column C", where C is the number of bytes consumed on that line. For example,
// `{"type":"HorizontalFlip","p":1,}` ends in `}` at byte 32, the column of its trailing-comma
// message. Likewise "nulx" fails at column 4, on the `x`.
TEST(JsonConformance, LoneTransformSyntaxAndTag) {
    const Case cases[] = {
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {R"({"type")", "EOF while parsing an object at line 1 column 7"},
        {R"({"type":)", "EOF while parsing a value at line 1 column 8"},
        {R"({"type":"Horizontal)", "EOF while parsing a string at line 1 column 19"},
        {R"({"type":"HorizontalFlip"])", "expected `,` or `}` at line 1 column 25"},
        {R"(["HorizontalFlip"})", "expected `,` or `]` at line 1 column 18"},
        {R"({"type":"HorizontalFlip"}{"type":"HorizontalFlip"})", "trailing characters at line 1 column 26"},
        {R"({"type":"HorizontalFlip","p":1,})", "trailing comma at line 1 column 32"},
        {R"({"type":"HorizontalFlip",,})", "key must be a string at line 1 column 26"},
        {R"({,"type":"HorizontalFlip"})", "key must be a string at line 1 column 2"},
        {R"([,"HorizontalFlip"])", "expected value at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"trux", "expected ident at line 1 column 4"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum Transform at line 1 column 3"},
        {"-7", "invalid type: integer `-7`, expected internally tagged enum Transform at line 1 column 2"},
        {"false", "invalid type: boolean `false`, expected internally tagged enum Transform at line 1 column 5"},
        {" \n  \"a\"", "invalid type: string \"a\", expected internally tagged enum Transform at line 2 column 5"},
        {"1e400", "number out of range at line 1 column 5"},
        // The type: a name only at this level; arrays and objects are refused before they are entered.
        {R"({"type": {}})", "invalid type: map, expected variant identifier at line 1 column 9"},
        {R"({"type": null})", "invalid type: null, expected variant identifier at line 1 column 13"},
        {R"({"type": 4.0})", "invalid type: floating point `4.0`, expected variant identifier at line 1 column 12"},
        {R"({"type": -1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 11"},
        {R"({"type": tru})", "expected ident at line 1 column 13"},
        {R"(["HorizontalFlip", 0.5] )", kHFlip},
        {R"({"typ\u0065": "HorizontalFlip"})", kHFlip},
        // A bad type wins over a syntax error later in the same object.
        {R"({"type": "Flip", "p": })",
         "unknown variant `Flip`, expected one of `Compose`, `OneOf`, `SomeOf`, `Sequential`, `HorizontalFlip`, "
         "`VerticalFlip`, `Transpose`, `RandomRotate90`, `RandomCrop`, `CenterCrop`, `RandomResizedCrop`, "
         "`Resize`, `LongestMaxSize`, `SmallestMaxSize`, `PadIfNeeded`, `Rotate`, `Affine`, `ShiftScaleRotate`, "
         "`Perspective`, `ElasticTransform`, `ColorJitter`, `RandomBrightnessContrast`, `HueSaturationValue`, "
         "`RandomGamma`, `CLAHE`, `GaussNoise`, `ToGray`, `CoarseDropout`, `Normalize`, `GaussianBlur` at line 1 "
         "column 15"},
        // A syntax error wins over an earlier field error: the text is read whole first.
        {R"({"type": "HorizontalFlip", "p": "x", "q": [1 2]})", "expected `,` or `]` at line 1 column 46"},
        {R"({"p": "x", "type": "HorizontalFlip", "q": })", "expected value at line 1 column 43"},
        // A duplicate "type" is refused before its value is looked at.
        {R"({"type": "HorizontalFlip", "type": )", "duplicate field `type` at line 1 column 33"},
        {"{\"type\": \"Resize\",\n \"type\"\n\t: 3}", "duplicate field `type` at line 3 column 1"},
        {"{\"p\": 1,\n\"q\": 2\n}", "missing field `type` at line 3 column 1"},
        // A repeated key keeps the position where it was found, even when a closing brace follows it.
        {R"({"type":"HorizontalFlip","type"})", "duplicate field `type` at line 1 column 31"},
        {"{\"type\":\"HorizontalFlip\",\"type\"\n}", "duplicate field `type` at line 2 column 0"},
        // Columns count bytes (a carriage return and a two-byte character included).
        {"{\r\n\"type\": \"\xC3\xA9\"}",
         "unknown variant `\xC3\xA9`, expected one of `Compose`, `OneOf`, `SomeOf`, `Sequential`, `HorizontalFlip`, "
         "`VerticalFlip`, `Transpose`, `RandomRotate90`, `RandomCrop`, `CenterCrop`, `RandomResizedCrop`, "
         "`Resize`, `LongestMaxSize`, `SmallestMaxSize`, `PadIfNeeded`, `Rotate`, `Affine`, `ShiftScaleRotate`, "
         "`Perspective`, `ElasticTransform`, `ColorJitter`, `RandomBrightnessContrast`, `HueSaturationValue`, "
         "`RandomGamma`, `CLAHE`, `GaussNoise`, `ToGray`, `CoarseDropout`, `Normalize`, `GaussianBlur` at line 2 "
         "column 12"},
        {"{\"type\": \"HorizontalFlip\", \"x\": \"\xC3\xA9\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 36"},
        // A field error of a lone transform wins over bytes after it: nothing after the value is examined first.
        {R"({"type": "Resize", "height": 1, "width": 1, "interpolation": "bad"} x)",
         "unknown variant `bad`, expected " + kInterpList},
    };
    // The input text is streamed into the failure output, so a failing row can be told apart from
    // its neighbours in the same array.
    for (const Case& c : cases) EXPECT_EQ(lone(c.text), c.expected) << c.text;
}

// Every row here is a field error of a transform read in array form, so no message carries a
// position. Floats switch layout by magnitude: 1e15 prints as `1000000000000000.0` but 1e16 as
// `1e+16`, and 1e-5 as `0.00001` but 1e-7 as `1e-7`. Inputs below the smallest double, such as
// 1e-400, read as zero and keep their sign.
TEST(JsonConformance, FoundValuesInsideMessages) {
    // Floats in the writer's layout; strings with C0 controls and 0x7F escaped, other text unchanged.
    const Case cases[] = {
        {R"(["Resize", 1e16, 1])", "invalid type: floating point `1e+16`, expected usize"},
        {R"(["Resize", 1e15, 1])", "invalid type: floating point `1000000000000000.0`, expected usize"},
        {R"(["Resize", 0.1, 1])", "invalid type: floating point `0.1`, expected usize"},
        {R"(["Resize", 1e-5, 1])", "invalid type: floating point `0.00001`, expected usize"},
        {R"(["Resize", 1e-7, 1])", "invalid type: floating point `1e-7`, expected usize"},
        {R"(["Resize", -2.5e-300, 1])", "invalid type: floating point `-2.5e-300`, expected usize"},
        {R"(["Resize", 123.0, 1])", "invalid type: floating point `123.0`, expected usize"},
        {R"(["Resize", 1e-400, 1])", "invalid type: floating point `0.0`, expected usize"},
        {R"(["Resize", -1e-400, 1])", "invalid type: floating point `-0.0`, expected usize"},
        {R"(["Resize", 0.30000000000000004, 1])",
         "invalid type: floating point `0.30000000000000004`, expected usize"},
        {R"(["Resize", 9007199254740993, 1.5])", "invalid type: floating point `1.5`, expected usize"},
        {R"(["Resize", -9223372036854775808])", "invalid value: integer `-9223372036854775808`, expected usize"},
        {R"(["Resize", true])", "invalid type: boolean `true`, expected usize"},
        {R"(["Resize", "a\b\f\u0001\u001f\u007f\"\\/\u00e9\ud83d\ude00"])",
         "invalid type: string \"a\\u{8}\\u{c}\\u{1}\\u{1f}\\u{7f}\\\"\\\\/\xC3\xA9\xF0\x9F\x98\x80\", expected usize"},
        {R"(["Resize", "\u0000\t\r\n"])", R"(invalid type: string "\0\t\r\n", expected usize)"},
        {R"(["Resize", "\u0080\u2028"])", "invalid type: string \"\xC2\x80\xE2\x80\xA8\", expected usize"},
        {R"(["Resize", [], 1])", "invalid type: sequence, expected usize"},
        {R"(["Resize", {}, 1])", "invalid type: map, expected usize"},
        {R"(["HorizontalFlip", null])", "invalid type: null, expected f64"},
    };
    for (const Case& c : cases) EXPECT_EQ(lone(c.text), c.expected) << c.text;
}

// An option value is accepted as a bare name, or as a map with one key whose value is null or an
// empty object. Resize's array form takes the interpolation fourth and the mask interpolation
// fifth. When the fifth is left out, mask_interpolation is written as `nearest` and p as 1.0.
TEST(JsonConformance, OptionValuesAtBothLevels) {
    // Inside a transform (buffered), in object form, array form, nested in a composition, and on the
    // document path (positioned after the element).
    const Case cases[] = {
        {R"(["Resize", 64, 64, "area"])",
         R"(ok {"type":"Resize","height":64,"width":64,"interpolation":"area","mask_interpolation":"nearest","p":1.0})"},
        {R"(["Resize", 64, 64, {"area": {}}, {"cubic": null}])",
         R"(ok {"type":"Resize","height":64,"width":64,"interpolation":"area","mask_interpolation":"cubic","p":1.0})"},
        {R"(["Resize", 64, 64, 2])", "invalid type: integer `2`, expected string or map"},
        {R"(["Resize", 64, 64, null])", "invalid type: null, expected string or map"},
        {R"(["Resize", 64, 64, {}])", "invalid value: map, expected map with a single key"},
        {R"(["Resize", 64, 64, {"Area": 1}])", "unknown variant `Area`, expected " + kInterpList},
        {R"(["Resize", 64, 64, {"area": 1.5}])", "invalid type: floating point `1.5`, expected unit"},
        {R"(["Resize", 64, 64, {"area": "x"}])", "invalid type: string \"x\", expected unit"},
        {R"(["Resize", 64, 64, {"area": []}])", "invalid type: sequence, expected unit"},
        {R"(["Resize", 64, 64, {"area": false}])", "invalid type: boolean `false`, expected unit"},
        {R"({"type": "Compose", "transforms": [[11, 64, 64, "linear "]]})",
         "unknown variant `linear `, expected " + kInterpList},
        {R"({"type": "Compose", "transforms": [{"type": 11, "height": 1, "width": 1, "interpolation": true}]})",
         "invalid type: boolean `true`, expected string or map"},
        {R"({"type": "Resize", "height": 1, "width": 1, "interpolation": {"linear": null, "cubic": null}})",
         "invalid value: map, expected map with a single key"},
    };
    // In both composition rows the integer 11 stands in the type position and is accepted. The
    // read therefore reaches the interpolation field and fails there. The trailing space in
    // "linear " survives into the message, so names are matched exactly.
    for (const Case& c : cases) EXPECT_EQ(lone(c.text), c.expected) << c.text;

    // On the document path the same field error gains a position. Column 38 is the list's closing
    // bracket, one byte past the element's own closing bracket at column 37. The report comes only
    // once the element and the byte after it have been read.
    EXPECT_EQ(doc(R"({"transforms": [["Resize", 64, 64, 2]]})"),
              "invalid type: integer `2`, expected string or map at line 1 column 38");
    EXPECT_EQ(doc("{\"transforms\": [\n  [\"Resize\", 64, 64, {\"area\": 0}],\n  [\"HorizontalFlip\"]]}"),
              "invalid type: integer `0`, expected unit at line 3 column 2");
}

// Rows go through doc(), which reads a whole document. Errors inside the bbox and keypoint blocks
// point at the bad value itself. For example, the null in `["coco", null]` ends at byte 47, the
// column of its message.
TEST(JsonConformance, DocumentPaths) {
    // In the transform list, a field error points past the element. `["HorizontalFlip", 0.5, 1]`
    // closes at column 42 and is reported at 43, or at 45 when ` , ` follows, after the comma and
    // the space. In the keypoint block's array form, a fifth value is reported as trailing
    // characters at column 65, the first byte of that extra null.
    const Case cases[] = {
        // The document's own errors, the blocks and their format at the text level.
        {R"({"transforms": [], "p": 1e400})", "number out of range at line 1 column 29"},
        {R"({"transforms": [], "p": })", "expected value at line 1 column 25"},
        {R"({"transforms": })", "expected value at line 1 column 16"},
        {R"({"transforms": [], "bbox_params": })", "expected value at line 1 column 35"},
        {R"({"transforms": [], "bbox_params": x})", "expected value at line 1 column 35"},
        {R"({"transforms": [], "bbox_params": [})", "expected value at line 1 column 36"},
        {R"({"transforms": [], "bbox_params": ["coco",]})", "trailing comma at line 1 column 43"},
        {R"({"transforms": [], "bbox_params": ["coco" 1]})", "expected `,` or `]` at line 1 column 43"},
        {R"({"transforms": [], "bbox_params": ["coco", null]})", "invalid type: null, expected f64 at line 1 column 47"},
        {R"({"transforms": [], "bbox_params": ["coco", 0, 0, 0, 0, true, null]})",
         R"(ok {"transforms":[],"p":1.0,"bbox_params":{"format":"coco","min_area":0.0,"min_visibility":0.0,)"
         R"("min_width":0.0,"min_height":0.0,"clip":true,"max_accept_ratio":null},"keypoint_params":null})"},
        {R"({"transforms": [], "bbox_params": ["coco", 0, 0, 0, 0, true, null,]})",
         "trailing comma at line 1 column 67"},
        {R"({"transforms": [], "bbox_params": ["coco", 0, 0, 0, 0, true, null)",
         "EOF while parsing a list at line 1 column 65"},
        {R"({"transforms": [], "bbox_params": {"format": {"coco": null)", "EOF while parsing an object at line 1 column 58"},
        {R"({"transforms": [], "bbox_params": {"format": {"coco")", "EOF while parsing an object at line 1 column 52"},
        {R"({"transforms": [], "bbox_params": {"format": {"coco": nu)", "EOF while parsing a value at line 1 column 56"},
        {R"({"transforms": [], "bbox_params": {"format": {"coco": null,)", "expected value at line 1 column 59"},
        {R"({"transforms": [], "bbox_params": {"format": {"coco": null x}}})", "expected value at line 1 column 60"},
        {R"({"transforms": [], "bbox_params": {"format": {)", "EOF while parsing an object at line 1 column 46"},
        {R"({"transforms": [], "bbox_params": {"format": [1]}})", "expected value at line 1 column 46"},
        {R"({"transforms": [], "bbox_params": {"format": true}})", "expected value at line 1 column 46"},
        {R"({"transforms": [], "bbox_params": {"format": "co)", "EOF while parsing a string at line 1 column 48"},
        {R"({"transforms": [], "bbox_params": {"format": {"c\u006fco": null}}})",
         R"(ok {"transforms":[],"p":1.0,"bbox_params":{"format":"coco","min_area":0.0,"min_visibility":0.0,)"
         R"("min_width":0.0,"min_height":0.0,"clip":true,"max_accept_ratio":null},"keypoint_params":null})"},
        {R"({"transforms": [], "bbox_params": {"format": "coco", "clip": tru}})", "expected ident at line 1 column 65"},
        {R"({"transforms": [], "bbox_params": {"format": "coco", "clip": [true]}})",
         "invalid type: sequence, expected a boolean at line 1 column 61"},
        {R"({"transforms": [], "bbox_params": {"format": "coco", "min_area": {}}})",
         "invalid type: map, expected f64 at line 1 column 65"},
        {R"({"transforms": [], "bbox_params": {"clip": true, "clip": true}})",
         "duplicate field `clip` at line 1 column 55"},
        {R"({"transforms": [], "keypoint_params": {"format": "xy", "angle_in_degrees": 0}})",
         "invalid type: integer `0`, expected a boolean at line 1 column 76"},
        {R"({"transforms": [], "keypoint_params": ["xy", true, true, false, null]})",
         "trailing characters at line 1 column 65"},
        {R"({"transforms": [], "keypoint_params": "xy"})",
         "invalid type: string \"xy\", expected struct KeypointParams at line 1 column 42"},
        // Keys are matched exactly after their escapes are resolved.
        {R"({"tr\u0061nsforms": [], "P": 2, "p ": 3})",
         R"(ok {"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null})"},
        // The text-level format inside a block's array form.
        {R"({"transforms": [], "keypoint_params": [{"yx": null}, false]})",
         R"(ok {"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":{"format":"yx",)"
         R"("remove_invisible":false,"angle_in_degrees":true,"pixel_index_coords":false}})"},
        {R"({"transforms": [], "keypoint_params": [{"yx": {}}]})",
         "invalid type: map, expected unit at line 1 column 46"},
        {R"({"transforms": [], "keypoint_params": [{,}]})", "key must be a string at line 1 column 41"},
        // Unknown keys of the document are skipped unread, repeated or not.
        {R"({"x": 1, "x": [2], "transforms": [], "X": {"transforms": 5}})",
         R"(ok {"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null})"},
        {R"({"transforms": [], "transforms"})", "duplicate field `transforms` at line 1 column 31"},
        {R"({"transforms": [], "bbox_params": {"format": "coco", "format" }})",
         "duplicate field `format` at line 1 column 62"},
        {"{\"transforms\": [{\"type\": \"HorizontalFlip\", \"type\"\n}]}",
         "duplicate field `type` at line 2 column 0"},
        {R"({"transforms": [], "p": 0.5, "bbox_params": null, "keypoint_params": null, "p": 1})",
         "duplicate field `p` at line 1 column 78"},
        // Array form of the document with every element.
        {R"([[["HorizontalFlip"]], 0.25, ["yolo"], ["xysa", false]])",
         R"(ok {"transforms":[{"type":"HorizontalFlip","p":0.5}],"p":0.25,"bbox_params":{"format":"yolo",)"
         R"("min_area":0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,"clip":true,)"
         R"("max_accept_ratio":null},"keypoint_params":{"format":"xysa","remove_invisible":false,)"
         R"("angle_in_degrees":true,"pixel_index_coords":false}})"},
        {"[[], null]", "invalid type: null, expected f64 at line 1 column 9"},
        {"[{}]", "invalid type: map, expected a sequence at line 1 column 1"},
        // The transform list: field errors positioned after the element, text errors where they stand.
        {R"({"transforms": [["HorizontalFlip", 0.5, 1]]})",
         "invalid length 2, expected 1 element in sequence at line 1 column 43"},
        {R"({"transforms": [["HorizontalFlip", 0.5, 1] , ["VerticalFlip"]]})",
         "invalid length 2, expected 1 element in sequence at line 1 column 45"},
        {R"({"transforms": [["Resize", 64]]})",
         "invalid length 1, expected struct variant Transform::Resize with 5 elements at line 1 column 31"},
        {R"({"transforms": [{"type": "Compose"},)", "missing field `transforms` at line 1 column 36"},
        {R"({"transforms": [{"type": "Compose"})", "missing field `transforms` at line 1 column 35"},
        {R"({"transforms": [{"type": "HorizontalFlip"},]})", "trailing comma at line 1 column 44"},
        {R"({"transforms": [{"type": "HorizontalFlip"}})", "expected `,` or `]` at line 1 column 43"},
        {R"({"transforms": [{"type": "HorizontalFlip"} {"type": "HorizontalFlip"}]})",
         "expected `,` or `]` at line 1 column 44"},
        {R"({"transforms": [{"type": "HorizontalFlip", "type": "VerticalFlip"}]})",
         "duplicate field `type` at line 1 column 49"},
    };
    // The succeeding bbox rows show what an unset field is written as: min_area, min_visibility,
    // min_width and min_height as 0.0, clip as true and max_accept_ratio as null. Both the
    // one-value array form and the escaped format key produce the same output.
    for (const Case& c : cases) EXPECT_EQ(doc(c.text), c.expected) << c.text;
}

// arrays(n) builds n opening brackets followed by n closing ones, giving n empty arrays nested in
// each other. They sit under the key "x", which HorizontalFlip does not know. Its value is dropped
// from the output, but its depth still counts.
TEST(JsonConformance, NestingOnTheDocumentPath) {
    // Document (1), list (2), transform (3): a key of the transform may hold 124 arrays (levels 4..127).
    auto arrays = [](int n) { return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']'); };
    const std::string head = R"({"transforms":[{"type":"HorizontalFlip","x":)";  // 44 bytes
    // At 124 arrays the text reads, and the unknown key leaves no trace in the written transform.
    EXPECT_EQ(doc(head + arrays(124) + "}]}"), R"(ok {"transforms":[{"type":"HorizontalFlip","p":0.5}],"p":1.0,)"
                                               R"("bbox_params":null,"keypoint_params":null})");
    // One array more fails at the 125th opening bracket, byte 44 + 125 = 169 of the line, before
    // any closing bracket is read.
    EXPECT_EQ(doc(head + arrays(125) + "}]}"), "recursion limit exceeded at line 1 column 169");
    // The document's array form counts the same: array (1), list (2), transform (3).
    const std::string arr = R"([[{"type":"HorizontalFlip","x":)";  // 31 bytes
    // Only the "ok" prefix is compared, which shows the read succeeded without restating the
    // written document.
    EXPECT_EQ(doc(arr + arrays(124) + "}]]").substr(0, 2), "ok");
    // The extra array fails at byte 31 + 125 = 156, which matches the object form's 169 minus the
    // 13 bytes by which this head is shorter.
    EXPECT_EQ(doc(arr + arrays(125) + "}]]"), "recursion limit exceeded at line 1 column 156");
    // A format object is a level of its own: document (1), block (2), format (3).
    EXPECT_EQ(doc(R"({"transforms":[],"bbox_params":{"format":{"coco":null}}})").substr(0, 2), "ok");
}

TEST(JsonConformance, FillModeTextIsWrittenEscapedAndReadsBack) {
    // Any text reads as a mode (validation judges it); the writer escapes it and reading gives it back.
    const std::string text = R"(["CoarseDropout", [1, 2], [0.1, 0.2], [0.1, 0.2], "a\"\\\u0001\u007f\u00e9\n"])";
    // The writer emits every CoarseDropout field. So fill_mask, bbox_handling, keypoint_handling
    // and a p of 0.5 appear even though the input gave only the first four values.
    const std::string written =
        "{\"type\":\"CoarseDropout\",\"num_holes_range\":[1,2],\"hole_height_range\":[0.1,0.2],"
        "\"hole_width_range\":[0.1,0.2],\"fill\":\"a\\\"\\\\\\u0001\x7f\xC3\xA9\\n\",\"fill_mask\":null,"
        "\"bbox_handling\":\"shrink\",\"keypoint_handling\":\"auto\",\"p\":0.5}";
    // Reading the array form yields the full object text.
    EXPECT_EQ(lone(text), "ok " + written);
    // Feeding the written text back yields it unchanged, escapes included. Writing and reading
    // thus form a fixed point for this value.
    EXPECT_EQ(lone(written), "ok " + written);
}

// The pipeline document and its two parameter blocks at the text level.
#include <gtest/gtest.h>

#include <string>

#include "json_cases.h"
#include "json/document.h"

using namespace kelvo;

namespace {

using test::Case;
using test::doc;

// doc() answers "ok " followed by the writer's compact text on success, or the bare error message
// on failure. This is the text for a pipeline with no transforms and nothing else given: p is
// filled in as 1.0 and both parameter blocks as null.
const std::string kEmpty = R"({"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null})";
// The bbox block that is written when only "format": "coco" is given: each threshold defaults to
// 0.0, clip to true and max_accept_ratio to null.
const std::string kCocoDefaults =
    R"({"format":"coco","min_area":0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,"clip":true,)"
    R"("max_accept_ratio":null})";

}  // namespace

// The document is read either as an object or as a positional array in the order transforms, p,
// bbox_params, keypoint_params. The array may stop after transforms, as "[[]]" shows. Unknown keys
// are skipped with whatever they hold. Errors name the line and the 1-based column of the last
// character read: in the first duplicate case that is the closing quote of the second "transforms"
// key, column 31, and empty input gives column 0.
TEST(JsonSpec, Document) {
    // A type error in the first copy of a key is reported at that value before the duplicate is
    // reached, so the null rows stop at columns 19 and 10. A duplicate still counts when both
    // values are null. A fifth array element is reported as "trailing characters" at its own
    // column: 21 in "[[], 1, null, null, 5]".
    const Case cases[] = {
        {R"({"transforms": []})", "ok " + kEmpty},
        {"[[]]", "ok " + kEmpty},
        {"[[], 0.5]", R"(ok {"transforms":[],"p":0.5,"bbox_params":null,"keypoint_params":null})"},
        {" {\"transforms\": []} \n\t\r", "ok " + kEmpty},
        {R"({"transforms": [], "bbox_params": null})", "ok " + kEmpty},
        {R"({"p": 2, "transforms": [], "x": {"y": [1, {"z": null}]}})",
         R"(ok {"transforms":[],"p":2.0,"bbox_params":null,"keypoint_params":null})"},
        {R"({"transforms": [], "transforms": []})", "duplicate field `transforms` at line 1 column 31"},
        {R"({"transforms": null, "transforms": []})", "invalid type: null, expected a sequence at line 1 column 19"},
        {R"({"p": null, "p": 1, "transforms": []})", "invalid type: null, expected f64 at line 1 column 10"},
        {R"({"bbox_params": null, "bbox_params": null})", "duplicate field `bbox_params` at line 1 column 35"},
        {R"({"p": 0.5})", "missing field `transforms` at line 1 column 10"},
        {"{}", "missing field `transforms` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct PipelineSpec with 4 elements at line 1 column 2"},
        {R"({"transforms": []} {})", "trailing characters at line 1 column 20"},
        {R"({"transforms": [],})", "trailing comma at line 1 column 19"},
        {"[[], 1, null, null, 5]", "trailing characters at line 1 column 21"},
        {"[[], 1, null, null,]", "trailing comma at line 1 column 20"},
        {"[[], 1, null, null,", "EOF while parsing a value at line 1 column 19"},
        {"[[], 1, null, null x]", "trailing characters at line 1 column 20"},
        {"7", "invalid type: integer `7`, expected struct PipelineSpec at line 1 column 1"},
        {"null", "invalid type: null, expected struct PipelineSpec at line 1 column 4"},
        {R"("x")", "invalid type: string \"x\", expected struct PipelineSpec at line 1 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"transforms": 5})", "invalid type: integer `5`, expected a sequence at line 1 column 16"},
        {R"({"transforms": {}})", "invalid type: map, expected a sequence at line 1 column 15"},
        {R"({"transforms": [], "p": "x"})", "invalid type: string \"x\", expected f64 at line 1 column 27"},
        {R"({"transforms": [], "p": [1]})", "invalid type: sequence, expected f64 at line 1 column 24"},
        {R"({"transforms": [5]})",
         "invalid type: integer `5`, expected internally tagged enum Transform at line 1 column 17"},
        {R"({"transforms": [[4]]})", "invalid type: integer `4`, expected variant identifier at line 1 column 18"},
    };
    // Each input is streamed into the failure message, so a failing row can be identified.
    for (const Case& c : cases) EXPECT_EQ(doc(c.text), c.expected) << c.text;
}

TEST(JsonSpec, FieldErrorsOfTopLevelTransformsArePositionedAfterTheirElement) {
    // The positional form ["HorizontalFlip", 0.5, 1] carries two values after the name where only
    // one is accepted, which gives "invalid length 2". Variant names match case-sensitively, so
    // "resize" is rejected at column 33, the closing quote of its string.
    const Case cases[] = {
        // After the comma and blank that follow the element.
        {R"({"transforms": [{"type": "Resize", "height": 10}, {"type": "HorizontalFlip"}]})",
         "missing field `width` at line 1 column 50"},
        {R"({"transforms": [{"type": "Compose"}, {"type": "HorizontalFlip"}]})",
         "missing field `transforms` at line 1 column 37"},
        // The last element: after the list's closing bracket.
        {R"({"transforms": [{"type": "Compose"}]})", "missing field `transforms` at line 1 column 36"},
        {R"({"transforms": [{"type": "Compose"}  ]})", "missing field `transforms` at line 1 column 38"},
        // Neither "," nor "]": after the white space where reading stopped.
        {R"({"transforms": [{"type": "Compose"} x]})", "missing field `transforms` at line 1 column 36"},
        {"{\"transforms\": [\n  [\"HorizontalFlip\", 0.5, 1],\n  [\"VerticalFlip\"]\n]}",
         "invalid length 2, expected 1 element in sequence at line 3 column 2"},
        // Errors that have their own position keep it.
        {R"({"transforms": [{"type": "resize", "p": 1}]})",
         "unknown variant `resize`, expected one of `Compose`, `OneOf`, `SomeOf`, `Sequential`, `HorizontalFlip`, "
         "`VerticalFlip`, `Transpose`, `RandomRotate90`, `RandomCrop`, `CenterCrop`, `RandomResizedCrop`, "
         "`Resize`, `LongestMaxSize`, `SmallestMaxSize`, `PadIfNeeded`, `Rotate`, `Affine`, `ShiftScaleRotate`, "
         "`Perspective`, `ElasticTransform`, `ColorJitter`, `RandomBrightnessContrast`, `HueSaturationValue`, "
         "`RandomGamma`, `CLAHE`, `GaussNoise`, `ToGray`, `CoarseDropout`, `Normalize`, `GaussianBlur` at line 1 "
         "column 33"},
    };
    for (const Case& c : cases) EXPECT_EQ(doc(c.text), c.expected) << c.text;
}

// Both blocks are read as an object or as a positional array. The bbox fields run format,
// min_area, min_visibility, min_width, min_height, clip, max_accept_ratio. Integers are accepted
// for f64 fields and written back with ".0". Values such as min_area -1 and min_visibility 7 pass
// through unchanged. clip takes only a boolean, not 1 or null.
TEST(JsonSpec, ParameterBlocks) {
    // Error columns are positions within the block plus 34: "{}" reports the missing format at 36,
    // its closing brace. "nul" reports at 38, the brace where the literal should have gone on.
    auto bbox = [](const std::string& block) { return doc(R"({"transforms": [], "bbox_params": )" + block + "}"); };
    // The keypoint block starts at a different offset, so its columns differ from the bbox rows;
    // "[]" reports at 40, its closing bracket.
    auto kp = [](const std::string& block) { return doc(R"({"transforms": [], "keypoint_params": )" + block + "}"); };
    // Builds the expected success text with b spliced in as the bbox block and every other field
    // at its default.
    auto with_bbox = [](const std::string& b) {
        return "ok {\"transforms\":[],\"p\":1.0,\"bbox_params\":" + b + ",\"keypoint_params\":null}";
    };
    // `{"transforms": [], "bbox_params": ` is 34 bytes: the block starts at offset 34.
    const Case bbox_cases[] = {
        {R"(["coco"])", with_bbox(kCocoDefaults)},
        {R"({"format": {"coco": null}})", with_bbox(kCocoDefaults)},
        {R"({"format": "c\u006fco", "x": [[[1]]]})", with_bbox(kCocoDefaults)},
        {R"(["pascal_voc", 1, 0.5, 2, 3, false, 4])",
         with_bbox(R"({"format":"pascal_voc","min_area":1.0,"min_visibility":0.5,"min_width":2.0,"min_height":3.0,)"
                   R"("clip":false,"max_accept_ratio":4.0})")},
        {R"({"format": "coco", "min_area": -1, "min_visibility": 7})",
         with_bbox(R"({"format":"coco","min_area":-1.0,"min_visibility":7.0,"min_width":0.0,"min_height":0.0,)"
                   R"("clip":true,"max_accept_ratio":null})")},
        {"{}", "missing field `format` at line 1 column 36"},
        {"[]", "invalid length 0, expected struct BboxParams with 7 elements at line 1 column 36"},
        {"5", "invalid type: integer `5`, expected struct BboxParams at line 1 column 35"},
        {"nul", "expected ident at line 1 column 38"},
        {"nulx", "expected ident at line 1 column 38"},
        {R"(["coco", 0, 0, 0, 0, true, null, 1])", "trailing characters at line 1 column 68"},
        {R"({"format": {"coco": {}}})", "invalid type: map, expected unit at line 1 column 54"},
        {R"({"format": {"coco": 1}})", "invalid type: integer `1`, expected unit at line 1 column 55"},
        {R"({"format": {"coco": nil}})", "expected ident at line 1 column 56"},
        {R"({"format": null})", "expected value at line 1 column 46"},
        {R"({"format": 1})", "expected value at line 1 column 46"},
        {R"({"format": {}})", "expected value at line 1 column 47"},
        {R"({"format": {1: null}})", "key must be a string at line 1 column 47"},
        {R"({"format": {"coco" null}})", "expected `:` at line 1 column 54"},
        {R"({"format": {"coco": null, "yolo": null}})", "expected value at line 1 column 59"},
        {R"({"format": {"cocoa": 1}})",
         "unknown variant `cocoa`, expected one of `pascal_voc`, `coco`, `yolo`, `kelvo` at line 1 column 53"},
        {R"({"format": "COCO"})",
         "unknown variant `COCO`, expected one of `pascal_voc`, `coco`, `yolo`, `kelvo` at line 1 column 51"},
        {R"({"format": "coco", "clip": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 62"},
        {R"({"format": "coco", "clip": null})", "invalid type: null, expected a boolean at line 1 column 65"},
        {R"({"format": "coco", "min_area": true})", "invalid type: boolean `true`, expected f64 at line 1 column 69"},
        {R"({"format": "coco", "format": "yolo"})", "duplicate field `format` at line 1 column 61"},
        {R"({"format": "coco", "max_accept_ratio": "x"})",
         "invalid type: string \"x\", expected f64 at line 1 column 76"},
    };
    for (const Case& c : bbox_cases) EXPECT_EQ(bbox(c.text), c.expected) << c.text;
    // An unknown key holding 500 nested arrays is skipped, and the block still reads as coco with
    // defaults.
    EXPECT_EQ(bbox(R"({"format": "coco", "x": )" + std::string(500, '[') + std::string(500, ']') + "}"),
              with_bbox(kCocoDefaults));

    // `{"transforms": [], "keypoint_params": ` is 38 bytes: the block starts at offset 38.
    const Case kp_cases[] = {
        {R"(["xy"])",
         R"(ok {"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":{"format":"xy",)"
         R"("remove_invisible":true,"angle_in_degrees":true,"pixel_index_coords":false}})"},
        {R"({"format": "\u0078ya", "pixel_index_coords": true, "angle_in_degrees": false})",
         R"(ok {"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":{"format":"xya",)"
         R"("remove_invisible":true,"angle_in_degrees":false,"pixel_index_coords":true}})"},
        {R"(["xy", false, false, true, 1])", "trailing characters at line 1 column 66"},
        {R"(["xy", false, false, true,])", "trailing comma at line 1 column 65"},
        {"[]", "invalid length 0, expected struct KeypointParams with 4 elements at line 1 column 40"},
        {R"({"remove_invisible": false})", "missing field `format` at line 1 column 65"},
        {"true", "invalid type: boolean `true`, expected struct KeypointParams at line 1 column 42"},
        {R"({"format": "xyz"})",
         "unknown variant `xyz`, expected one of `xy`, `yx`, `xya`, `xys`, `xyas`, `xysa` at line 1 column 54"},
    };
    // Keypoint defaults are remove_invisible true, angle_in_degrees true and pixel_index_coords
    // false. Keys may come in any order but are written in the fixed field order.
    for (const Case& c : kp_cases) EXPECT_EQ(kp(c.text), c.expected) << c.text;
}

// read_pipeline_spec_param prefixes the reader's message with "bad pipeline spec: " in a parameter
// error, and display() adds "invalid parameter: " in front.
TEST(JsonSpec, WrappedForThePipeline) {
    auto r = read_pipeline_spec_param("[]");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "invalid parameter: bad pipeline spec: invalid length 0, expected struct PipelineSpec with 4 "
              "elements at line 1 column 2");
    // A transform written as an array that holds only its name is accepted.
    EXPECT_TRUE(read_pipeline_spec_param(R"({"transforms": [["HorizontalFlip"]]})").ok());
}

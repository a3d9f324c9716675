// The writer: number layout, string escapes, the pipeline document and
// the records of applied transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/transform_io.h"
#include "json/write.h"
#include "json/document.h"
#include "sample/sample.h"

using namespace kelvo;

// f64_text writes integral values with ".0" and plain decimals for magnitudes from 1e-5 up to
// 1e15. Outside that range it uses exponent form, with "+" on positive exponents and no padding:
// "1e+16", "1e-6". Negative zero keeps its sign. NaN and both infinities become null, since JSON
// has no literal for them.
TEST(JsonWriter, NumberLayout) {
    struct Case {
        double v;
        const char* text;
    };
    // The 4/3 and 2^64 rows need 17 significant digits, while 0.08 stays at two.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {123.25, "123.25"},
        {0.5, "0.5"},
        {0.08, "0.08"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {4.0 / 3.0, "1.3333333333333333"},
        {5e-324, "5e-324"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::f64_text(c.v), c.text) << c.text;
}

TEST(JsonWriter, StringEscapes) {
    std::string out;
    json::write_string(out, std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f \xc3\xa9/", 17));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xc3\xa9/\"");
}

// Each record becomes {"name":...,"params":...} in list order, so SomeOf's indices stay [2,0].
// Names are escaped like any string.
TEST(JsonWriter, Records) {
    EXPECT_EQ(json::applied_to_json({}), "[]");

    // Keys are inserted out of order. They come out in byte order, which puts "B" before "_"
    // before "a", and "a_" before "ab".
    json::Object params;
    // Values built from integers are written without ".0" (3, -4, [1,2]), while the double 3.0
    // keeps it.
    params["crop"] = json::Value(json::Array{json::Value(1), json::Value(2)});
    params["angle"] = json::Value(3.0);
    params["B"] = json::Value(3);
    params["a_"] = json::Value(-4);
    params["ab"] = json::Value(1e-6);
    params["_"] = json::Value(1e16);
    params["a"] = json::Value("q\"\n");
    params["z"] = json::Value(nullptr);
    params["t"] = json::Value(true);
    std::vector<Applied> records{
        Applied{"Rotate", json::Value(params)},
        Applied{"SomeOf", json::Value(json::Object{{"indices", json::Value(json::Array{json::Value(2), json::Value(0)})}})},
        Applied{"Odd\"Name", json::Value(json::Object{})},
    };
    EXPECT_EQ(json::applied_to_json(records),
              R"([{"name":"Rotate","params":{"B":3,"_":1e+16,"a":"q\"\n","a_":-4,"ab":1e-6,"angle":3.0,)"
              R"("crop":[1,2],"t":true,"z":null}},{"name":"SomeOf","params":{"indices":[2,0]}},)"
              R"({"name":"Odd\"Name","params":{}}])");
}

TEST(JsonWriter, PipelineDocument) {
    auto empty = json::read_pipeline_spec(R"({"transforms": []})");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(json::pipeline_spec_to_json(empty.value()),
              R"({"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null})");

    // Nested transforms are written type first, then their own fields, then p; an empty SomeOf
    // child list is allowed.
    PipelineSpec spec;
    spec.p = 0.75;
    spec.transforms.push_back(Transform{transforms::HorizontalFlip{0.5}});
    spec.transforms.push_back(Transform{transforms::OneOf{
        {Transform{transforms::Compose{{Transform{transforms::Transpose{1.0}}}, 1.0}}}, 0.5}});
    spec.transforms.push_back(Transform{transforms::SomeOf{{}, 3, true, 1.0}});
    // max_accept_ratio 4/3 checks that the written digits read back to the identical double in the
    // comparison below.
    spec.bbox_params = BboxParams{BboxFormat::Yolo, 1.0, 0.25, 0.0, 2.0, false, 4.0 / 3.0};
    spec.keypoint_params = KeypointParams{KeypointFormat::Xysa, false, true, true};
    const std::string text = json::pipeline_spec_to_json(spec);
    EXPECT_EQ(text,
              R"({"transforms":[{"type":"HorizontalFlip","p":0.5},{"type":"OneOf","transforms":[{"type":"Compose",)"
              R"("transforms":[{"type":"Transpose","p":1.0}],"p":1.0}],"p":0.5},{"type":"SomeOf","transforms":[],)"
              R"("n":3,"replace":true,"p":1.0}],"p":0.75,"bbox_params":{"format":"yolo","min_area":1.0,)"
              R"("min_visibility":0.25,"min_width":0.0,"min_height":2.0,"clip":false,)"
              R"("max_accept_ratio":1.3333333333333333},"keypoint_params":{"format":"xysa",)"
              R"("remove_invisible":false,"angle_in_degrees":true,"pixel_index_coords":true}})");
    // Reading it back gives the same description and the same text.
    auto back = json::read_pipeline_spec(text);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back.value(), spec);
    // Writing the read-back spec gives the same bytes, so the text does not change on a second
    // round.
    EXPECT_EQ(json::pipeline_spec_to_json(back.value()), text);

    BboxParams b;
    b.format = BboxFormat::Coco;
    std::string out;
    // write_bbox_params appends only the block. A BboxParams with just format set writes the same
    // defaults the reader fills in.
    json::write_bbox_params(b, out);
    EXPECT_EQ(out, R"({"format":"coco","min_area":0.0,"min_visibility":0.0,"min_width":0.0,"min_height":0.0,)"
                   R"("clip":true,"max_accept_ratio":null})");
}

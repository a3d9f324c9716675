// The field readers and writer entries of all 30 transforms: object and array
// forms, defaults, written key order, short and long arrays, and the messages
// of the value forms as each transform's keys meet them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/fields.h"
#include "json/node.h"
#include "json/reader.h"
#include "json/transform_io.h"
#include "json/document.h"
#include "transforms/tree.h"

using namespace kelvo;
namespace tr = kelvo::transforms;

namespace {

// "OK" or the reader's message (with its position when it has one).
std::string outcome(std::string_view text) {
    // Reads the text as a lone transform. display() includes a line and column only for errors
    // that carry one, so field errors come back as bare messages.
    auto r = json::read_lone_transform(text);
    return r.ok() ? std::string("OK") : r.error().display();
}

// For reads that must succeed. A failure is recorded with the text and its message, and the test
// goes on with a default-constructed Transform, so later comparisons fail instead of the run
// stopping.
Transform read_ok(std::string_view text) {
    auto r = json::read_lone_transform(text);
    EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error().display());
    return r.ok() ? std::move(r).value() : Transform{};
}

// Parses any JSON text into a Node tree without transform rules, letting texts written by the
// writer be compared entry by entry.
json::Node node_of(std::string_view text) {
    json::Reader r(text);
    r.peek_ws();
    auto n = r.buffer();
    EXPECT_TRUE(n.ok()) << text;
    return n.ok() ? std::move(n).value() : json::Node{};
}

// Structural equality of two trees. Kinds must match first, so integer 1 (U64) and 1.0 (F64)
// differ. Object entries are compared in order, so the same keys in another order also differ.
bool same_node(const json::Node& a, const json::Node& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case json::Node::Kind::Null: return true;
        case json::Node::Kind::Bool: return a.b == b.b;
        case json::Node::Kind::U64: return a.u == b.u;
        case json::Node::Kind::I64: return a.i == b.i;
        // Plain == on doubles counts -0.0 and 0.0 as equal.
        case json::Node::Kind::F64: return a.f == b.f;
        case json::Node::Kind::String: return a.s == b.s;
        case json::Node::Kind::Array:
            if (a.items.size() != b.items.size()) return false;
            for (size_t i = 0; i < a.items.size(); ++i)
                if (!same_node(a.items[i], b.items[i])) return false;
            return true;
        case json::Node::Kind::Object:
            if (a.entries.size() != b.entries.size()) return false;
            for (size_t i = 0; i < a.entries.size(); ++i)
                if (a.entries[i].key != b.entries[i].key || !same_node(a.entries[i].value, b.entries[i].value))
                    return false;
            return true;
    }
    // Reached only for a kind value outside the enumerators handled above.
    return false;
}

// Every transform with only its required keys: object form, array form, and
// the text the writer gives (every key, in declaration order, `p` last).
struct DefaultCase {
    // Object form with only the required keys, in any key order.
    const char* object;
    // Array form with only the required elements, in field order after the name.
    const char* array;
    // The writer's output: every key present, p last, and float fields written with a fraction
    // such as 1.0.
    const char* written;
};

// Each row pins one variant's defaults through the writer. LongestMaxSize's bare 512 is written as
// the list [512]. CenterCrop's object gives its keys out of order, yet the written text follows
// declaration order. Resize accepts a width of 0. RandomResizedCrop's ratio upper end is 4/3,
// written with enough digits that the round trip below reads back the same double.
const DefaultCase kDefaults[] = {
    {R"({"type":"Compose","transforms":[]})", R"(["Compose",[]])",
     R"({"type":"Compose","transforms":[],"p":1.0})"},
    {R"({"type":"OneOf","transforms":[]})", R"(["OneOf",[]])", R"({"type":"OneOf","transforms":[],"p":0.5})"},
    {R"({"type":"SomeOf","transforms":[]})", R"(["SomeOf",[]])",
     R"({"type":"SomeOf","transforms":[],"n":1,"replace":false,"p":1.0})"},
    {R"({"type":"Sequential","transforms":[]})", R"(["Sequential",[]])",
     R"({"type":"Sequential","transforms":[],"p":0.5})"},
    {R"({"type":"HorizontalFlip"})", R"(["HorizontalFlip"])", R"({"type":"HorizontalFlip","p":0.5})"},
    {R"({"type":"VerticalFlip"})", R"(["VerticalFlip"])", R"({"type":"VerticalFlip","p":0.5})"},
    {R"({"type":"Transpose"})", R"(["Transpose"])", R"({"type":"Transpose","p":0.5})"},
    {R"({"type":"RandomRotate90"})", R"(["RandomRotate90"])", R"({"type":"RandomRotate90","p":1.0})"},
    {R"({"type":"RandomCrop","height":64,"width":32})", R"(["RandomCrop",64,32])",
     R"({"type":"RandomCrop","height":64,"width":32,"pad_if_needed":false,"pad_position":"center",)"
     R"("border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {R"({"width":32,"type":"CenterCrop","height":64})", R"(["CenterCrop",64,32])",
     R"({"type":"CenterCrop","height":64,"width":32,"pad_if_needed":false,"pad_position":"center",)"
     R"("border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {R"({"type":"RandomResizedCrop","height":8,"width":9})", R"(["RandomResizedCrop",8,9])",
     R"({"type":"RandomResizedCrop","height":8,"width":9,"scale":[0.08,1.0],"ratio":[0.75,1.3333333333333333],)"
     R"("interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {R"({"type":"Resize","height":10,"width":0})", R"(["Resize",10,0])",
     R"({"type":"Resize","height":10,"width":0,"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {R"({"type":"LongestMaxSize","max_size":512})", R"(["LongestMaxSize",512])",
     R"({"type":"LongestMaxSize","max_size":[512],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {R"({"type":"SmallestMaxSize","max_size":[]})", R"(["SmallestMaxSize",[]])",
     R"({"type":"SmallestMaxSize","max_size":[],"interpolation":"linear","mask_interpolation":"nearest","p":1.0})"},
    {R"({"type":"PadIfNeeded"})", R"(["PadIfNeeded"])",
     R"({"type":"PadIfNeeded","min_height":0,"min_width":0,"pad_height_divisor":null,"pad_width_divisor":null,)"
     R"("position":"center","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":1.0})"},
    {R"({"type":"Rotate"})", R"(["Rotate"])",
     R"({"type":"Rotate","limit":[-90.0,90.0],"interpolation":"linear","mask_interpolation":"nearest",)"
     R"("border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box",)"
     R"("fit_output":false,"crop_border":false,"p":0.5})"},
    {R"({"type":"Affine"})", R"(["Affine"])",
     R"({"type":"Affine","scale_x":[1.0,1.0],"scale_y":[1.0,1.0],"keep_ratio":false,"balanced_scale":false,)"
     R"("translate_x":[0.0,0.0],"translate_y":[0.0,0.0],"translate_px":false,"rotate":[0.0,0.0],)"
     R"("shear_x":[0.0,0.0],"shear_y":[0.0,0.0],"interpolation":"linear","mask_interpolation":"nearest",)"
     R"("border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"rotate_method":"largest_box",)"
     R"("fit_output":false,"p":0.5})"},
    {R"({"type":"ShiftScaleRotate"})", R"(["ShiftScaleRotate"])",
     R"({"type":"ShiftScaleRotate","shift_limit_x":[-0.0625,0.0625],"shift_limit_y":[-0.0625,0.0625],)"
     R"("scale_limit":[0.9,1.1],"rotate_limit":[-45.0,45.0],"interpolation":"linear",)"
     R"("mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],)"
     R"("rotate_method":"largest_box","p":0.5})"},
    {R"({"type":"Perspective"})", R"(["Perspective"])",
     R"({"type":"Perspective","scale":[0.05,0.1],"keep_size":true,"fit_output":false,"interpolation":"linear",)"
     R"("mask_interpolation":"nearest","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":0.5})"},
    {R"({"type":"ElasticTransform"})", R"(["ElasticTransform"])",
     R"({"type":"ElasticTransform","alpha":1.0,"sigma":50.0,"interpolation":"linear",)"
     R"("mask_interpolation":"nearest","approximate":false,"same_dxdy":false,)"
     R"("noise_distribution":"gaussian","border_mode":"constant","fill":[0.0],"fill_mask":[0.0],"p":0.5})"},
    {R"({"type":"ColorJitter"})", R"(["ColorJitter"])",
     R"({"type":"ColorJitter","brightness":[0.8,1.2],"contrast":[0.8,1.2],"saturation":[0.8,1.2],)"
     R"("hue":[-0.5,0.5],"p":0.5})"},
    {R"({"type":"RandomBrightnessContrast"})", R"(["RandomBrightnessContrast"])",
     R"({"type":"RandomBrightnessContrast","brightness_limit":[-0.2,0.2],"contrast_limit":[-0.2,0.2],)"
     R"("brightness_by_max":true,"ensure_safe_range":false,"p":0.5})"},
    {R"({"type":"HueSaturationValue"})", R"(["HueSaturationValue"])",
     R"({"type":"HueSaturationValue","hue_shift_limit":[-20.0,20.0],"sat_shift_limit":[-30.0,30.0],)"
     R"("val_shift_limit":[-20.0,20.0],"p":0.5})"},
    {R"({"type":"RandomGamma"})", R"(["RandomGamma"])", R"({"type":"RandomGamma","gamma_limit":[80.0,120.0],"p":0.5})"},
    {R"({"type":"CLAHE"})", R"(["CLAHE"])",
     R"({"type":"CLAHE","clip_limit":[1.0,4.0],"tile_grid_size":[8,8],"p":0.5})"},
    {R"({"type":"GaussNoise"})", R"(["GaussNoise"])",
     R"({"type":"GaussNoise","std_range":[0.2,0.44],"mean_range":[0.0,0.0],"per_channel":true,)"
     R"("noise_scale_factor":1.0,"p":0.5})"},
    {R"({"type":"ToGray"})", R"(["ToGray"])",
     R"({"type":"ToGray","num_output_channels":3,"method":"weighted_average","p":0.5})"},
    {R"({"type":"CoarseDropout"})", R"(["CoarseDropout"])",
     R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],)"
     R"("hole_width_range":[0.1,0.2],"fill":[0.0],"fill_mask":null,"bbox_handling":"shrink",)"
     R"("keypoint_handling":"auto","p":0.5})"},
    {R"({"type":"Normalize"})", R"(["Normalize"])",
     R"({"type":"Normalize","mean":[0.485,0.456,0.406],"std":[0.229,0.224,0.225],"max_pixel_value":255.0,)"
     R"("normalization":"standard","p":1.0})"},
    {R"({"type":"GaussianBlur"})", R"(["GaussianBlur"])",
     R"({"type":"GaussianBlur","blur_limit":[0,0],"sigma_limit":[0.5,3.0],"p":0.5})"},
};

// Every transform with every key away from its default: the text the writer
// gives (which is also a valid object form) and the same values as an array
// form, written with the other shapes the forms accept (integers for floats,
// bare numbers for one-element lists, type indices inside compositions).
struct FullCase {
    // The writer's output for a transform with no key at its default. It is read back as an object
    // form too.
    const char* written;
    // The same values in array form, using the other accepted shapes: whole numbers for floats, a
    // bare number for a one-element list, single-key maps for option values and type indices for
    // children.
    const char* array;
};

// Where an array form differs from its written text: index 4 is HorizontalFlip and 6 is Transpose,
// reflect_101 is written back as reflect101, and {"area":null} and {"cubic":{}} are map forms of
// options. CoarseDropout has two rows. One uses a fill mode with a mask value, the other fill
// values with an empty mask list, so both shapes of each key are covered.
const FullCase kFull[] = {
    {R"({"type":"Compose","transforms":[{"type":"HorizontalFlip","p":0.25},{"type":"Resize","height":4,"width":6,)"
     R"("interpolation":"cubic","mask_interpolation":"area","p":0.75}],"p":0.3})",
     R"(["Compose",[[4,0.25],["Resize",4,6,"cubic","area",0.75]],0.3])"},
    {R"({"type":"OneOf","transforms":[{"type":"Transpose","p":1.0}],"p":0.9})",
     R"(["OneOf",[{"type":6,"p":1}],0.9])"},
    {R"({"type":"SomeOf","transforms":[{"type":"VerticalFlip","p":0.1},{"type":"RandomRotate90","p":0.2}],)"
     R"("n":2,"replace":true,"p":0.6})",
     R"(["SomeOf",[["VerticalFlip",0.1],[7,0.2]],2,true,0.6])"},
    {R"({"type":"Sequential","transforms":[{"type":"Compose","transforms":[{"type":"HorizontalFlip","p":0.4}],)"
     R"("p":0.8}],"p":1.0})",
     R"(["Sequential",[["Compose",[["HorizontalFlip",0.4]],0.8]],1])"},
    {R"({"type":"HorizontalFlip","p":1.0})", R"(["HorizontalFlip",1])"},
    {R"({"type":"VerticalFlip","p":0.125})", R"(["VerticalFlip",0.125])"},
    {R"({"type":"Transpose","p":0.0})", R"(["Transpose",0])"},
    {R"({"type":"RandomRotate90","p":0.5})", R"(["RandomRotate90",0.5])"},
    {R"({"type":"RandomCrop","height":65,"width":33,"pad_if_needed":true,"pad_position":"top_left",)"
     R"("border_mode":"reflect","fill":[1.0,2.0,3.0],"fill_mask":[7.0],"p":0.5})",
     R"(["RandomCrop",65,33,true,"top_left","reflect",[1,2,3],7,0.5])"},
    {R"({"type":"CenterCrop","height":5,"width":7,"pad_if_needed":true,"pad_position":"random",)"
     R"("border_mode":"wrap","fill":[255.0],"fill_mask":[1.0,2.0],"p":0.75})",
     R"(["CenterCrop",5,7,true,"random","wrap",255,[1,2],0.75])"},
    {R"({"type":"RandomResizedCrop","height":224,"width":192,"scale":[0.5,0.9],"ratio":[0.5,2.0],)"
     R"("interpolation":"lanczos","mask_interpolation":"linear","p":0.25})",
     R"(["RandomResizedCrop",224,192,[0.5,0.9],[0.5,2],"lanczos","linear",0.25])"},
    {R"({"type":"Resize","height":11,"width":20,"interpolation":"area","mask_interpolation":"cubic","p":0.5})",
     R"(["Resize",11,20,{"area":null},{"cubic":{}},0.5])"},
    {R"({"type":"LongestMaxSize","max_size":[256,512],"interpolation":"nearest","mask_interpolation":"linear",)"
     R"("p":0.5})",
     R"(["LongestMaxSize",[256,512],"nearest","linear",0.5])"},
    {R"({"type":"SmallestMaxSize","max_size":[300],"interpolation":"cubic","mask_interpolation":"lanczos",)"
     R"("p":0.0})",
     R"(["SmallestMaxSize",300,"cubic","lanczos",0])"},
    {R"({"type":"PadIfNeeded","min_height":100,"min_width":120,"pad_height_divisor":0,"pad_width_divisor":32,)"
     R"("position":"bottom_right","border_mode":"reflect101","fill":[9.0],"fill_mask":[3.0],"p":0.5})",
     R"(["PadIfNeeded",100,120,0,32,"bottom_right","reflect_101",9,3.0,0.5])"},
    {R"({"type":"Rotate","limit":[30.0,-30.0],"interpolation":"cubic","mask_interpolation":"linear",)"
     R"("border_mode":"replicate","fill":[1.0,2.0],"fill_mask":[4.0],"rotate_method":"ellipse",)"
     R"("fit_output":true,"crop_border":true,"p":1.0})",
     R"(["Rotate",[30,-30],"cubic","linear","replicate",[1,2],4,"ellipse",true,true,1])"},
    {R"({"type":"Affine","scale_x":[0.9,1.1],"scale_y":[0.8,1.2],"keep_ratio":true,"balanced_scale":true,)"
     R"("translate_x":[-0.1,0.1],"translate_y":[-0.2,0.2],"translate_px":true,"rotate":[-10.0,10.0],)"
     R"("shear_x":[-5.0,5.0],"shear_y":[-3.0,3.0],"interpolation":"nearest","mask_interpolation":"cubic",)"
     R"("border_mode":"wrap","fill":[128.0],"fill_mask":[2.0],"rotate_method":"ellipse","fit_output":true,)"
     R"("p":0.25})",
     R"(["Affine",[0.9,1.1],[0.8,1.2],true,true,[-0.1,0.1],[-0.2,0.2],true,[-10,10],[-5,5],[-3,3],)"
     R"("nearest","cubic","wrap",128,[2],"ellipse",true,0.25])"},
    {R"({"type":"ShiftScaleRotate","shift_limit_x":[-0.1,0.1],"shift_limit_y":[0.0,0.2],"scale_limit":[0.5,1.5],)"
     R"("rotate_limit":[-30.0,30.0],"interpolation":"area","mask_interpolation":"linear","border_mode":"reflect",)"
     R"("fill":[5.0],"fill_mask":[6.0],"rotate_method":"ellipse","p":0.75})",
     R"(["ShiftScaleRotate",[-0.1,0.1],[0,0.2],[0.5,1.5],[-30,30],"area","linear","reflect",5,6,"ellipse",0.75])"},
    {R"({"type":"Perspective","scale":[0.1,0.2],"keep_size":false,"fit_output":true,"interpolation":"cubic",)"
     R"("mask_interpolation":"linear","border_mode":"replicate","fill":[1.0],"fill_mask":[2.0],"p":1.0})",
     R"(["Perspective",[0.1,0.2],false,true,"cubic","linear","replicate",1,2,1])"},
    {R"({"type":"ElasticTransform","alpha":2.0,"sigma":30.0,"interpolation":"nearest","mask_interpolation":"linear",)"
     R"("approximate":true,"same_dxdy":true,"noise_distribution":"uniform","border_mode":"reflect101",)"
     R"("fill":[10.0,20.0],"fill_mask":[1.0],"p":0.25})",
     R"(["ElasticTransform",2,30,"nearest","linear",true,true,"uniform","reflect101",[10,20],1,0.25])"},
    {R"({"type":"ColorJitter","brightness":[0.5,1.5],"contrast":[0.6,1.4],"saturation":[0.7,1.3],)"
     R"("hue":[-0.1,0.1],"p":1.0})",
     R"(["ColorJitter",[0.5,1.5],[0.6,1.4],[0.7,1.3],[-0.1,0.1],1])"},
    {R"({"type":"RandomBrightnessContrast","brightness_limit":[-0.1,0.1],"contrast_limit":[-0.3,0.3],)"
     R"("brightness_by_max":false,"ensure_safe_range":true,"p":0.75})",
     R"(["RandomBrightnessContrast",[-0.1,0.1],[-0.3,0.3],false,true,0.75])"},
    {R"({"type":"HueSaturationValue","hue_shift_limit":[-10.0,10.0],"sat_shift_limit":[-15.0,15.0],)"
     R"("val_shift_limit":[-5.0,5.0],"p":1.0})",
     R"(["HueSaturationValue",[-10,10],[-15,15],[-5,5],1])"},
    {R"({"type":"RandomGamma","gamma_limit":[85.0,95.0],"p":1.0})", R"(["RandomGamma",[85,95],1])"},
    {R"({"type":"CLAHE","clip_limit":[2.0,3.0],"tile_grid_size":[4,16],"p":1.0})",
     R"(["CLAHE",[2,3],[4,16],1])"},
    {R"({"type":"GaussNoise","std_range":[0.1,0.3],"mean_range":[-0.1,0.1],"per_channel":false,)"
     R"("noise_scale_factor":0.5,"p":1.0})",
     R"(["GaussNoise",[0.1,0.3],[-0.1,0.1],false,0.5,1])"},
    {R"({"type":"ToGray","num_output_channels":1,"method":"max","p":1.0})", R"(["ToGray",1,{"max":null},1])"},
    {R"({"type":"CoarseDropout","num_holes_range":[3,8],"hole_height_range":[0.2,0.3],)"
     R"("hole_width_range":[8.0,16.0],"fill":"random","fill_mask":[255.0],"bbox_handling":"visibility",)"
     R"("keypoint_handling":"remove","p":1.0})",
     R"(["CoarseDropout",[3,8],[0.2,0.3],[8,16],"random",255,"visibility","remove",1])"},
    {R"({"type":"CoarseDropout","num_holes_range":[0,0],"hole_height_range":[1.0,1.0],)"
     R"("hole_width_range":[0.5,0.5],"fill":[0.0,128.0,255.0],"fill_mask":[],"bbox_handling":"keep",)"
     R"("keypoint_handling":"keep","p":0.0})",
     R"(["CoarseDropout",[0,0],[1,1],[0.5,0.5],[0,128,255],[],"keep","keep",0])"},
    {R"({"type":"Normalize","mean":[0.5],"std":[0.25,0.5],"max_pixel_value":1.0,)"
     R"("normalization":"min_max_per_channel","p":0.5})",
     R"(["Normalize",[0.5],[0.25,0.5],1,"min_max_per_channel",0.5])"},
    {R"({"type":"GaussianBlur","blur_limit":[3,7],"sigma_limit":[0.1,2.0],"p":1.0})",
     R"(["GaussianBlur",[3,7],[0.1,2],1])"},
};

// Gives the tag name of a text: the type entry of an object, or the first element of an array, and
// no name otherwise. It is only applied to written texts, which always tag by name.
std::string type_of(std::string_view text) {
    const json::Node n = node_of(text);
    if (n.kind == json::Node::Kind::Object) {
        for (const auto& e : n.entries)
            if (e.key == "type") return e.value.s;
    } else if (n.kind == json::Node::Kind::Array && !n.items.empty()) {
        return n.items[0].s;
    }
    return "";
}

}  // namespace

// Both tables cover every variant.
TEST(JsonReaders, TablesCoverEveryVariant) {
    // Names are gathered from the written texts, whose tags are always names.
    std::set<std::string> in_defaults, in_full;
    for (const auto& c : kDefaults) in_defaults.insert(type_of(c.written));
    for (const auto& c : kFull) in_full.insert(type_of(c.written));
    // Each name in kTypeNames must occur in both tables. A row naming something outside that list
    // would not be caught here.
    for (const char* name : tr::kTypeNames) {
        EXPECT_TRUE(in_defaults.count(name)) << name;
        EXPECT_TRUE(in_full.count(name)) << name;
    }
}

// Object and array forms read to the same value, and the writer puts every
// key, default ones included, in declaration order; reading the written text
// gives the same value and writes the same text again.
TEST(JsonReaders, DefaultsInBothFormsAndWritten) {
    // Each default row is checked four ways. Object and array forms agree, the writer gives the
    // expected text, that text reads back to the same value, and writing it again gives the same
    // text, so the written form is a fixed point.
    for (const auto& c : kDefaults) {
        SCOPED_TRACE(c.object);
        const Transform from_object = read_ok(c.object);
        const Transform from_array = read_ok(c.array);
        // On mismatch, the array form's value is printed as written text to show what differs.
        EXPECT_TRUE(from_object == from_array) << json::serialize(from_array);
        EXPECT_EQ(json::serialize(from_object), c.written);
        const Transform again = read_ok(c.written);
        EXPECT_TRUE(again == from_object);
        EXPECT_EQ(json::serialize(again), c.written);
    }
}

// The defaults land in the variants' fields exactly (the contract, not just
// the text): a few spelled out as values.
TEST(JsonReaders, DefaultValues) {
    // HorizontalFlip's p is 0.5 while RandomRotate90's is 1.0, both filled in by the reader for
    // absent keys.
    EXPECT_EQ(std::get<tr::HorizontalFlip>(read_ok(R"({"type":"HorizontalFlip"})").v).p, 0.5);
    EXPECT_EQ(std::get<tr::RandomRotate90>(read_ok(R"(["RandomRotate90"])").v).p, 1.0);
    const auto rot = std::get<tr::Rotate>(read_ok(R"({"type":"Rotate"})").v);
    EXPECT_EQ(rot.limit, (tr::Range{-90.0, 90.0}));
    EXPECT_EQ(rot.p, 0.5);
    const auto ssr = std::get<tr::ShiftScaleRotate>(read_ok(R"(["ShiftScaleRotate"])").v);
    EXPECT_EQ(ssr.scale_limit, (tr::Range{0.9, 1.1}));
    EXPECT_EQ(ssr.shift_limit_x, (tr::Range{-0.0625, 0.0625}));
    // RandomResizedCrop requires height and width, so the array form gives 1 and 1 before the
    // defaults apply.
    const auto rrc = std::get<tr::RandomResizedCrop>(read_ok(R"(["RandomResizedCrop",1,1])").v);
    // The ratio's upper end must equal 4.0 / 3.0 exactly; the 1.3333333333333333 written in
    // kDefaults reads back to this value.
    EXPECT_EQ(rrc.ratio.hi, 4.0 / 3.0);
    EXPECT_EQ(rrc.scale.lo, 0.08);
    const auto pad = std::get<tr::PadIfNeeded>(read_ok(R"(["PadIfNeeded"])").v);
    // Absent divisors are empty optionals, which the writer prints as null.
    EXPECT_FALSE(pad.pad_height_divisor.has_value());
    EXPECT_FALSE(pad.pad_width_divisor.has_value());
    // PadIfNeeded's p defaults to 1.0, unlike Rotate's 0.5.
    EXPECT_EQ(pad.p, 1.0);
    const auto cd = std::get<tr::CoarseDropout>(read_ok(R"({"type":"CoarseDropout"})").v);
    // as_values is checked for nullptr before the dereference on the next line, so a fill holding
    // a mode fails here instead of crashing.
    ASSERT_NE(cd.fill.as_values(), nullptr);
    EXPECT_EQ(*cd.fill.as_values(), std::vector<double>{0.0});
    // fill_mask is absent by default, which the writer prints as null.
    EXPECT_FALSE(cd.fill_mask.has_value());
    const auto norm = std::get<tr::Normalize>(read_ok(R"(["Normalize"])").v);
    EXPECT_EQ(norm.mean, (std::vector<double>{0.485, 0.456, 0.406}));
    EXPECT_EQ(norm.std, (std::vector<double>{0.229, 0.224, 0.225}));
    EXPECT_EQ(norm.max_pixel_value, 255.0);
    // The reader's defaults are the variants' own defaults.
    EXPECT_TRUE(read_ok(R"({"type":"Affine"})") == Transform{tr::Affine{}});
    EXPECT_TRUE(read_ok(R"({"type":"ElasticTransform"})") == Transform{tr::ElasticTransform{}});
    EXPECT_TRUE(read_ok(R"({"type":"GaussNoise"})") == Transform{tr::GaussNoise{}});
    EXPECT_TRUE(read_ok(R"({"type":"CoarseDropout"})") == Transform{tr::CoarseDropout{}});
}

// Every key away from its default: the written text reads back to the value
// it was written from, the array form reads to the same value, and no key of
// the table kept its default (so every key took part).
TEST(JsonReaders, NonDefaultsInBothFormsAndWritten) {
    // For each row, the written text must read and write back unchanged, and the array form must
    // read to the same value.
    for (const auto& c : kFull) {
        SCOPED_TRACE(c.written);
        const Transform from_object = read_ok(c.written);
        EXPECT_EQ(json::serialize(from_object), c.written);
        const Transform from_array = read_ok(c.array);
        EXPECT_TRUE(from_array == from_object) << json::serialize(from_array);

        // The default row of the same variant is found by tag name, so both CoarseDropout rows of
        // kFull compare against its single default row.
        const std::string name = type_of(c.written);
        const auto d = std::find_if(std::begin(kDefaults), std::end(kDefaults),
                                    [&](const DefaultCase& dc) { return type_of(dc.written) == name; });
        ASSERT_NE(d, std::end(kDefaults));
        const json::Node full = node_of(c.written);
        const json::Node def = node_of(d->written);
        // Both texts come from the writer, which puts every key, so their entry counts must match.
        ASSERT_EQ(full.entries.size(), def.entries.size());
        // Index 0 is the type entry, equal in both, so the loop starts at 1. Entries line up by
        // position because the writer's key order is fixed.
        for (size_t i = 1; i < full.entries.size(); ++i) {
            EXPECT_EQ(full.entries[i].key, def.entries[i].key);
            // Every value must differ from its default, which shows that each key's reading took
            // effect. The key is streamed to name the one that did not.
            EXPECT_FALSE(same_node(full.entries[i].value, def.entries[i].value)) << full.entries[i].key;
        }
    }
}

// An array form one element longer than the table fails with the table's
// length, for every variant; every element before it is read first.
TEST(JsonReaders, LongArrays) {
    // Each kFull array form gives every element, one per key except type, so its length is the key
    // count.
    for (const auto& c : kFull) {
        SCOPED_TRACE(c.array);
        // The written text's entries minus the tag give the full array length, for example 1 for
        // HorizontalFlip and 8 for RandomCrop.
        const size_t keys = node_of(c.written).entries.size() - 1;
        std::string longer(c.array);
        // Inserting ,0 before the final bracket adds one surplus element. ["HorizontalFlip",1]
        // becomes ["HorizontalFlip",1,0], which must fail with invalid length 2, expected 1
        // element in sequence.
        longer.insert(longer.size() - 1, ",0");
        // The singular is used only when the count is one.
        const std::string expected = keys == 1 ? "1 element in sequence" : std::to_string(keys) + " elements in sequence";
        EXPECT_EQ(outcome(longer), "invalid length " + std::to_string(keys + 1) + ", expected " + expected);
    }
    struct Case {
        const char* text;
        const char* message;
    };
    // The reported length counts every element after the name, however many are extra, as
    // VerticalFlip's 3 shows. Positions before the surplus are still read in order. A string at
    // CLAHE's third place fails as a type error, while a map or null in the surplus place gives
    // only the length error.
    const Case cases[] = {
        {R"(["HorizontalFlip",0.5,1])", "invalid length 2, expected 1 element in sequence"},
        {R"(["VerticalFlip",0.5,1,2])", "invalid length 3, expected 1 element in sequence"},
        {R"(["SomeOf",[],2,true,1.0,0])", "invalid length 5, expected 4 elements in sequence"},
        {R"(["Resize",10,20,"linear","nearest",1.0,7])", "invalid length 6, expected 5 elements in sequence"},
        {R"(["RandomCrop",1,2,false,"center","constant",0,0,1,9])", "invalid length 9, expected 8 elements in sequence"},
        {R"(["GaussianBlur",[3,7],[1,2],1,0])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["CLAHE",[1,4],[8,8],0.5,0])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["RandomGamma",[80,120],1,2])", "invalid length 3, expected 2 elements in sequence"},
        // The surplus element is not read, but every position before it is.
        {R"(["CLAHE",[1,4],[8,8],0.5,{"x":null}])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["CLAHE",[1,4],[8,8],"x",0])", "invalid type: string \"x\", expected f64"},
        {R"(["HueSaturationValue",[0,1],[0,1],[0,1],0.5,null])", "invalid length 5, expected 4 elements in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
}

// Arrays that end before a required key, and objects without one.
TEST(JsonReaders, ShortArraysAndMissingKeys) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A short array fails with the count it found and the variant's full array length: 2 for
    // Compose, OneOf and Sequential, 4 for SomeOf, 8 for the crops. Arrays that reach every
    // required element are not short, since later elements default. In object form, the first
    // absent required key in declaration order is named: RandomCrop with only width reports
    // height.
    const Case cases[] = {
        {R"(["Compose"])", "invalid length 0, expected struct variant Transform::Compose with 2 elements"},
        {R"(["OneOf"])", "invalid length 0, expected struct variant Transform::OneOf with 2 elements"},
        {R"(["SomeOf"])", "invalid length 0, expected struct variant Transform::SomeOf with 4 elements"},
        {R"(["Sequential"])", "invalid length 0, expected struct variant Transform::Sequential with 2 elements"},
        {R"(["RandomCrop",256])", "invalid length 1, expected struct variant Transform::RandomCrop with 8 elements"},
        {R"(["RandomCrop"])", "invalid length 0, expected struct variant Transform::RandomCrop with 8 elements"},
        {R"(["CenterCrop"])", "invalid length 0, expected struct variant Transform::CenterCrop with 8 elements"},
        {R"(["CenterCrop",1])", "invalid length 1, expected struct variant Transform::CenterCrop with 8 elements"},
        {R"(["RandomResizedCrop",1])",
         "invalid length 1, expected struct variant Transform::RandomResizedCrop with 7 elements"},
        {R"(["Resize"])", "invalid length 0, expected struct variant Transform::Resize with 5 elements"},
        {R"(["Resize",10])", "invalid length 1, expected struct variant Transform::Resize with 5 elements"},
        {R"(["LongestMaxSize"])", "invalid length 0, expected struct variant Transform::LongestMaxSize with 4 elements"},
        {R"(["SmallestMaxSize"])",
         "invalid length 0, expected struct variant Transform::SmallestMaxSize with 4 elements"},
        // An element before the missing one fails first.
        {R"(["Resize",-1])", "invalid value: integer `-1`, expected usize"},
        {R"({"type":"Compose"})", "missing field `transforms`"},
        {R"({"type":"SomeOf","n":2})", "missing field `transforms`"},
        {R"({"type":"RandomCrop"})", "missing field `height`"},
        {R"({"type":"RandomCrop","width":32})", "missing field `height`"},
        {R"({"type":"CenterCrop","height":32})", "missing field `width`"},
        {R"({"type":"RandomResizedCrop","width":32})", "missing field `height`"},
        {R"({"type":"Resize","height":10})", "missing field `width`"},
        {R"({"type":"Resize","width":10})", "missing field `height`"},
        {R"({"type":"LongestMaxSize"})", "missing field `max_size`"},
        {R"({"type":"SmallestMaxSize","interpolation":"area"})", "missing field `max_size`"},
        // Values are read before the required keys are looked for.
        {R"({"type":"Resize","p":"x"})", "invalid type: string \"x\", expected f64"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
}

// A key of the table given twice fails before its second value is read; a
// key of no table (or of another transform, or differing in case) is skipped
// with its value unread.
TEST(JsonReaders, DuplicateAndSkippedKeys) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A duplicate is reported when its key is seen again, before the second value is interpreted:
    // Resize's second height is a string, yet the error is the duplicate. Values are read as their
    // keys are met, so HorizontalFlip's first p, a string, fails before the duplicate is reached.
    // Normalize shows another key between the two p keys does not hide the duplicate.
    const Case cases[] = {
        {R"({"type":"Compose","transforms":[],"transforms":[]})", "duplicate field `transforms`"},
        {R"({"type":"HorizontalFlip","p":0.3,"p":0.4})", "duplicate field `p`"},
        {R"({"type":"HorizontalFlip","p":"x","p":0.4})", "invalid type: string \"x\", expected f64"},
        {R"({"type":"Resize","height":1,"height":"x","width":1})", "duplicate field `height`"},
        {R"({"type":"Affine","rotate":[0,10],"rotate":{"a":1}})", "duplicate field `rotate`"},
        {R"({"type":"CLAHE","clip_limit":[1,2],"clip_limit":[1,3]})", "duplicate field `clip_limit`"},
        {R"({"type":"CoarseDropout","fill_mask":null,"fill_mask":0})", "duplicate field `fill_mask`"},
        {R"({"type":"PadIfNeeded","pad_width_divisor":null,"pad_width_divisor":null})",
         "duplicate field `pad_width_divisor`"},
        {R"({"type":"Normalize","p":1,"std":[1],"p":1})", "duplicate field `p`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;

    // Skipped keys, whatever their values.
    EXPECT_TRUE(read_ok(R"({"type":"Resize","height":10,"width":10,"P":0.2,"fill":"junk"})") ==
                (Transform{tr::Resize{.height = 10, .width = 10}}));
    // pad_position is a key of the crops, while PadIfNeeded names it position, so here it is
    // skipped and PadIfNeeded stays at its defaults.
    EXPECT_TRUE(read_ok(R"({"type":"PadIfNeeded","pad_position":"top_left"})") == Transform{tr::PadIfNeeded{}});
    // rotate_limit belongs to ShiftScaleRotate and Fill differs in case from fill, so both are
    // skipped for Rotate.
    EXPECT_TRUE(read_ok(R"({"type":"Rotate","rotate_limit":[0,1],"Fill":[1]})") == Transform{tr::Rotate{}});
    // shift_limit is not a key of ShiftScaleRotate, which has only shift_limit_x and
    // shift_limit_y.
    EXPECT_TRUE(read_ok(R"({"type":"ShiftScaleRotate","shift_limit":[0,1]})") == Transform{tr::ShiftScaleRotate{}});
    // Values under skipped keys may have any shape, such as gamma's string or y's nested arrays,
    // and leave the defaults untouched.
    EXPECT_TRUE(read_ok(R"({"type":"RandomGamma","gamma":"x"})") == Transform{tr::RandomGamma{}});
    EXPECT_TRUE(read_ok(R"({"type":"CLAHE","x":null,"y":[[{}]]})") == Transform{tr::CLAHE{}});
    EXPECT_TRUE(read_ok(R"({"type":"CoarseDropout","P":0.1})") == Transform{tr::CoarseDropout{}});
}

// What each value form refuses, as the keys of the transforms meet it.
TEST(JsonReaders, ValueFormErrors) {
    // Each row is one bad value under one key, read through outcome, so the expected message has
    // no position.
    struct Case {
        const char* text;
        const char* message;
    };
    // Shared by every number-or-list key: any mismatch gives this one message, whatever the inner
    // cause.
    const char* kNV = "data did not match any variant of untagged enum NV";
    // The CoarseDropout fill accepts a number, a number list or a string mode. Null, true, a map,
    // a list holding a string or a nested list all give this one message.
    const char* kFill = "data did not match any variant of untagged enum DropoutFill";
    // Integer keys need U64 nodes: 64.0, 1e3 and -0 read as floats and fail by type, as does
    // 18446744073709551616, which overflows to a float shown as 1.8446744073709552e+19. A negative
    // integer fails by value. A pair reports a short list as a tuple-size error and a long one as
    // a sequence-length error. It reads its first two elements before checking the length, so
    // [0.2,null,3] fails on null but [0.1,0.2,"x"] on its length.
    const Case cases[] = {
        // integer
        {R"({"type":"RandomCrop","height":64.0,"width":1})", "invalid type: floating point `64.0`, expected usize"},
        {R"({"type":"RandomCrop","height":-1,"width":1})", "invalid value: integer `-1`, expected usize"},
        {R"({"type":"Resize","height":18446744073709551616,"width":1})",
         "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
        {R"({"type":"Resize","height":1e3,"width":1})", "invalid type: floating point `1000.0`, expected usize"},
        {R"({"type":"SomeOf","transforms":[],"n":2.0})", "invalid type: floating point `2.0`, expected usize"},
        {R"({"type":"SomeOf","transforms":[],"n":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"type":"ToGray","num_output_channels":-3})", "invalid value: integer `-3`, expected usize"},
        {R"({"type":"ToGray","num_output_channels":"3"})", "invalid type: string \"3\", expected usize"},
        {R"({"type":"PadIfNeeded","min_width":-0})", "invalid type: floating point `-0.0`, expected usize"},
        // optional integer: null is none, anything else an integer
        {R"({"type":"PadIfNeeded","pad_height_divisor":-8})", "invalid value: integer `-8`, expected usize"},
        {R"({"type":"PadIfNeeded","pad_height_divisor":8.0})", "invalid type: floating point `8.0`, expected usize"},
        {R"(["PadIfNeeded",null])", "invalid type: null, expected usize"},
        // number
        {R"({"type":"ElasticTransform","alpha":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"type":"ElasticTransform","alpha":null})", "invalid type: null, expected f64"},
        {R"({"type":"ElasticTransform","p":null})", "invalid type: null, expected f64"},
        {R"({"type":"Normalize","p":"0.5"})", "invalid type: string \"0.5\", expected f64"},
        {R"({"type":"Normalize","max_pixel_value":[255]})", "invalid type: sequence, expected f64"},
        {R"({"type":"GaussNoise","noise_scale_factor":true})", "invalid type: boolean `true`, expected f64"},
        // boolean
        {R"({"type":"SomeOf","transforms":[],"replace":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"RandomCrop","height":1,"width":1,"pad_if_needed":null})", "invalid type: null, expected a boolean"},
        {R"(["RandomCrop",1,1,null])", "invalid type: null, expected a boolean"},
        {R"({"type":"Rotate","fit_output":1})", "invalid type: integer `1`, expected a boolean"},
        {R"(["Rotate",[0,1],"linear","nearest","constant",0,0,"largest_box",1])",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"Rotate","crop_border":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"(["Perspective",[0.1,0.2],1])", "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"ElasticTransform","approximate":0})", "invalid type: integer `0`, expected a boolean"},
        {R"(["RandomBrightnessContrast",[-0.1,0.1],[-0.1,0.1],0])", "invalid type: integer `0`, expected a boolean"},
        {R"(["GaussNoise",[0.2,0.44],[0,0],1])", "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"GaussNoise","per_channel":null})", "invalid type: null, expected a boolean"},
        // pair and integer pair
        {R"({"type":"RandomResizedCrop","height":1,"width":1,"scale":[0.5]})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"type":"RandomResizedCrop","height":1,"width":1,"ratio":[1,2,3]})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"Rotate","limit":45})", "invalid type: integer `45`, expected a tuple of size 2"},
        {R"({"type":"Affine","shear_y":[]})", "invalid length 0, expected a tuple of size 2"},
        {R"({"type":"Affine","translate_x":null})", "invalid type: null, expected a tuple of size 2"},
        {R"({"type":"RandomGamma","gamma_limit":[100]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"type":"RandomGamma","gamma_limit":[80,100,120]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"RandomGamma","gamma_limit":100})", "invalid type: integer `100`, expected a tuple of size 2"},
        {R"({"type":"ColorJitter","hue":[0.1,0.2,"x"]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"ColorJitter","hue":["x",0.2]})", "invalid type: string \"x\", expected f64"},
        {R"({"type":"ColorJitter","hue":[0.2,null,3]})", "invalid type: null, expected f64"},
        {R"({"type":"CLAHE","tile_grid_size":[8,-1]})", "invalid value: integer `-1`, expected usize"},
        {R"({"type":"CLAHE","tile_grid_size":[8,8,8]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"CLAHE","tile_grid_size":[8.0,8]})", "invalid type: floating point `8.0`, expected usize"},
        {R"({"type":"CLAHE","clip_limit":[2]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"type":"GaussianBlur","blur_limit":[3.0,5]})", "invalid type: floating point `3.0`, expected usize"},
        {R"({"type":"CoarseDropout","num_holes_range":[1,2,3]})", "invalid length 3, expected 2 elements in sequence"},
        {R"(["CoarseDropout",[1,2],null])", "invalid type: null, expected a tuple of size 2"},
        // number list
        {R"({"type":"Normalize","mean":0.5})", "invalid type: floating point `0.5`, expected a sequence"},
        {R"({"type":"Normalize","std":1})", "invalid type: integer `1`, expected a sequence"},
        {R"({"type":"Normalize","std":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"Normalize","mean":[0.5,null]})", "invalid type: null, expected f64"},
        // number or list, integer or list, optional number or list
        {R"({"type":"LongestMaxSize","max_size":12.5})", kNV},
        {R"({"type":"LongestMaxSize","max_size":[256,-1]})", kNV},
        {R"({"type":"SmallestMaxSize","max_size":[256,2.0]})", kNV},
        {R"({"type":"SmallestMaxSize","max_size":null})", kNV},
        {R"({"type":"Rotate","fill":null})", kNV},
        {R"({"type":"ElasticTransform","fill":"x"})", kNV},
        {R"({"type":"PadIfNeeded","fill_mask":[1,"a"]})", kNV},
        {R"(["Affine",[1,1],[1,1],false,false,[0,0],[0,0],false,[0,0],[0,0],[0,0],"linear","nearest","constant",{}])",
         kNV},
        {R"({"type":"CoarseDropout","fill_mask":"random"})", kNV},
        {R"({"type":"CoarseDropout","fill_mask":[null]})", kNV},
        // dropout fill
        {R"({"type":"CoarseDropout","fill":null})", kFill},
        {R"({"type":"CoarseDropout","fill":true})", kFill},
        {R"({"type":"CoarseDropout","fill":{}})", kFill},
        {R"({"type":"CoarseDropout","fill":[1,"a"]})", kFill},
        {R"(["CoarseDropout",[1,2],[0.1,0.2],[0.1,0.2],[[0]]])", kFill},
        // option values
        {R"({"type":"Resize","height":1,"width":1,"interpolation":null})",
         "invalid type: null, expected string or map"},
        {R"({"type":"Rotate","rotate_method":"box"})", "unknown variant `box`, expected `largest_box` or `ellipse`"},
        {R"({"type":"Affine","border_mode":"Reflect101"})",
         "unknown variant `Reflect101`, expected one of `constant`, `replicate`, `reflect`, `wrap`, `reflect101`, "
         "`reflect_101`"},
        {R"({"type":"ElasticTransform","noise_distribution":2})", "invalid type: integer `2`, expected string or map"},
        {R"({"type":"ToGray","method":{"max":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"type":"CoarseDropout","keypoint_handling":{"auto":null,"keep":null}})",
         "invalid value: map, expected map with a single key"},
        {R"(["Normalize",[0],[1],1,"minmax"])",
         "unknown variant `minmax`, expected one of `standard`, `image`, `image_per_channel`, `min_max`, "
         "`min_max_per_channel`"},
        {R"({"type":"CenterCrop","height":1,"width":1,"pad_position":"middle"})",
         "unknown variant `middle`, expected one of `center`, `top_left`, `top_right`, `bottom_left`, "
         "`bottom_right`, `random`"},
        // transform lists
        {R"({"type":"Sequential","transforms":{"type":"Transpose"}})", "invalid type: map, expected a sequence"},
        {R"({"type":"Compose","transforms":["HorizontalFlip"]})",
         "invalid type: string \"HorizontalFlip\", expected internally tagged enum Transform"},
        {R"({"type":"OneOf","transforms":[[30]]})", "invalid value: integer `30`, expected variant index 0 <= i < 30"},
        {R"({"type":"Compose","transforms":[{"type":"OneOf","transforms":[["Compose",[["Resize",1,2.5]]]]}]})",
         "invalid type: floating point `2.5`, expected usize"},
    };
    // Option values take a string or a single-key map. Null or a number fails as the wrong type,
    // and {"max":1} fails because the map's value must be unit, while kFull's {"area":null} and
    // {"cubic":{}} pass. A map with two keys fails by value. Names are exact: Reflect101 is
    // refused while reflect101 and reflect_101 both pass. A composition's children must be a list,
    // with string tags refused, and an error deep inside nested compositions comes back unchanged.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
}

// Values the forms accept, with what they become.
TEST(JsonReaders, AcceptedShapes) {
    // A bare number at a number-list key becomes a one-element list.
    auto crop = std::get<tr::RandomCrop>(read_ok(R"({"type":"RandomCrop","height":64,"width":32,"fill":255})").v);
    EXPECT_EQ(crop.fill, std::vector<double>{255.0});
    EXPECT_EQ(std::get<tr::LongestMaxSize>(read_ok(R"(["LongestMaxSize",512])").v).max_size,
              std::vector<uint64_t>{512});
    EXPECT_EQ(std::get<tr::LongestMaxSize>(read_ok(R"({"type":"LongestMaxSize","max_size":[256,512]})").v).max_size,
              (std::vector<uint64_t>{256, 512}));
    EXPECT_TRUE(std::get<tr::SmallestMaxSize>(read_ok(R"(["SmallestMaxSize",[]])").v).max_size.empty());
    // An integer p is accepted and stored as a float.
    EXPECT_EQ(std::get<tr::Resize>(read_ok(R"({"type":"Resize","height":1,"width":1,"p":1})").v).p, 1.0);
    EXPECT_EQ(std::get<tr::Resize>(read_ok(R"(["Resize",64,64,"area"])").v).interpolation, Interp::Area);
    // A p of 2 and a height and width of 0 pass the reader, which does not judge ranges.
    EXPECT_EQ(std::get<tr::Resize>(read_ok(R"({"type":"Resize","height":0,"width":0,"p":2})").v).p, 2.0);

    // The divisors: null and absence are the same; 0 is a given divisor.
    EXPECT_TRUE(read_ok(R"({"type":"PadIfNeeded","pad_height_divisor":null})") == Transform{tr::PadIfNeeded{}});
    // In the array form, null leaves pad_height_divisor empty while 32 sets the width divisor.
    // position is not given and keeps its default Center.
    auto pad = std::get<tr::PadIfNeeded>(read_ok(R"(["PadIfNeeded",100,100,null,32])").v);
    EXPECT_EQ(pad.min_height, 100u);
    EXPECT_EQ(pad.min_width, 100u);
    EXPECT_FALSE(pad.pad_height_divisor.has_value());
    EXPECT_EQ(pad.pad_width_divisor, std::optional<uint64_t>(32));
    EXPECT_EQ(pad.position, PadPosition::Center);
    // 0 is kept as a present divisor, distinct from null and from absence.
    EXPECT_EQ(std::get<tr::PadIfNeeded>(read_ok(R"({"type":"PadIfNeeded","pad_height_divisor":0})").v)
                  .pad_height_divisor,
              std::optional<uint64_t>(0));

    // An array that stops early leaves the later keys at their defaults.
    auto aff = std::get<tr::Affine>(read_ok(R"(["Affine",[0.9,1.1]])").v);
    // Only scale_x is given, so scale_y keeps [1,1] and keep_ratio stays false.
    EXPECT_EQ(aff.scale_x, (tr::Range{0.9, 1.1}));
    EXPECT_EQ(aff.scale_y, (tr::Range{1.0, 1.0}));
    EXPECT_FALSE(aff.keep_ratio);
    // The same holds for ElasticTransform, Perspective, GaussNoise, ToGray, GaussianBlur and
    // RandomBrightnessContrast. The given elements set the leading fields and each later field
    // keeps its default, p included.
    auto el = std::get<tr::ElasticTransform>(read_ok(R"(["ElasticTransform",2,30])").v);
    EXPECT_EQ(el.alpha, 2.0);
    EXPECT_EQ(el.sigma, 30.0);
    EXPECT_EQ(el.p, 0.5);
    auto persp = std::get<tr::Perspective>(read_ok(R"(["Perspective",[0.1,0.2]])").v);
    EXPECT_TRUE(persp.keep_size);
    EXPECT_FALSE(persp.fit_output);
    auto gn = std::get<tr::GaussNoise>(read_ok(R"(["GaussNoise",[0.1,0.3]])").v);
    EXPECT_EQ(gn.std_range, (tr::Range{0.1, 0.3}));
    EXPECT_TRUE(gn.per_channel);
    auto gray = std::get<tr::ToGray>(read_ok(R"(["ToGray",1])").v);
    EXPECT_EQ(gray.num_output_channels, 1u);
    EXPECT_EQ(gray.method, GrayMethod::WeightedAverage);
    auto blur = std::get<tr::GaussianBlur>(read_ok(R"(["GaussianBlur",[3,7]])").v);
    EXPECT_EQ(blur.blur_limit, (tr::CountRange{3, 7}));
    EXPECT_EQ(blur.sigma_limit, (tr::Range{0.5, 3.0}));
    auto rbc = std::get<tr::RandomBrightnessContrast>(read_ok(R"(["RandomBrightnessContrast",[-0.1,0.1]])").v);
    EXPECT_EQ(rbc.contrast_limit, (tr::Range{-0.2, 0.2}));
    EXPECT_TRUE(rbc.brightness_by_max);

    // Ranges in any order and lists of any length pass the reader; validation judges them.
    EXPECT_EQ(std::get<tr::Rotate>(read_ok(R"({"type":"Rotate","limit":[30,-30]})").v).limit, (tr::Range{30, -30}));
    // clip_limit [5,1] is kept reversed. A num_output_channels of 0 and empty mean and fill lists
    // also pass.
    EXPECT_EQ(std::get<tr::CLAHE>(read_ok(R"({"type":"CLAHE","clip_limit":[5,1]})").v).clip_limit, (tr::Range{5, 1}));
    EXPECT_EQ(std::get<tr::ToGray>(read_ok(R"({"type":"ToGray","num_output_channels":0})").v).num_output_channels, 0u);
    EXPECT_TRUE(std::get<tr::Normalize>(read_ok(R"({"type":"Normalize","mean":[]})").v).mean.empty());
    // ShiftScaleRotate keeps its fill inside a sampling member, as Affine does below.
    EXPECT_TRUE(std::get<tr::ShiftScaleRotate>(read_ok(R"({"type":"ShiftScaleRotate","fill":[]})").v).sampling.fill.empty());
    EXPECT_EQ(std::get<tr::Affine>(read_ok(R"({"type":"Affine","rotate":[-20,20]})").v).rotate, (tr::Range{-20, 20}));

    // A number at a number-or-list position of the array form is a one-element list.
    std::string affine_fill = R"(["Affine",[1,1],[1,1],false,false,[0,0],[0,0],false,[0,0],[0,0],[0,0],)"
                              R"("linear","nearest","constant",7])";
    // The element after border_mode is fill, so 7 becomes [7.0]. fill_mask is not given and keeps
    // its default [0.0].
    EXPECT_EQ(std::get<tr::Affine>(read_ok(affine_fill).v).sampling.fill, std::vector<double>{7.0});
    EXPECT_EQ(std::get<tr::Affine>(read_ok(affine_fill).v).sampling.fill_mask, std::vector<double>{0.0});

    // CoarseDropout's fill alternatives and its optional mask fill.
    struct FillCase {
        const char* fill;
        tr::DropoutFill expected;
    };
    // Numbers and number lists become values, and a negative number is accepted. String fills
    // become modes holding their text.
    const FillCase fills[] = {
        {"255", tr::DropoutFill::values({255.0})},
        {"[0,128,255]", tr::DropoutFill::values({0.0, 128.0, 255.0})},
        {"[]", tr::DropoutFill::values({})},
        {"-1.5", tr::DropoutFill::values({-1.5})},
        {R"("random")", tr::DropoutFill::mode("random")},
        {R"("random_uniform")", tr::DropoutFill::mode("random_uniform")},
        {R"("noise")", tr::DropoutFill::mode("noise")},
        {R"("")", tr::DropoutFill::mode("")},
    };
    // Each fill is tried under the object key and as the array form's fourth element after the
    // name, behind the three ranges, and both must give the same result.
    for (const auto& f : fills) {
        const std::string obj = std::string(R"({"type":"CoarseDropout","fill":)") + f.fill + "}";
        const std::string arr = std::string(R"(["CoarseDropout",[1,2],[0.1,0.2],[0.1,0.2],)") + f.fill + "]";
        EXPECT_EQ(std::get<tr::CoarseDropout>(read_ok(obj).v).fill, f.expected) << obj;
        EXPECT_EQ(std::get<tr::CoarseDropout>(read_ok(arr).v).fill, f.expected) << arr;
    }
    // An explicit null fill_mask is the same as an absent one, and null in the array form also
    // means none.
    EXPECT_FALSE(std::get<tr::CoarseDropout>(read_ok(R"({"type":"CoarseDropout","fill_mask":null})").v).fill_mask);
    EXPECT_FALSE(std::get<tr::CoarseDropout>(
                     read_ok(R"(["CoarseDropout",[1,2],[0.1,0.2],[0.1,0.2],0,null,"keep"])").v)
                     .fill_mask);
    // A bare number mask becomes a present one-element list.
    EXPECT_EQ(std::get<tr::CoarseDropout>(read_ok(R"({"type":"CoarseDropout","fill_mask":1})").v).fill_mask,
              std::optional<std::vector<double>>(std::vector<double>{1.0}));

    // Written forms of accepted shapes.
    EXPECT_EQ(json::serialize(read_ok(R"({"type":"CoarseDropout","fill":"random"})")),
              R"({"type":"CoarseDropout","num_holes_range":[1,2],"hole_height_range":[0.1,0.2],)"
              R"("hole_width_range":[0.1,0.2],"fill":"random","fill_mask":null,"bbox_handling":"shrink",)"
              R"("keypoint_handling":"auto","p":0.5})");
    // reflect_101 is written back as reflect101 and the bare fill 0 as [0.0]. The mode fill above
    // is written as its plain string, with fill_mask as null.
    EXPECT_EQ(json::serialize(read_ok(R"({"type":"RandomCrop","height":1,"width":2,"fill":0,"border_mode":"reflect_101"})")),
              R"({"type":"RandomCrop","height":1,"width":2,"pad_if_needed":false,"pad_position":"center",)"
              R"("border_mode":"reflect101","fill":[0.0],"fill_mask":[0.0],"p":1.0})");
}

// Nested compositions read their children by the same rules, a type index
// included, and keep the first failure met inside.
TEST(JsonReaders, Compositions) {
    // A child given as [4] is HorizontalFlip with its default p.
    auto c = std::get<tr::Compose>(read_ok(R"({"type":"Compose","transforms":[[4]]})").v);
    ASSERT_EQ(c.transforms.size(), 1u);
    EXPECT_TRUE(c.transforms[0] == Transform{tr::HorizontalFlip{}});
    // SomeOf's array gives transforms, n and replace, and p defaults to 1.0.
    auto s = std::get<tr::SomeOf>(read_ok(R"(["SomeOf",[],2,true])").v);
    EXPECT_EQ(s.n, 2u);
    EXPECT_TRUE(s.replace);
    EXPECT_EQ(s.p, 1.0);
    // OneOf and Sequential default p to 0.5, unlike Compose and SomeOf at 1.0.
    EXPECT_EQ(std::get<tr::OneOf>(read_ok(R"({"type":"OneOf","transforms":[]})").v).p, 0.5);
    EXPECT_EQ(std::get<tr::Sequential>(read_ok(R"(["Sequential",[]])").v).p, 0.5);

    // A top-level type must be a name; inside a list an index is fine.
    EXPECT_NE(outcome(R"([4])"), "OK");
    // Index 27 is CoarseDropout, given as a full array form inside an array-form Compose whose p
    // is 0.5. Index 29 is GaussianBlur, given only blur_limit. Both sit inside OneOf's list, which
    // sits inside the top-level Compose.
    const char* nested =
        R"({"type":"Compose","transforms":[{"type":"OneOf","transforms":[["Compose",[[27,[1,2],[0.1,0.2],)"
        R"([0.1,0.2],"random",null,"keep","remove",1]],0.5],{"type":29,"blur_limit":[3,5]}],"p":1}]})";
    const Transform t = read_ok(nested);
    // Writing, reading that text back and writing again must give identical text.
    EXPECT_EQ(json::serialize(read_ok(json::serialize(t))), json::serialize(t));
    // .at(0) throws on an empty list instead of reading out of bounds.
    const auto& one = std::get<tr::OneOf>(std::get<tr::Compose>(t.v).transforms.at(0).v);
    ASSERT_EQ(one.transforms.size(), 2u);
    const auto& inner = std::get<tr::Compose>(one.transforms[0].v);
    EXPECT_EQ(inner.p, 0.5);
    const auto& drop = std::get<tr::CoarseDropout>(inner.transforms.at(0).v);
    EXPECT_EQ(drop.fill, tr::DropoutFill::mode("random"));
    EXPECT_EQ(drop.keypoint_handling, DropoutKeypoints::Remove);
    EXPECT_EQ(std::get<tr::GaussianBlur>(one.transforms[1].v).blur_limit, (tr::CountRange{3, 5}));
}

// A whole document holding every transform reads, writes back, and the
// written text reads to the same description and writes identically.
TEST(JsonReaders, DocumentWithEveryTransformRoundTrips) {
    // Even rows go in as written objects and odd rows as array forms, so both forms are mixed in
    // one document.
    std::string doc = R"({"transforms":[)";
    for (size_t i = 0; i < std::size(kFull); ++i) {
        if (i) doc += ',';
        doc += (i % 2) ? kFull[i].array : kFull[i].written;
    }
    doc += R"(],"p":0.75})";
    auto spec = json::read_pipeline_spec(doc);
    ASSERT_TRUE(spec.ok()) << spec.error().display();
    ASSERT_EQ(spec.value().transforms.size(), std::size(kFull));
    for (size_t i = 0; i < std::size(kFull); ++i)
        EXPECT_EQ(json::serialize(spec.value().transforms[i]), kFull[i].written);
    // pipeline_spec_to_json writes the whole document. Reading it back must give an equal spec,
    // and writing that spec again must give the same text.
    const std::string written = json::pipeline_spec_to_json(spec.value());
    auto again = json::read_pipeline_spec(written);
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_TRUE(again.value() == spec.value());
    EXPECT_EQ(json::pipeline_spec_to_json(again.value()), written);
}

// A field reader handed neither an object's entries nor an array's elements
// (never the case when reading JSON) refuses it, naming the variant.
TEST(JsonReaders, FieldReaderRefusesOtherValues) {
    // std::type_identity selects which variant's fields are read without constructing one. A null
    // node is neither entries nor elements, so the read fails naming Transform::Resize.
    auto r = json::read_fields(json::Node::null(), std::type_identity<tr::Resize>{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "invalid type: null, expected struct variant Transform::Resize");
    // Node::number(1.5) gives a floating-point node, named as such in the message along with
    // GaussianBlur.
    auto g = json::read_fields(json::Node::number(1.5), std::type_identity<tr::GaussianBlur>{});
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().display(), "invalid type: floating point `1.5`, expected struct variant Transform::GaussianBlur");
}

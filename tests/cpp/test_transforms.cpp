// The transform tree: type names, defaults, deep copies and validation messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "transforms/tree.h"

using namespace kelvo;
using namespace kelvo::transforms;

namespace {

// Quiet NaN and positive infinity are the two non-finite inputs the validation rows feed into
// probabilities, ranges, fills and Normalize values; `-kInf` covers the negative case.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `std::in_place_index<I>` value-initialises the I-th alternative of `Transform::Variant`, so the
// result carries exactly that type's default field values.
template <size_t I>
Transform default_of() {
    return Transform{Transform::Variant(std::in_place_index<I>)};
}

// The pack expansion makes one default per index in order. With
// `std::make_index_sequence<kNumTypes>` the vector holds every alternative, and element i is
// variant alternative i.
template <size_t... I>
std::vector<Transform> all_defaults(std::index_sequence<I...>) {
    return {default_of<I>()...};
}

// "" for success, else the error's display text.
std::string outcome(const Transform& t, size_t depth = 0) {
    // Depth 0 means the transform is the root. Callers pass a larger depth to see how the nesting
    // limit treats a transform placed deep inside a tree.
    Status s = t.validate_at(depth);
    // Mapping success to the empty string lets each table row compare one string, with "" meaning
    // valid, and lets a failing EXPECT_EQ print the whole message.
    return s.ok() ? std::string() : s.error().display();
}

// `levels` compositions nested in one another (the root at depth 0), the
// deepest holding `leaf` when given.
Transform nested(size_t levels, std::optional<Transform> leaf = std::nullopt) {
    // The innermost composition holds at most the leaf.
    Transform t{Compose{}};
    // The leaf goes into the deepest composition. With `levels` = 33 it therefore sits at depth
    // 33, one below a composition at depth 32.
    if (leaf) std::get<Compose>(t.v).transforms.push_back(*leaf);
    // Each pass wraps the tree so far in a Sequential with p 1.0. The braced initialiser copies
    // `t` before the assignment replaces it. For example, `levels` 3 gives
    // Sequential(Sequential(Compose)), with the Compose at depth 2.
    for (size_t i = 1; i < levels; ++i) t = Transform{Sequential{{t}, 1.0}};
    return t;
}

}  // namespace

// Checks the registry order against the variant order: the name table, the runtime name, the
// index, the default probability and the reverse lookup must all agree for every alternative.
TEST(TransformTree, TypeNamesAndDefaultProbabilities) {
    const std::vector<std::pair<const char*, double>> expected = {
        {"Compose", 1.0},           {"OneOf", 0.5},
        {"SomeOf", 1.0},            {"Sequential", 0.5},
        {"HorizontalFlip", 0.5},    {"VerticalFlip", 0.5},
        {"Transpose", 0.5},         {"RandomRotate90", 1.0},
        {"RandomCrop", 1.0},        {"CenterCrop", 1.0},
        {"RandomResizedCrop", 1.0}, {"Resize", 1.0},
        {"LongestMaxSize", 1.0},    {"SmallestMaxSize", 1.0},
        {"PadIfNeeded", 1.0},       {"Rotate", 0.5},
        {"Affine", 0.5},            {"ShiftScaleRotate", 0.5},
        {"Perspective", 0.5},       {"ElasticTransform", 0.5},
        {"ColorJitter", 0.5},       {"RandomBrightnessContrast", 0.5},
        {"HueSaturationValue", 0.5}, {"RandomGamma", 0.5},
        {"CLAHE", 0.5},             {"GaussNoise", 0.5},
        {"ToGray", 0.5},            {"CoarseDropout", 0.5},
        {"Normalize", 1.0},         {"GaussianBlur", 0.5},
    };
    // Built straight from the variant alternatives, so a type added to the variant without a
    // matching row in `expected` trips the size check below.
    const std::vector<Transform> all = all_defaults(std::make_index_sequence<kNumTypes>{});
    // ASSERT rather than EXPECT, because the loop indexes `expected[i]` for every i below
    // `kNumTypes`.
    ASSERT_EQ(all.size(), expected.size());
    for (size_t i = 0; i < kNumTypes; ++i) {
        // Puts the failing index into every message from this iteration.
        SCOPED_TRACE(i);
        EXPECT_STREQ(kTypeNames[i], expected[i].first);
        EXPECT_STREQ(all[i].name(), expected[i].first);
        EXPECT_EQ(all[i].index(), i);
        // An exact comparison, which holds because the defaults are exactly 0.5 or 1.0.
        EXPECT_EQ(all[i].p(), expected[i].second);
        EXPECT_EQ(type_index(expected[i].first), i);
        // Only indices 0 to 3 (Compose, OneOf, SomeOf, Sequential) expose a child list. Every
        // other alternative returns nullptr.
        EXPECT_EQ(all[i].children() != nullptr, i < 4);
    }
    // Spot checks of fixed positions, independent of the table above.
    EXPECT_STREQ(kTypeNames[7], "RandomRotate90");
    EXPECT_STREQ(kTypeNames[29], "GaussianBlur");
    // The lookup is case-sensitive: a lower-case spelling of a known name finds nothing.
    EXPECT_EQ(type_index("randomrotate90"), std::nullopt);
    // An empty name matches no type rather than the first entry.
    EXPECT_EQ(type_index(""), std::nullopt);
}

TEST(TransformTree, DefaultsPassValidation) {
    // Every variant with its defaults (and the fields a description must give
    // filled with the smallest valid values) is valid; empty compositions too.
    std::vector<Transform> all = all_defaults(std::make_index_sequence<kNumTypes>{});
    for (Transform& t : all) {
        // The visitor mutates each alternative in place, so the validated transforms are the ones
        // edited here.
        std::visit(
            [](auto& v) {
                using T = std::decay_t<decltype(v)>;
                // A requires-expression picks out, at compile time, the types with a `height`
                // member. These also have `width`, and 1×1 is the smallest size that passes, since
                // a 0 side fails (see the Resize rows).
                if constexpr (requires { v.height; }) v.height = v.width = 1;
                // An empty `max_size` fails validation, so the smallest non-empty valid list is
                // set.
                if constexpr (requires { v.max_size; }) v.max_size = {1};
                // A default SomeOf has n = 1 and no children, which fails without replace. With n
                // = 0 it passes.
                if constexpr (std::is_same_v<T, SomeOf>) v.n = 0;
            },
            t.v);
        // The type name is streamed into the failure message to tell which default broke.
        EXPECT_EQ(outcome(t), "") << t.name();
    }
    // The defaults that other code relies on.
    const CoarseDropout cd;
    // The default fill is the values form, not a mode string, and holds a single 0.0.
    ASSERT_TRUE(cd.fill.is_values());
    EXPECT_EQ(*cd.fill.as_values(), std::vector<double>{0.0});
    // With `fill_mask` absent, nothing is checked for the mask fill.
    EXPECT_FALSE(cd.fill_mask.has_value());
    // An exact double comparison, so the default must be this very literal.
    EXPECT_EQ(RandomResizedCrop{}.ratio.hi, 1.3333333333333333);
    // Exact comparison of the default per-channel std values.
    EXPECT_EQ(Normalize{}.std, (std::vector<double>{0.229, 0.224, 0.225}));
}

TEST(TransformTree, CopyIsDeepAndIndependent) {
    // Each call builds the same tree afresh, so `build()` serves as the untouched reference after
    // the source is edited.
    auto build = [] {
        CoarseDropout cd;
        // The mode form stores a string. Lower-case "random" is an accepted mode, so the tree
        // stays valid.
        cd.fill = DropoutFill::mode("random");
        cd.fill_mask = std::vector<double>{1.0, 2.0};
        // Three composition kinds are nested: Compose (p 0.9) holds a OneOf (p 0.3) and a
        // Sequential. The OneOf holds a SomeOf with n 1, replace true and p 0.7. This puts
        // strings, optional vectors and vectors of numbers at several depths.
        return Transform{Compose{
            {Transform{OneOf{{Transform{SomeOf{{Transform{cd}, Transform{Normalize{}}}, 1, true, 0.7}},
                              Transform{LongestMaxSize{{256, 512}}}},
                             0.3}},
             Transform{Sequential{{Transform{RandomCrop{.height = 4, .width = 5, .fill = {1, 2, 3}}}}}}},
            0.9}};
    };
    // The source is kept in an optional so it can be destroyed later while the copy lives on.
    std::optional<Transform> source = build();
    const Transform copy = *source;
    EXPECT_EQ(copy, *source);

    // Change every kind of nested list and text in the source.
    auto& one_of = std::get<OneOf>(std::get<Compose>(source->v).transforms[0].v);
    auto& some_of = std::get<SomeOf>(one_of.transforms[0].v);
    auto& cd = std::get<CoarseDropout>(some_of.transforms[0].v);
    // `std::get` on the fill's variant edits the stored mode string in place, turning "random"
    // into "Random".
    std::get<std::string>(cd.fill.v)[0] = 'R';
    // This grows the optional mask vector that the copy also had.
    cd.fill_mask->push_back(3.0);
    std::get<Normalize>(some_of.transforms[1].v).mean[0] = 9.0;
    // This empties the max-size list inside the OneOf's second child.
    std::get<LongestMaxSize>(one_of.transforms[1].v).max_size.clear();
    // This changes a child count, not just a value.
    some_of.transforms.emplace_back(Transform{HorizontalFlip{}});
    EXPECT_NE(copy, *source);
    // The copy still equals a fresh build, so none of the edits reached it through shared storage.
    EXPECT_EQ(copy, build());

    // Destroying the source frees its whole tree. The copy must not depend on any of it
    // afterwards.
    source.reset();
    EXPECT_EQ(copy, build());
    // The copy still validates after the source is gone, which also reads every nested field.
    EXPECT_EQ(outcome(copy), "");
}

// One row per message and per ordering rule.
TEST(TransformValidation, MessagesTable) {
    // The prefix shared by every parameter error's display text.
    const std::string P = "invalid parameter: ";
    // Takes the transform by value, applies `edit` and wraps the result. This is for fields that
    // designated initialisers cannot reach, such as a fill nested inside another member.
    auto with = [](auto t, auto&& edit) {
        edit(t);
        return Transform{t};
    };
    // Sets a fill with one finite and one NaN entry. The messages show the debug form, printing 0
    // as "0.0".
    auto fill_nan = [](auto& t) {
        // Types that keep their fills in a `sampling` member get the fill there; the rest get it
        // directly. The message says "X.fill" either way.
        if constexpr (requires { t.sampling; })
            t.sampling.fill = {0.0, kNaN};
        else
            t.fill = {0.0, kNaN};
    };
    // A child that fails on its own, used to see whether a parent's checks run before or after its
    // children.
    const Transform flip_bad_child{Resize{.height = 0, .width = 0}};

    // `why` labels the row in failure output. `t` is the transform validated at depth 0.
    struct Row {
        const char* why;
        Transform t;
        std::string expected;  // "" = valid
    };
    // Besides each message, the rows pin the order in which validation reports the first of
    // several faults. The probability comes before everything, including children. A SomeOf's
    // children come before its n rules, and the replace rule comes before the 1024 limit. Ranges
    // are checked before signs and fills. Examples from the rows: 1.5 prints as 1.5, while 2.0
    // prints as 2. A sigma of 146 is allowed, but 147 derives a kernel of 1029, over the 1023
    // limit. Sigma is ignored for the size check when blur_limit is given.
    const std::vector<Row> rows = {
        // probability: plain float form, checked before anything else
        {"p 1.5", Transform{HorizontalFlip{1.5}}, P + "HorizontalFlip.p must be in [0, 1], got 1.5"},
        {"p 2 printed as integer", Transform{HorizontalFlip{2.0}}, P + "HorizontalFlip.p must be in [0, 1], got 2"},
        {"p NaN", Transform{Transpose{kNaN}}, P + "Transpose.p must be in [0, 1], got NaN"},
        {"p -0.1", Transform{VerticalFlip{-0.1}}, P + "VerticalFlip.p must be in [0, 1], got -0.1"},
        {"p ends valid", Transform{RandomRotate90{0.0}}, ""},
        {"p before own checks", Transform{Resize{.height = 0, .width = 0, .p = 3}},
         P + "Resize.p must be in [0, 1], got 3"},
        {"p before children", Transform{OneOf{{flip_bad_child}, 7}}, P + "OneOf.p must be in [0, 1], got 7"},

        // compositions
        {"child error inside OneOf names the child", Transform{OneOf{{Transform{HorizontalFlip{}}, flip_bad_child}}},
         P + "Resize: height and width must be > 0, got 0x0"},
        {"SomeOf n > children", Transform{SomeOf{{Transform{HorizontalFlip{}}, Transform{VerticalFlip{}}}, 3}},
         P + "SomeOf: n = 3 > 2 transforms (use replace=True)"},
        {"SomeOf n > children with replace",
         Transform{SomeOf{{Transform{HorizontalFlip{}}, Transform{VerticalFlip{}}}, 3, true}}, ""},
        {"SomeOf n 0", Transform{SomeOf{{}, 0}}, ""},
        {"SomeOf n over limit", Transform{SomeOf{{}, 1025, true}}, P + "SomeOf: n = 1025 exceeds the limit of 1024"},
        {"SomeOf n at limit", Transform{SomeOf{{}, 1024, true}}, ""},
        {"SomeOf replace rule before limit", Transform{SomeOf{{}, 1025}},
         P + "SomeOf: n = 1025 > 0 transforms (use replace=True)"},
        {"SomeOf children before n", Transform{SomeOf{{flip_bad_child}, 5}},
         P + "Resize: height and width must be > 0, got 0x0"},
        // An empty SomeOf keeps its default n = 1, which needs replace.
        {"empty SomeOf with default n", Transform{SomeOf{}}, P + "SomeOf: n = 1 > 0 transforms (use replace=True)"},
        {"empty SomeOf with replace", Transform{SomeOf{{}, 1, true}}, ""},
        {"empty OneOf", Transform{OneOf{}}, ""},

        // sizes
        {"Resize zero side", Transform{Resize{.height = 0, .width = 5}},
         P + "Resize: height and width must be > 0, got 0x5"},
        {"Resize height over limit", Transform{Resize{.height = 1048577, .width = 1048577}},
         P + "Resize.height = 1048577 exceeds kelvo's limit of 1048576 px"},
        {"Resize width over limit", Transform{Resize{.height = 5, .width = 1048577}},
         P + "Resize.width = 1048577 exceeds kelvo's limit of 1048576 px"},
        {"Resize at limit", Transform{Resize{.height = 1048576, .width = 1048576}}, ""},

        // fills
        {"RandomCrop NaN fill in debug form", with(RandomCrop{.height = 2, .width = 2}, fill_nan),
         P + "RandomCrop.fill must be finite, got [0.0, NaN]"},
        {"RandomCrop empty fill_mask", Transform{RandomCrop{.height = 2, .width = 2, .fill_mask = {}}},
         P + "RandomCrop (fill_mask).fill must not be empty"},
        {"CenterCrop infinite fill_mask", Transform{CenterCrop{.height = 2, .width = 2, .fill_mask = {1, -kInf}}},
         P + "CenterCrop (fill_mask).fill must be finite, got [1.0, -inf]"},
        {"crop size before fill", Transform{CenterCrop{.height = 0, .width = 2, .fill = {}}},
         P + "CenterCrop: height and width must be > 0, got 0x2"},

        // RandomResizedCrop
        {"RRC ratio range", Transform{RandomResizedCrop{.height = 2, .width = 2, .ratio = {2, 1}}},
         P + "RandomResizedCrop.ratio: invalid range (2.0, 1.0) (need finite lo <= hi)"},
        {"RRC scale not positive", Transform{RandomResizedCrop{.height = 2, .width = 2, .scale = {0, 1}}},
         P + "RandomResizedCrop: scale and ratio must be positive"},
        {"RRC ratio not positive", Transform{RandomResizedCrop{.height = 2, .width = 2, .ratio = {-1, 1}}},
         P + "RandomResizedCrop: scale and ratio must be positive"},

        // max sizes
        {"LongestMaxSize empty", Transform{LongestMaxSize{{}}}, P + "LongestMaxSize.max_size must be non-empty and > 0"},
        {"zero found before a large entry", Transform{SmallestMaxSize{{2000000, 0}}},
         P + "SmallestMaxSize.max_size must be non-empty and > 0"},
        {"first large entry", Transform{LongestMaxSize{{512, 1048577, 2000000}}},
         P + "LongestMaxSize.max_size = 1048577 exceeds kelvo's limit of 1048576 px"},

        // PadIfNeeded
        {"fills first", Transform{PadIfNeeded{.pad_width_divisor = 0, .fill = {}}}, P + "PadIfNeeded.fill must not be empty"},
        {"divisor before sizes", Transform{PadIfNeeded{.min_height = 2000000, .pad_width_divisor = 0}},
         P + "PadIfNeeded: divisors must be > 0"},
        {"min_width over limit", Transform{PadIfNeeded{.min_width = 1048577}},
         P + "PadIfNeeded.min_width = 1048577 exceeds kelvo's limit of 1048576 px"},
        {"height divisor over limit", Transform{PadIfNeeded{.pad_height_divisor = 1048577}},
         P + "PadIfNeeded.pad_height_divisor = 1048577 exceeds kelvo's limit of 1048576 px"},
        {"divisors present and valid", Transform{PadIfNeeded{.min_height = 10, .pad_height_divisor = 32, .pad_width_divisor = 1}}, ""},

        // Rotate
        {"Rotate reversed limit", Transform{Rotate{.limit = {10, -10}, .fit_output = true, .crop_border = true}},
         P + "Rotate.limit: invalid range (10.0, -10.0) (need finite lo <= hi)"},
        {"Rotate infinite limit", Transform{Rotate{.limit = {-kInf, 10}}},
         P + "Rotate.limit: invalid range (-inf, 10.0) (need finite lo <= hi)"},
        {"Rotate fit and crop", Transform{Rotate{.fit_output = true, .crop_border = true}},
         P + "Rotate: fit_output and crop_border are mutually exclusive"},

        // Affine
        {"Affine ranges in order", Transform{Affine{.rotate = {1, 0}, .shear_x = {kNaN, 0}}},
         P + "Affine.rotate: invalid range (1.0, 0.0) (need finite lo <= hi)"},
        {"Affine scale", Transform{Affine{.scale_y = {0, 1}, .shear_x = {-90, 0}}}, P + "Affine: scale must be > 0"},
        {"Affine shear 90", Transform{Affine{.shear_x = {-90, 0}}}, P + "Affine: |shear| must be < 90 degrees"},
        {"Affine shear y 90", Transform{Affine{.shear_y = {0, 90}}}, P + "Affine: |shear| must be < 90 degrees"},
        {"Affine shear below 90, then fills", with(Affine{.shear_y = {-89.9, 89.9}}, fill_nan),
         P + "Affine.fill must be finite, got [0.0, NaN]"},

        // ShiftScaleRotate, Perspective, ElasticTransform
        {"SSR scale", Transform{ShiftScaleRotate{.scale_limit = {0, 1}}},
         P + "ShiftScaleRotate: scale must stay > 0 (scale_limit lower bound > -1)"},
        {"SSR range", Transform{ShiftScaleRotate{.shift_limit_y = {0.1, 0}}},
         P + "ShiftScaleRotate.shift_limit_y: invalid range (0.1, 0.0) (need finite lo <= hi)"},
        {"Perspective negative", Transform{Perspective{.scale = {-0.1, 0.1}}}, P + "Perspective.scale must be >= 0"},
        {"Perspective range before sign", Transform{Perspective{.scale = {-0.1, kNaN}}},
         P + "Perspective.scale: invalid range (-0.1, NaN) (need finite lo <= hi)"},
        {"Perspective sign before fills", with(Perspective{.scale = {-0.1, 0.1}}, fill_nan),
         P + "Perspective.scale must be >= 0"},
        {"Elastic before fills", with(ElasticTransform{.alpha = kNaN}, fill_nan),
         P + "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=NaN, sigma=50)"},
        {"Elastic fills after", with(ElasticTransform{}, fill_nan), P + "ElasticTransform.fill must be finite, got [0.0, NaN]"},
        {"SSR scale before fills", with(ShiftScaleRotate{.scale_limit = {-1, 1}}, fill_nan),
         P + "ShiftScaleRotate: scale must stay > 0 (scale_limit lower bound > -1)"},
        {"Rotate fills before fit and crop", Transform{Rotate{.sampling = {.fill_mask = {}}, .fit_output = true, .crop_border = true}},
         P + "Rotate (fill_mask).fill must not be empty"},
        {"Elastic alpha inf", Transform{ElasticTransform{.alpha = kInf}},
         P + "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=inf, sigma=50)"},
        {"Elastic sigma 0", Transform{ElasticTransform{.sigma = 0}},
         P + "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=1, sigma=0)"},
        {"Elastic sigma NaN", Transform{ElasticTransform{.alpha = 0.5, .sigma = kNaN}},
         P + "ElasticTransform: alpha must be finite and sigma finite and > 0 (got alpha=0.5, sigma=NaN)"},

        // colour
        {"ColorJitter negative factor", Transform{ColorJitter{.contrast = {-0.1, 1}, .saturation = {2, 1}}},
         P + "ColorJitter.contrast: factors must be >= 0"},
        {"ColorJitter range before factor", Transform{ColorJitter{.brightness = {2, 1}}},
         P + "ColorJitter.brightness: invalid range (2.0, 1.0) (need finite lo <= hi)"},
        {"ColorJitter hue", Transform{ColorJitter{.hue = {-0.6, 0}}}, P + "ColorJitter.hue must lie in [-0.5, 0.5]"},
        {"ColorJitter hue hi", Transform{ColorJitter{.hue = {0, 0.5000001}}}, P + "ColorJitter.hue must lie in [-0.5, 0.5]"},
        {"ColorJitter hue ends", Transform{ColorJitter{.hue = {-0.5, 0.5}}}, ""},
        {"ColorJitter factors before hue range", Transform{ColorJitter{.saturation = {-1, 0}, .hue = {1, 0}}},
         P + "ColorJitter.saturation: factors must be >= 0"},
        {"RBC brightness before contrast",
         Transform{RandomBrightnessContrast{.brightness_limit = {1, 0}, .contrast_limit = {1, 0}}},
         P + "RandomBrightnessContrast.brightness_limit: invalid range (1.0, 0.0) (need finite lo <= hi)"},
        {"RandomGamma range before sign", Transform{RandomGamma{.gamma_limit = {-1, kInf}}},
         P + "RandomGamma.gamma_limit: invalid range (-1.0, inf) (need finite lo <= hi)"},
        {"CLAHE clip range first", Transform{CLAHE{.clip_limit = {4, 1}, .tile_grid_size = {0, 300}}},
         P + "CLAHE.clip_limit: invalid range (4.0, 1.0) (need finite lo <= hi)"},
        {"CLAHE empty grid before tile limit", Transform{CLAHE{.tile_grid_size = {0, 300}}},
         P + "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"},
        {"RBC NaN range", Transform{RandomBrightnessContrast{.contrast_limit = {kNaN, 0}}},
         P + "RandomBrightnessContrast.contrast_limit: invalid range (NaN, 0.0) (need finite lo <= hi)"},
        {"HSV range", Transform{HueSaturationValue{.val_shift_limit = {5, -5}}},
         P + "HueSaturationValue.val_shift_limit: invalid range (5.0, -5.0) (need finite lo <= hi)"},
        {"RandomGamma", Transform{RandomGamma{.gamma_limit = {0, 120}}}, P + "RandomGamma.gamma_limit must be > 0"},
        {"CLAHE clip", Transform{CLAHE{.clip_limit = {-1, 4}}},
         P + "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"},
        {"CLAHE no tiles", Transform{CLAHE{.tile_grid_size = {8, 0}}},
         P + "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"},
        {"CLAHE too many tiles", Transform{CLAHE{.tile_grid_size = {257, 8}}},
         P + "CLAHE.tile_grid_size: at most 256 tiles per axis"},
        {"CLAHE at tile limit", Transform{CLAHE{.tile_grid_size = {256, 256}}}, ""},

        // noise and gray
        {"GaussNoise std", Transform{GaussNoise{.std_range = {-0.1, 0.2}}},
         P + "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        {"GaussNoise scale 0", Transform{GaussNoise{.noise_scale_factor = 0}},
         P + "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        {"GaussNoise scale NaN", Transform{GaussNoise{.noise_scale_factor = kNaN}},
         P + "GaussNoise: std must be >= 0 and noise_scale_factor in (0, 1]"},
        {"GaussNoise scale 1", Transform{GaussNoise{.noise_scale_factor = 1}}, ""},
        {"ToGray zero channels", Transform{ToGray{.num_output_channels = 0}}, P + "ToGray.num_output_channels must be > 0"},

        // CoarseDropout
        {"holes lo > hi", Transform{CoarseDropout{.num_holes_range = {3, 2}}}, P + "CoarseDropout.num_holes_range: lo > hi"},
        {"too many holes", Transform{CoarseDropout{.num_holes_range = {1, 4097}}},
         P + "CoarseDropout.num_holes_range: at most 4096 holes"},
        {"empty fill values", Transform{CoarseDropout{.fill = DropoutFill::values({})}},
         P + "CoarseDropout.fill must not be empty"},
        {"holes lo > hi before the limit", Transform{CoarseDropout{.num_holes_range = {5000, 4097}}},
         P + "CoarseDropout.num_holes_range: lo > hi"},
        {"holes at limit", Transform{CoarseDropout{.num_holes_range = {0, 4096}}}, ""},
        {"hole limit before fills", Transform{CoarseDropout{.num_holes_range = {1, 4097}, .fill = DropoutFill::values({})}},
         P + "CoarseDropout.num_holes_range: at most 4096 holes"},
        {"fill values before hole ranges",
         Transform{CoarseDropout{.hole_height_range = {1, 0}, .fill = DropoutFill::values({kNaN})}},
         P + "CoarseDropout.fill must be finite, got [NaN]"},
        {"fill before fill_mask",
         Transform{CoarseDropout{.fill = DropoutFill::values({}), .fill_mask = std::vector<double>{}}},
         P + "CoarseDropout.fill must not be empty"},
        {"fill_mask before hole ranges",
         Transform{CoarseDropout{.hole_width_range = {1, 0}, .fill_mask = std::vector<double>{}}},
         P + "CoarseDropout (fill_mask).fill must not be empty"},
        {"bad fill_mask", Transform{CoarseDropout{.fill_mask = std::vector<double>{kInf}}},
         P + "CoarseDropout (fill_mask).fill must be finite, got [inf]"},
        {"negative hole", Transform{CoarseDropout{.hole_height_range = {-0.1, 0.2}}},
         P + "CoarseDropout: hole sizes must be >= 0"},
        {"mode is checked last", Transform{CoarseDropout{.hole_width_range = {0.3, 0.2}, .fill = DropoutFill::mode("Random")}},
         P + "CoarseDropout.hole_width_range: invalid range (0.3, 0.2) (need finite lo <= hi)"},
        {"mode case-sensitive", Transform{CoarseDropout{.fill = DropoutFill::mode("Random")}},
         P + "CoarseDropout.fill: unsupported mode \"Random\" (use a value, \"random\" or \"random_uniform\")"},
        {"mode random_uniform", Transform{CoarseDropout{.fill = DropoutFill::mode("random_uniform")}}, ""},

        // Normalize
        {"Normalize empty", Transform{Normalize{.mean = {}}}, P + "Normalize: mean/std must not be empty"},
        {"Normalize -0 std", Transform{Normalize{.std = {1, -0.0}}}, P + "Normalize: std and max_pixel_value must be non-zero"},
        {"zero before non-finite", Transform{Normalize{.std = {kNaN, 0}}},
         P + "Normalize: std and max_pixel_value must be non-zero"},
        {"Normalize max 0", Transform{Normalize{.max_pixel_value = 0}}, P + "Normalize: std and max_pixel_value must be non-zero"},
        {"Normalize NaN mean", Transform{Normalize{.mean = {kNaN}}}, P + "Normalize: mean, std and max_pixel_value must be finite"},

        // GaussianBlur
        {"blur lo > hi", Transform{GaussianBlur{.blur_limit = {5, 3}}}, P + "GaussianBlur.blur_limit: lo > hi"},
        {"sigma range", Transform{GaussianBlur{.blur_limit = {3, 5}, .sigma_limit = {1, 0.5}}},
         P + "GaussianBlur.sigma_limit: invalid range (1.0, 0.5) (need finite lo <= hi)"},
        {"negative sigma", Transform{GaussianBlur{.blur_limit = {3, 5}, .sigma_limit = {-1, 1}}},
         P + "GaussianBlur: need sigma > 0 when blur_limit is (0, 0)"},
        {"no sigma with (0, 0)", Transform{GaussianBlur{.sigma_limit = {0, 0}}},
         P + "GaussianBlur: need sigma > 0 when blur_limit is (0, 0)"},
        {"zero sigma with a kernel", Transform{GaussianBlur{.blur_limit = {3, 3}, .sigma_limit = {0, 0}}}, ""},
        {"kernel over limit", Transform{GaussianBlur{.blur_limit = {3, 1025}}}, P + "GaussianBlur.blur_limit: kernel sizes up to 1023"},
        {"kernel at limit", Transform{GaussianBlur{.blur_limit = {3, 1023}}}, ""},
        {"sigma check before kernel limit", Transform{GaussianBlur{.blur_limit = {3, 1025}, .sigma_limit = {-1, 1}}},
         P + "GaussianBlur: need sigma > 0 when blur_limit is (0, 0)"},
        {"blur lo > hi before sigma range", Transform{GaussianBlur{.blur_limit = {5, 3}, .sigma_limit = {kNaN, 1}}},
         P + "GaussianBlur.blur_limit: lo > hi"},
        {"sigma 146 derives 1023", Transform{GaussianBlur{.sigma_limit = {0.5, 146}}}, ""},
        {"sigma just below 146.2857 derives 1023", Transform{GaussianBlur{.sigma_limit = {0.5, 146.2857}}}, ""},
        {"sigma 147 derives 1029", Transform{GaussianBlur{.sigma_limit = {0.5, 147}}},
         P + "GaussianBlur.sigma_limit: the kernel size derived from sigma (blur_limit=0) must stay <= 1023 (sigma <= 146)"},
        {"huge sigma", Transform{GaussianBlur{.sigma_limit = {0.5, 1e300}}},
         P + "GaussianBlur.sigma_limit: the kernel size derived from sigma (blur_limit=0) must stay <= 1023 (sigma <= 146)"},
        {"given kernel ignores sigma size", Transform{GaussianBlur{.blur_limit = {3, 7}, .sigma_limit = {0.5, 1000}}}, ""},
    };
    // EXPECT keeps going after a failure, so one run reports every wrong row, each labelled with
    // its `why`.
    for (const Row& r : rows) EXPECT_EQ(outcome(r.t), r.expected) << r.why;
}

TEST(TransformValidation, NestingLimit) {
    // The limit is 32 levels below the root.
    const std::string nest_msg = "invalid parameter: compositions are nested more than 32 levels deep";
    // 33 levels put the deepest composition at depth 32, which is still allowed. One more level is
    // refused.
    EXPECT_EQ(outcome(nested(33)), "");  // deepest composition at depth 32
    EXPECT_EQ(outcome(nested(34)), nest_msg);
    // A flip at depth 33 inside a composition at depth 32 is fine.
    EXPECT_EQ(outcome(nested(33, Transform{HorizontalFlip{}})), "");
    // Only compositions are limited; the probability comes first.
    EXPECT_EQ(outcome(Transform{VerticalFlip{}}, 1000), "");
    // Depth alone makes a composition fail, even an empty OneOf with nothing to visit.
    EXPECT_EQ(outcome(Transform{OneOf{}}, 33), nest_msg);
    // At depth 33 the bad probability is reported, not the depth, because p is checked first.
    EXPECT_EQ(outcome(Transform{SomeOf{{}, 0, false, 2.0}}, 33),
              "invalid parameter: SomeOf.p must be in [0, 1], got 2");
    // Depth first: the error of the first child wins over a later sibling's.
    Transform t{Compose{{nested(34), Transform{Resize{}}}}};
    // The Compose's first child reaches past the limit (its deepest composition sits at depth 34).
    // That depth error is what the whole tree reports.
    EXPECT_EQ(outcome(t), nest_msg);
}

// The check helpers can be called without any transform. Each takes the type name and, where
// relevant, the field name used in the message.
TEST(TransformValidation, HelpersAreUsableAlone) {
    // A degenerate range with lo equal to hi passes.
    EXPECT_TRUE(check_range("X", "f", 1.0, 1.0).ok());
    // Equal bounds are still refused when they are not finite.
    EXPECT_EQ(check_range("X", "f", kInf, kInf).error(),
              KelError::param("X.f: invalid range (inf, inf) (need finite lo <= hi)"));
    // 1048577 is one past the 1048576-pixel side limit.
    EXPECT_EQ(check_side("X", "g", 1048577).error(),
              KelError::param("X.g = 1048577 exceeds kelvo's limit of 1048576 px"));
    // An empty mask fill is reported under "(fill_mask)" even when the image fill is fine.
    EXPECT_EQ(check_fills("X", {1}, {}).error(), KelError::param("X (fill_mask).fill must not be empty"));
    // The debug form prints the large value as "1e20" and the NaN as "NaN".
    EXPECT_EQ(check_fill("X", {1e20, kNaN}).error(), KelError::param("X.fill must be finite, got [1e20, NaN]"));
    // An empty child list passes even at depth 40, past the 32-level limit, so this helper raises
    // no depth error when there is nothing to visit.
    EXPECT_TRUE(check_children({}, 40).ok());
}

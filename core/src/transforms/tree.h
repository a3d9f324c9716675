// The transform tree: one plain struct per transform, the tagged union
// `Transform` over all 30 of them, the type-name table, and validation.
//
// Every struct lists its fields in the order of the JSON array form and of the
// keys the writer emits, `p` last; a warp's `Sampling` group (five keys) stands
// where its first key does. Defaults are the values a JSON object without the
// key takes, stated here only: the JSON field tables read them from a
// default-constructed struct. Fields the JSON form requires (crop sizes,
// `max_size`, `transforms`) default to 0 or empty.
//
// Field representations:
//   count            uint64_t
//   float            double
//   flag             bool
//   value range      Range{lo, hi}         (doubles, in this order)
//   count range/pair CountRange{lo, hi}    (uint64_t; `CountPair` is the same type)
//   float/fill list  std::vector<double>
//   count list       std::vector<uint64_t>
//   optional count   std::optional<uint64_t>
//   optional fill    std::optional<std::vector<double>>
//   DropoutFill      fill values or a mode text
//   warp sampling    Sampling (base/sampling.h)
//   children         std::vector<Transform>
//
// Copying a Transform copies the whole subtree (all lists are owned values).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/border.h"
#include "base/enums.h"
#include "base/error.h"
#include "base/sampling.h"

// The 30 transforms by type code: the four compositions (0..3), then the
// transforms that change the sample themselves (4..29). `X(Name)` for each, in
// code order; the union, the type names and the per-transform declarations
// are generated from these lists, so the order here is the variant index,
// the order of the names in messages and of the JSON entry points.
#define KELVO_COMPOSITIONS(X) X(Compose) X(OneOf) X(SomeOf) X(Sequential)
#define KELVO_LEAF_TRANSFORMS(X)                                                                       \
    X(HorizontalFlip) X(VerticalFlip) X(Transpose) X(RandomRotate90) X(RandomCrop) X(CenterCrop)      \
    X(RandomResizedCrop) X(Resize) X(LongestMaxSize) X(SmallestMaxSize) X(PadIfNeeded) X(Rotate)      \
    X(Affine) X(ShiftScaleRotate) X(Perspective) X(ElasticTransform) X(ColorJitter)                   \
    X(RandomBrightnessContrast) X(HueSaturationValue) X(RandomGamma) X(CLAHE) X(GaussNoise) X(ToGray) \
    X(CoarseDropout) X(Normalize) X(GaussianBlur)
#define KELVO_TRANSFORMS(X) KELVO_COMPOSITIONS(X) KELVO_LEAF_TRANSFORMS(X)

namespace kelvo {

struct Transform;
struct Sample;
struct Rng;

namespace transforms {

// `std::variant` of the types after the leading `void` (which lets a list
// generated with a comma before each entry stand in the brackets).
template <class Lead, class... Ts>
struct variant_of {
    using type = std::variant<Ts...>;
};

// A pair (lo, hi) of floats from which a value is drawn.
struct Range {
    double lo = 0.0;
    double hi = 0.0;
    bool operator==(const Range&) const = default;
};

// A pair (lo, hi) of counts.
struct CountRange {
    uint64_t lo = 0;
    uint64_t hi = 0;
    bool operator==(const CountRange&) const = default;
};
using CountPair = CountRange;

// CoarseDropout's fill: per-channel fill values, or a mode given as text
// ("random", "random_uniform"; other texts are refused by validation).
struct DropoutFill {
    std::variant<std::vector<double>, std::string> v{std::vector<double>{0.0}};

    static DropoutFill values(std::vector<double> vals) { return DropoutFill{std::move(vals)}; }
    static DropoutFill mode(std::string text) { return DropoutFill{std::move(text)}; }
    bool is_values() const { return v.index() == 0; }
    const std::vector<double>* as_values() const { return std::get_if<0>(&v); }
    const std::string* as_mode() const { return std::get_if<1>(&v); }
    bool operator==(const DropoutFill&) const = default;
};

// ---- compositions (0..3) ------------------------------------------------------

struct Compose {
    // No `{}` on the child lists: clang rejects a default member initializer
    // on a vector of the still-incomplete Transform (the fuzz build uses clang).
    std::vector<Transform> transforms;
    double p = 1.0;
    bool operator==(const Compose&) const;
};
struct OneOf {
    std::vector<Transform> transforms;
    double p = 0.5;
    bool operator==(const OneOf&) const;
};
struct SomeOf {
    std::vector<Transform> transforms;
    uint64_t n = 1;
    bool replace = false;
    double p = 1.0;
    bool operator==(const SomeOf&) const;
};
struct Sequential {
    std::vector<Transform> transforms;
    double p = 0.5;
    bool operator==(const Sequential&) const;
};

// ---- flips and quarter turns (4..7) -------------------------------------------

struct HorizontalFlip {
    double p = 0.5;
    bool operator==(const HorizontalFlip&) const = default;
};
struct VerticalFlip {
    double p = 0.5;
    bool operator==(const VerticalFlip&) const = default;
};
struct Transpose {
    double p = 0.5;
    bool operator==(const Transpose&) const = default;
};
struct RandomRotate90 {
    double p = 1.0;
    bool operator==(const RandomRotate90&) const = default;
};

// ---- crops and resizes (8..13) ------------------------------------------------

struct RandomCrop {
    uint64_t height = 0;
    uint64_t width = 0;
    bool pad_if_needed = false;
    PadPosition pad_position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill{0.0};
    std::vector<double> fill_mask{0.0};
    double p = 1.0;
    bool operator==(const RandomCrop&) const = default;
};
struct CenterCrop {
    uint64_t height = 0;
    uint64_t width = 0;
    bool pad_if_needed = false;
    PadPosition pad_position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill{0.0};
    std::vector<double> fill_mask{0.0};
    double p = 1.0;
    bool operator==(const CenterCrop&) const = default;
};
struct RandomResizedCrop {
    uint64_t height = 0;
    uint64_t width = 0;
    Range scale{0.08, 1.0};
    Range ratio{0.75, 1.3333333333333333};
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    double p = 1.0;
    bool operator==(const RandomResizedCrop&) const = default;
};
struct Resize {
    uint64_t height = 0;
    uint64_t width = 0;
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    double p = 1.0;
    bool operator==(const Resize&) const = default;
};
struct LongestMaxSize {
    std::vector<uint64_t> max_size{};
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    double p = 1.0;
    bool operator==(const LongestMaxSize&) const = default;
};
struct SmallestMaxSize {
    std::vector<uint64_t> max_size{};
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    double p = 1.0;
    bool operator==(const SmallestMaxSize&) const = default;
};

// ---- padding and warps (14..19) -----------------------------------------------

struct PadIfNeeded {
    uint64_t min_height = 0;
    uint64_t min_width = 0;
    std::optional<uint64_t> pad_height_divisor{};
    std::optional<uint64_t> pad_width_divisor{};
    PadPosition position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    std::vector<double> fill{0.0};
    std::vector<double> fill_mask{0.0};
    double p = 1.0;
    bool operator==(const PadIfNeeded&) const = default;
};
struct Rotate {
    Range limit{-90.0, 90.0};
    Sampling sampling{};
    BboxMethod rotate_method = BboxMethod::LargestBox;
    bool fit_output = false;
    bool crop_border = false;
    double p = 0.5;
    bool operator==(const Rotate&) const = default;
};
struct Affine {
    Range scale_x{1.0, 1.0};
    Range scale_y{1.0, 1.0};
    bool keep_ratio = false;
    bool balanced_scale = false;
    Range translate_x{0.0, 0.0};
    Range translate_y{0.0, 0.0};
    bool translate_px = false;
    Range rotate{0.0, 0.0};
    Range shear_x{0.0, 0.0};
    Range shear_y{0.0, 0.0};
    Sampling sampling{};
    BboxMethod rotate_method = BboxMethod::LargestBox;
    bool fit_output = false;
    double p = 0.5;
    bool operator==(const Affine&) const = default;
};
struct ShiftScaleRotate {
    Range shift_limit_x{-0.0625, 0.0625};
    Range shift_limit_y{-0.0625, 0.0625};
    Range scale_limit{0.9, 1.1};
    Range rotate_limit{-45.0, 45.0};
    Sampling sampling{};
    BboxMethod rotate_method = BboxMethod::LargestBox;
    double p = 0.5;
    bool operator==(const ShiftScaleRotate&) const = default;
};
struct Perspective {
    Range scale{0.05, 0.1};
    bool keep_size = true;
    bool fit_output = false;
    Sampling sampling{};
    double p = 0.5;
    bool operator==(const Perspective&) const = default;
};
struct ElasticTransform {
    double alpha = 1.0;
    double sigma = 50.0;
    // Keys interpolation and mask_interpolation come here, border_mode, fill
    // and fill_mask after noise_distribution.
    Sampling sampling{};
    bool approximate = false;
    bool same_dxdy = false;
    NoiseDistribution noise_distribution = NoiseDistribution::Gaussian;
    double p = 0.5;
    bool operator==(const ElasticTransform&) const = default;
};

// ---- colour and tone (20..24) -------------------------------------------------

struct ColorJitter {
    Range brightness{0.8, 1.2};
    Range contrast{0.8, 1.2};
    Range saturation{0.8, 1.2};
    Range hue{-0.5, 0.5};
    double p = 0.5;
    bool operator==(const ColorJitter&) const = default;
};
struct RandomBrightnessContrast {
    Range brightness_limit{-0.2, 0.2};
    Range contrast_limit{-0.2, 0.2};
    bool brightness_by_max = true;
    bool ensure_safe_range = false;
    double p = 0.5;
    bool operator==(const RandomBrightnessContrast&) const = default;
};
struct HueSaturationValue {
    Range hue_shift_limit{-20.0, 20.0};
    Range sat_shift_limit{-30.0, 30.0};
    Range val_shift_limit{-20.0, 20.0};
    double p = 0.5;
    bool operator==(const HueSaturationValue&) const = default;
};
struct RandomGamma {
    Range gamma_limit{80.0, 120.0};
    double p = 0.5;
    bool operator==(const RandomGamma&) const = default;
};
struct CLAHE {
    Range clip_limit{1.0, 4.0};
    CountPair tile_grid_size{8, 8};  // tiles across the width, then down the height
    double p = 0.5;
    bool operator==(const CLAHE&) const = default;
};

// ---- noise, gray, dropout, normalisation, blur (25..29) -----------------------

struct GaussNoise {
    Range std_range{0.2, 0.44};
    Range mean_range{0.0, 0.0};
    bool per_channel = true;
    double noise_scale_factor = 1.0;
    double p = 0.5;
    bool operator==(const GaussNoise&) const = default;
};
struct ToGray {
    uint64_t num_output_channels = 3;
    GrayMethod method = GrayMethod::WeightedAverage;
    double p = 0.5;
    bool operator==(const ToGray&) const = default;
};
struct CoarseDropout {
    CountRange num_holes_range{1, 2};
    Range hole_height_range{0.1, 0.2};
    Range hole_width_range{0.1, 0.2};
    DropoutFill fill{};                            // fill values [0.0] by default
    std::optional<std::vector<double>> fill_mask{};  // none: masks are left alone
    DropoutBboxes bbox_handling = DropoutBboxes::Shrink;
    DropoutKeypoints keypoint_handling = DropoutKeypoints::Auto;
    double p = 0.5;
    bool operator==(const CoarseDropout&) const = default;
};
struct Normalize {
    std::vector<double> mean{0.485, 0.456, 0.406};
    std::vector<double> std{0.229, 0.224, 0.225};
    double max_pixel_value = 255.0;
    NormMode normalization = NormMode::Standard;
    double p = 1.0;
    bool operator==(const Normalize&) const = default;
};
struct GaussianBlur {
    CountRange blur_limit{0, 0};  // kernel sizes; hi 0 lets the size follow from sigma
    Range sigma_limit{0.5, 3.0};
    double p = 0.5;
    bool operator==(const GaussianBlur&) const = default;
};

// Number of variants and their type names by index (the union's tag).
#define KELVO_TRANSFORM_COUNT_(T) +1
#define KELVO_TRANSFORM_NAME_(T) #T,
inline constexpr size_t kNumTypes = 0 KELVO_TRANSFORMS(KELVO_TRANSFORM_COUNT_);
inline constexpr std::array<const char*, kNumTypes> kTypeNames{KELVO_TRANSFORMS(KELVO_TRANSFORM_NAME_)};
#undef KELVO_TRANSFORM_NAME_
#undef KELVO_TRANSFORM_COUNT_

// Index of a type name (exact, case-sensitive), or none.
std::optional<size_t> type_index(std::string_view name);

// Limits enforced by validation.
inline constexpr size_t kMaxNesting = 32;          // deepest composition depth
inline constexpr uint64_t kMaxSomeOf = 1024;       // largest SomeOf n
inline constexpr uint64_t kMaxHoles = 4096;        // largest num_holes_range hi
inline constexpr uint64_t kMaxTiles = 256;         // CLAHE tiles per axis
inline constexpr uint64_t kMaxKernel = 1023;       // GaussianBlur kernel size
inline constexpr uint64_t kSigmaShown = 146;       // the sigma the derived-kernel message names

// Validation helpers; each returns nothing or a parameter error.
Status check_hw(std::string_view name, uint64_t height, uint64_t width);
Status check_side(std::string_view name, std::string_view field, uint64_t value);
Status check_fill(std::string_view label, const std::vector<double>& fill);
Status check_fills(std::string_view name, const std::vector<double>& fill,
                   const std::vector<double>& fill_mask);
Status check_range(std::string_view name, std::string_view field, double lo, double hi);
inline Status check_range(std::string_view name, std::string_view field, const Range& r) {
    return check_range(name, field, r.lo, r.hi);
}
Status check_children(const std::vector<Transform>& children, size_t depth);

}  // namespace transforms

// One transform: a tagged union over the 30 variants; the index of the
// alternative is the type code. Plain data: copying copies the whole subtree.
struct Transform {
#define KELVO_TRANSFORM_TYPE_(T) , transforms::T
    using Variant = transforms::variant_of<void KELVO_TRANSFORMS(KELVO_TRANSFORM_TYPE_)>::type;
#undef KELVO_TRANSFORM_TYPE_
    Variant v;

    // Type code (0..29).
    size_t index() const { return v.index(); }
    // Type name, e.g. "RandomRotate90".
    const char* name() const { return transforms::kTypeNames[v.index()]; }
    // Probability of being applied (also the weight of a OneOf child).
    double p() const;
    // The children of a composition, or null for the other variants.
    const std::vector<Transform>* children() const;

    // Checks this transform (compositions: their children at depth + 1); the
    // first problem is a parameter error.
    Status validate_at(size_t depth) const;

    // One probability draw, then apply_forced when drawn (run.cpp).
    Status run(Sample& s, Rng& rng) const;
    // Draws the parameters, records, and changes the sample (run.cpp).
    Status apply_forced(Sample& s, Rng& rng) const;

    bool operator==(const Transform& o) const { return v == o.v; }
};

namespace transforms {
inline bool Compose::operator==(const Compose& o) const { return transforms == o.transforms && p == o.p; }
inline bool OneOf::operator==(const OneOf& o) const { return transforms == o.transforms && p == o.p; }
inline bool SomeOf::operator==(const SomeOf& o) const {
    return transforms == o.transforms && n == o.n && replace == o.replace && p == o.p;
}
inline bool Sequential::operator==(const Sequential& o) const {
    return transforms == o.transforms && p == o.p;
}
}  // namespace transforms

}  // namespace kelvo

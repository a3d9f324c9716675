// Field tables of the crops, resizes, padding and warps (RandomCrop through
// ElasticTransform). Each table lists the keys in declaration order, `p` last,
// a warp's `Sampling` group by its rows below; it drives the object form, the
// array form and the writer (json/fields.h).
#include "json/fields.h"

namespace kelvo::json {

using namespace kelvo::transforms;

namespace {

// RandomCrop and CenterCrop share one table; only the variant (and so the
// name in the short-array message) differs.
template <class T>
const auto& crop_table() {
    // Built once per `T`, on the first call, as a function-local static. Every later read and
    // write then uses the same tuple of rows.
    static const auto tbl = std::make_tuple(
        req<form::Integer>("height", &T::height),
        req<form::Integer>("width", &T::width),
        opt<form::Boolean>("pad_if_needed", &T::pad_if_needed),
        opt<form::Option<PadPosition>>("pad_position", &T::pad_position),
        opt<form::Option<BorderMode>>("border_mode", &T::border_mode),
        opt<form::NumOrVec>("fill", &T::fill),
        opt<form::NumOrVec>("fill_mask", &T::fill_mask),
        opt<form::Number>("p", &T::p));
    // Returned by reference, so `read_fields` and `write_fields` share the one static table rather
    // than copies.
    return tbl;
}

// LongestMaxSize and SmallestMaxSize share one table likewise.
template <class T>
const auto& max_size_table() {
    // Same scheme as `crop_table`: one static tuple per type, with `max_size` required and the
    // rest optional.
    static const auto tbl = std::make_tuple(
        req<form::UsizeOrVec>("max_size", &T::max_size),
        opt<form::Option<Interp>>("interpolation", &T::interpolation),
        opt<form::Option<Interp>>("mask_interpolation", &T::mask_interpolation),
        opt<form::Number>("p", &T::p));
    return tbl;
}

// The keys of a warp's `Sampling`: the two interpolations, then the border
// mode and the two fills. ElasticTransform has other keys between the two
// runs; the other warps take all five together.
template <class T>
auto interpolation_rows() {
    // These rows reach two levels into the object, first `T::sampling` and then the `Sampling`
    // member. So the keys sit flat in the JSON object while the values live in the nested struct.
    // The tuple is returned by value and spliced into a table.
    return std::make_tuple(
        opt<form::Option<Interp>>("interpolation", &T::sampling, &Sampling::interpolation),
        opt<form::Option<Interp>>("mask_interpolation", &T::sampling, &Sampling::mask_interpolation));
}
template <class T>
auto border_rows() {
    // The three border keys, in this order, again through `T::sampling`. ElasticTransform places
    // them after its own keys, and the other warps place them right after the interpolation rows.
    return std::make_tuple(
        opt<form::Option<BorderMode>>("border_mode", &T::sampling, &Sampling::border_mode),
        opt<form::NumOrVec>("fill", &T::sampling, &Sampling::fill),
        opt<form::NumOrVec>("fill_mask", &T::sampling, &Sampling::fill_mask));
}
template <class T>
auto sampling_rows() {
    // `tuple_cat` keeps the order: the two interpolations, then border mode, fill and fill mask.
    // That order is the key order the tables declare and the writer emits.
    return std::tuple_cat(interpolation_rows<T>(), border_rows<T>());
}

}  // namespace

// Defines the `read_fields`/`write_fields` pair for a type whose table comes from a shared
// template. The `std::type_identity<T>` tag picks the overload for each transform, and both
// functions take the same table instance.
#define KELVO_JSON_SHARED_TABLE(T, TABLE)                                            \
    Res<T> read_fields(Node&& rest, std::type_identity<T>) {                         \
        return read_table<T>(TABLE<T>(), std::move(rest));                           \
    }                                                                                \
    void write_fields(std::string& out, const T& t) { write_table(TABLE<T>(), t, out); }

// Applies the shared-table macro to the four types whose tables are shared. The `#undef` after
// them confines the macro to these lines.
KELVO_JSON_SHARED_TABLE(RandomCrop, crop_table)
KELVO_JSON_SHARED_TABLE(CenterCrop, crop_table)
KELVO_JSON_SHARED_TABLE(LongestMaxSize, max_size_table)
KELVO_JSON_SHARED_TABLE(SmallestMaxSize, max_size_table)
#undef KELVO_JSON_SHARED_TABLE

KELVO_JSON_TABLE(RandomResizedCrop,
    req<form::Integer>("height", &RandomResizedCrop::height),
    req<form::Integer>("width", &RandomResizedCrop::width),
    opt<form::Pair>("scale", &RandomResizedCrop::scale),
    opt<form::Pair>("ratio", &RandomResizedCrop::ratio),
    opt<form::Option<Interp>>("interpolation", &RandomResizedCrop::interpolation),
    opt<form::Option<Interp>>("mask_interpolation", &RandomResizedCrop::mask_interpolation),
    opt<form::Number>("p", &RandomResizedCrop::p))

KELVO_JSON_TABLE(Resize,
    req<form::Integer>("height", &Resize::height),
    req<form::Integer>("width", &Resize::width),
    opt<form::Option<Interp>>("interpolation", &Resize::interpolation),
    opt<form::Option<Interp>>("mask_interpolation", &Resize::mask_interpolation),
    opt<form::Number>("p", &Resize::p))

// The divisors are the only keys here that take null: null, like absence,
// means no divisor; 0 is a given divisor (validation refuses it).
KELVO_JSON_TABLE(PadIfNeeded,
    opt<form::Integer>("min_height", &PadIfNeeded::min_height),
    opt<form::Integer>("min_width", &PadIfNeeded::min_width),
    opt<form::OptInteger>("pad_height_divisor", &PadIfNeeded::pad_height_divisor),
    opt<form::OptInteger>("pad_width_divisor", &PadIfNeeded::pad_width_divisor),
    opt<form::Option<PadPosition>>("position", &PadIfNeeded::position),
    opt<form::Option<BorderMode>>("border_mode", &PadIfNeeded::border_mode),
    opt<form::NumOrVec>("fill", &PadIfNeeded::fill),
    opt<form::NumOrVec>("fill_mask", &PadIfNeeded::fill_mask),
    opt<form::Number>("p", &PadIfNeeded::p))

KELVO_JSON_TABLE(Rotate,
    opt<form::Pair>("limit", &Rotate::limit),
    sampling_rows<Rotate>(),
    opt<form::Option<BboxMethod>>("rotate_method", &Rotate::rotate_method),
    opt<form::Boolean>("fit_output", &Rotate::fit_output),
    opt<form::Boolean>("crop_border", &Rotate::crop_border),
    opt<form::Number>("p", &Rotate::p))

KELVO_JSON_TABLE(Affine,
    opt<form::Pair>("scale_x", &Affine::scale_x),
    opt<form::Pair>("scale_y", &Affine::scale_y),
    opt<form::Boolean>("keep_ratio", &Affine::keep_ratio),
    opt<form::Boolean>("balanced_scale", &Affine::balanced_scale),
    opt<form::Pair>("translate_x", &Affine::translate_x),
    opt<form::Pair>("translate_y", &Affine::translate_y),
    opt<form::Boolean>("translate_px", &Affine::translate_px),
    opt<form::Pair>("rotate", &Affine::rotate),
    opt<form::Pair>("shear_x", &Affine::shear_x),
    opt<form::Pair>("shear_y", &Affine::shear_y),
    sampling_rows<Affine>(),
    opt<form::Option<BboxMethod>>("rotate_method", &Affine::rotate_method),
    opt<form::Boolean>("fit_output", &Affine::fit_output),
    opt<form::Number>("p", &Affine::p))

KELVO_JSON_TABLE(ShiftScaleRotate,
    opt<form::Pair>("shift_limit_x", &ShiftScaleRotate::shift_limit_x),
    opt<form::Pair>("shift_limit_y", &ShiftScaleRotate::shift_limit_y),
    opt<form::Pair>("scale_limit", &ShiftScaleRotate::scale_limit),
    opt<form::Pair>("rotate_limit", &ShiftScaleRotate::rotate_limit),
    sampling_rows<ShiftScaleRotate>(),
    opt<form::Option<BboxMethod>>("rotate_method", &ShiftScaleRotate::rotate_method),
    opt<form::Number>("p", &ShiftScaleRotate::p))

KELVO_JSON_TABLE(Perspective,
    opt<form::Pair>("scale", &Perspective::scale),
    opt<form::Boolean>("keep_size", &Perspective::keep_size),
    opt<form::Boolean>("fit_output", &Perspective::fit_output),
    sampling_rows<Perspective>(),
    opt<form::Number>("p", &Perspective::p))

KELVO_JSON_TABLE(ElasticTransform,
    opt<form::Number>("alpha", &ElasticTransform::alpha),
    opt<form::Number>("sigma", &ElasticTransform::sigma),
    interpolation_rows<ElasticTransform>(),
    opt<form::Boolean>("approximate", &ElasticTransform::approximate),
    opt<form::Boolean>("same_dxdy", &ElasticTransform::same_dxdy),
    opt<form::Option<NoiseDistribution>>("noise_distribution", &ElasticTransform::noise_distribution),
    border_rows<ElasticTransform>(),
    opt<form::Number>("p", &ElasticTransform::p))

}  // namespace kelvo::json

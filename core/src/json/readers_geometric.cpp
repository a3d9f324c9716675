// Field tables of the crops, resizes, padding and warps (RandomCrop through
// ElasticTransform). Each table lists the keys in declaration order, `p` last;
// it drives the object form, the array form and the writer (json/fields.h).
#include "json/fields.h"

namespace kelvo::json {

using namespace kelvo::transforms;

namespace {

// RandomCrop and CenterCrop share one table; only the variant (and so the
// name in the short-array message) differs.
template <class T>
const auto& crop_table() {
    static const auto tbl = std::make_tuple(
        req<form::Integer>("height", &T::height),
        req<form::Integer>("width", &T::width),
        opt<form::Boolean>("pad_if_needed", &T::pad_if_needed, false),
        opt<form::Option<PadPosition>>("pad_position", &T::pad_position, PadPosition::Center),
        opt<form::Option<BorderMode>>("border_mode", &T::border_mode, BorderMode::Constant),
        opt<form::NumOrVec>("fill", &T::fill, d_fill()),
        opt<form::NumOrVec>("fill_mask", &T::fill_mask, d_fill()),
        opt<form::Number>("p", &T::p, 1.0));
    return tbl;
}

// LongestMaxSize and SmallestMaxSize share one table likewise.
template <class T>
const auto& max_size_table() {
    static const auto tbl = std::make_tuple(
        req<form::UsizeOrVec>("max_size", &T::max_size),
        opt<form::Option<Interp>>("interpolation", &T::interpolation, Interp::Linear),
        opt<form::Option<Interp>>("mask_interpolation", &T::mask_interpolation, Interp::Nearest),
        opt<form::Number>("p", &T::p, 1.0));
    return tbl;
}

}  // namespace

#define KELVO_JSON_SHARED_TABLE(T, TABLE)                                            \
    Res<T> read_fields(Node&& rest, std::type_identity<T>) {                         \
        return read_table<T>(TABLE<T>(), std::move(rest));                           \
    }                                                                                \
    void write_fields(std::string& out, const T& t) { write_table(TABLE<T>(), t, out); }

KELVO_JSON_SHARED_TABLE(RandomCrop, crop_table)
KELVO_JSON_SHARED_TABLE(CenterCrop, crop_table)
KELVO_JSON_SHARED_TABLE(LongestMaxSize, max_size_table)
KELVO_JSON_SHARED_TABLE(SmallestMaxSize, max_size_table)
#undef KELVO_JSON_SHARED_TABLE

KELVO_JSON_TABLE(RandomResizedCrop,
    req<form::Integer>("height", &RandomResizedCrop::height),
    req<form::Integer>("width", &RandomResizedCrop::width),
    opt<form::Pair>("scale", &RandomResizedCrop::scale, Range{0.08, 1.0}),
    opt<form::Pair>("ratio", &RandomResizedCrop::ratio, Range{0.75, 1.3333333333333333}),
    opt<form::Option<Interp>>("interpolation", &RandomResizedCrop::interpolation, Interp::Linear),
    opt<form::Option<Interp>>("mask_interpolation", &RandomResizedCrop::mask_interpolation, Interp::Nearest),
    opt<form::Number>("p", &RandomResizedCrop::p, 1.0))

KELVO_JSON_TABLE(Resize,
    req<form::Integer>("height", &Resize::height),
    req<form::Integer>("width", &Resize::width),
    opt<form::Option<Interp>>("interpolation", &Resize::interpolation, Interp::Linear),
    opt<form::Option<Interp>>("mask_interpolation", &Resize::mask_interpolation, Interp::Nearest),
    opt<form::Number>("p", &Resize::p, 1.0))

// The divisors are the only keys here that take null: null, like absence,
// means no divisor; 0 is a given divisor (validation refuses it).
KELVO_JSON_TABLE(PadIfNeeded,
    opt<form::Integer>("min_height", &PadIfNeeded::min_height, 0),
    opt<form::Integer>("min_width", &PadIfNeeded::min_width, 0),
    opt<form::OptInteger>("pad_height_divisor", &PadIfNeeded::pad_height_divisor, std::nullopt),
    opt<form::OptInteger>("pad_width_divisor", &PadIfNeeded::pad_width_divisor, std::nullopt),
    opt<form::Option<PadPosition>>("position", &PadIfNeeded::position, PadPosition::Center),
    opt<form::Option<BorderMode>>("border_mode", &PadIfNeeded::border_mode, BorderMode::Constant),
    opt<form::NumOrVec>("fill", &PadIfNeeded::fill, d_fill()),
    opt<form::NumOrVec>("fill_mask", &PadIfNeeded::fill_mask, d_fill()),
    opt<form::Number>("p", &PadIfNeeded::p, 1.0))

KELVO_JSON_TABLE(Rotate,
    opt<form::Pair>("limit", &Rotate::limit, Range{-90.0, 90.0}),
    opt<form::Option<Interp>>("interpolation", &Rotate::interpolation, Interp::Linear),
    opt<form::Option<Interp>>("mask_interpolation", &Rotate::mask_interpolation, Interp::Nearest),
    opt<form::Option<BorderMode>>("border_mode", &Rotate::border_mode, BorderMode::Constant),
    opt<form::NumOrVec>("fill", &Rotate::fill, d_fill()),
    opt<form::NumOrVec>("fill_mask", &Rotate::fill_mask, d_fill()),
    opt<form::Option<BboxMethod>>("rotate_method", &Rotate::rotate_method, BboxMethod::LargestBox),
    opt<form::Boolean>("fit_output", &Rotate::fit_output, false),
    opt<form::Boolean>("crop_border", &Rotate::crop_border, false),
    opt<form::Number>("p", &Rotate::p, 0.5))

KELVO_JSON_TABLE(Affine,
    opt<form::Pair>("scale_x", &Affine::scale_x, Range{1.0, 1.0}),
    opt<form::Pair>("scale_y", &Affine::scale_y, Range{1.0, 1.0}),
    opt<form::Boolean>("keep_ratio", &Affine::keep_ratio, false),
    opt<form::Boolean>("balanced_scale", &Affine::balanced_scale, false),
    opt<form::Pair>("translate_x", &Affine::translate_x, Range{0.0, 0.0}),
    opt<form::Pair>("translate_y", &Affine::translate_y, Range{0.0, 0.0}),
    opt<form::Boolean>("translate_px", &Affine::translate_px, false),
    opt<form::Pair>("rotate", &Affine::rotate, Range{0.0, 0.0}),
    opt<form::Pair>("shear_x", &Affine::shear_x, Range{0.0, 0.0}),
    opt<form::Pair>("shear_y", &Affine::shear_y, Range{0.0, 0.0}),
    opt<form::Option<Interp>>("interpolation", &Affine::interpolation, Interp::Linear),
    opt<form::Option<Interp>>("mask_interpolation", &Affine::mask_interpolation, Interp::Nearest),
    opt<form::Option<BorderMode>>("border_mode", &Affine::border_mode, BorderMode::Constant),
    opt<form::NumOrVec>("fill", &Affine::fill, d_fill()),
    opt<form::NumOrVec>("fill_mask", &Affine::fill_mask, d_fill()),
    opt<form::Option<BboxMethod>>("rotate_method", &Affine::rotate_method, BboxMethod::LargestBox),
    opt<form::Boolean>("fit_output", &Affine::fit_output, false),
    opt<form::Number>("p", &Affine::p, 0.5))

KELVO_JSON_TABLE(ShiftScaleRotate,
    opt<form::Pair>("shift_limit_x", &ShiftScaleRotate::shift_limit_x, Range{-0.0625, 0.0625}),
    opt<form::Pair>("shift_limit_y", &ShiftScaleRotate::shift_limit_y, Range{-0.0625, 0.0625}),
    opt<form::Pair>("scale_limit", &ShiftScaleRotate::scale_limit, Range{0.9, 1.1}),
    opt<form::Pair>("rotate_limit", &ShiftScaleRotate::rotate_limit, Range{-45.0, 45.0}),
    opt<form::Option<Interp>>("interpolation", &ShiftScaleRotate::interpolation, Interp::Linear),
    opt<form::Option<Interp>>("mask_interpolation", &ShiftScaleRotate::mask_interpolation, Interp::Nearest),
    opt<form::Option<BorderMode>>("border_mode", &ShiftScaleRotate::border_mode, BorderMode::Constant),
    opt<form::NumOrVec>("fill", &ShiftScaleRotate::fill, d_fill()),
    opt<form::NumOrVec>("fill_mask", &ShiftScaleRotate::fill_mask, d_fill()),
    opt<form::Option<BboxMethod>>("rotate_method", &ShiftScaleRotate::rotate_method, BboxMethod::LargestBox),
    opt<form::Number>("p", &ShiftScaleRotate::p, 0.5))

KELVO_JSON_TABLE(Perspective,
    opt<form::Pair>("scale", &Perspective::scale, Range{0.05, 0.1}),
    opt<form::Boolean>("keep_size", &Perspective::keep_size, true),
    opt<form::Boolean>("fit_output", &Perspective::fit_output, false),
    opt<form::Option<Interp>>("interpolation", &Perspective::interpolation, Interp::Linear),
    opt<form::Option<Interp>>("mask_interpolation", &Perspective::mask_interpolation, Interp::Nearest),
    opt<form::Option<BorderMode>>("border_mode", &Perspective::border_mode, BorderMode::Constant),
    opt<form::NumOrVec>("fill", &Perspective::fill, d_fill()),
    opt<form::NumOrVec>("fill_mask", &Perspective::fill_mask, d_fill()),
    opt<form::Number>("p", &Perspective::p, 0.5))

KELVO_JSON_TABLE(ElasticTransform,
    opt<form::Number>("alpha", &ElasticTransform::alpha, 1.0),
    opt<form::Number>("sigma", &ElasticTransform::sigma, 50.0),
    opt<form::Option<Interp>>("interpolation", &ElasticTransform::interpolation, Interp::Linear),
    opt<form::Option<Interp>>("mask_interpolation", &ElasticTransform::mask_interpolation, Interp::Nearest),
    opt<form::Boolean>("approximate", &ElasticTransform::approximate, false),
    opt<form::Boolean>("same_dxdy", &ElasticTransform::same_dxdy, false),
    opt<form::Option<NoiseDistribution>>("noise_distribution", &ElasticTransform::noise_distribution,
                                         NoiseDistribution::Gaussian),
    opt<form::Option<BorderMode>>("border_mode", &ElasticTransform::border_mode, BorderMode::Constant),
    opt<form::NumOrVec>("fill", &ElasticTransform::fill, d_fill()),
    opt<form::NumOrVec>("fill_mask", &ElasticTransform::fill_mask, d_fill()),
    opt<form::Number>("p", &ElasticTransform::p, 0.5))

}  // namespace kelvo::json

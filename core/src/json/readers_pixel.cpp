// Field tables of the colour, tone, noise, gray, dropout, normalisation and
// blur transforms (ColorJitter through GaussianBlur). Each table lists the
// keys in declaration order, `p` last; it drives the object form, the array
// form and the writer (json/fields.h).
#include "json/fields.h"

namespace kelvo::json {

using namespace kelvo::transforms;

KELVO_JSON_TABLE(ColorJitter,
    opt<form::Pair>("brightness", &ColorJitter::brightness, Range{0.8, 1.2}),
    opt<form::Pair>("contrast", &ColorJitter::contrast, Range{0.8, 1.2}),
    opt<form::Pair>("saturation", &ColorJitter::saturation, Range{0.8, 1.2}),
    opt<form::Pair>("hue", &ColorJitter::hue, Range{-0.5, 0.5}),
    opt<form::Number>("p", &ColorJitter::p, 0.5))

KELVO_JSON_TABLE(RandomBrightnessContrast,
    opt<form::Pair>("brightness_limit", &RandomBrightnessContrast::brightness_limit, Range{-0.2, 0.2}),
    opt<form::Pair>("contrast_limit", &RandomBrightnessContrast::contrast_limit, Range{-0.2, 0.2}),
    opt<form::Boolean>("brightness_by_max", &RandomBrightnessContrast::brightness_by_max, true),
    opt<form::Boolean>("ensure_safe_range", &RandomBrightnessContrast::ensure_safe_range, false),
    opt<form::Number>("p", &RandomBrightnessContrast::p, 0.5))

KELVO_JSON_TABLE(HueSaturationValue,
    opt<form::Pair>("hue_shift_limit", &HueSaturationValue::hue_shift_limit, Range{-20.0, 20.0}),
    opt<form::Pair>("sat_shift_limit", &HueSaturationValue::sat_shift_limit, Range{-30.0, 30.0}),
    opt<form::Pair>("val_shift_limit", &HueSaturationValue::val_shift_limit, Range{-20.0, 20.0}),
    opt<form::Number>("p", &HueSaturationValue::p, 0.5))

KELVO_JSON_TABLE(RandomGamma,
    opt<form::Pair>("gamma_limit", &RandomGamma::gamma_limit, Range{80.0, 120.0}),
    opt<form::Number>("p", &RandomGamma::p, 0.5))

KELVO_JSON_TABLE(CLAHE,
    opt<form::Pair>("clip_limit", &CLAHE::clip_limit, Range{1.0, 4.0}),
    opt<form::IntPair>("tile_grid_size", &CLAHE::tile_grid_size, CountPair{8, 8}),
    opt<form::Number>("p", &CLAHE::p, 0.5))

KELVO_JSON_TABLE(GaussNoise,
    opt<form::Pair>("std_range", &GaussNoise::std_range, Range{0.2, 0.44}),
    opt<form::Pair>("mean_range", &GaussNoise::mean_range, Range{0.0, 0.0}),
    opt<form::Boolean>("per_channel", &GaussNoise::per_channel, true),
    opt<form::Number>("noise_scale_factor", &GaussNoise::noise_scale_factor, 1.0),
    opt<form::Number>("p", &GaussNoise::p, 0.5))

KELVO_JSON_TABLE(ToGray,
    opt<form::Integer>("num_output_channels", &ToGray::num_output_channels, 3),
    opt<form::Option<GrayMethod>>("method", &ToGray::method, GrayMethod::WeightedAverage),
    opt<form::Number>("p", &ToGray::p, 0.5))

// `fill` takes values or a mode text (any text; validation judges the mode);
// `fill_mask` is the one key here that takes null (no mask fill), and a null
// one still counts as given for the duplicate-key test.
KELVO_JSON_TABLE(CoarseDropout,
    opt<form::IntPair>("num_holes_range", &CoarseDropout::num_holes_range, CountRange{1, 2}),
    opt<form::Pair>("hole_height_range", &CoarseDropout::hole_height_range, Range{0.1, 0.2}),
    opt<form::Pair>("hole_width_range", &CoarseDropout::hole_width_range, Range{0.1, 0.2}),
    opt<form::Fill>("fill", &CoarseDropout::fill, DropoutFill::values(d_fill())),
    opt<form::OptNumOrVec>("fill_mask", &CoarseDropout::fill_mask, std::nullopt),
    opt<form::Option<DropoutBboxes>>("bbox_handling", &CoarseDropout::bbox_handling, DropoutBboxes::Shrink),
    opt<form::Option<DropoutKeypoints>>("keypoint_handling", &CoarseDropout::keypoint_handling,
                                        DropoutKeypoints::Auto),
    opt<form::Number>("p", &CoarseDropout::p, 0.5))

// `mean` and `std` take arrays only: a bare number is not widened.
KELVO_JSON_TABLE(Normalize,
    opt<form::NumberList>("mean", &Normalize::mean, std::vector<double>{0.485, 0.456, 0.406}),
    opt<form::NumberList>("std", &Normalize::std, std::vector<double>{0.229, 0.224, 0.225}),
    opt<form::Number>("max_pixel_value", &Normalize::max_pixel_value, 255.0),
    opt<form::Option<NormMode>>("normalization", &Normalize::normalization, NormMode::Standard),
    opt<form::Number>("p", &Normalize::p, 1.0))

KELVO_JSON_TABLE(GaussianBlur,
    opt<form::IntPair>("blur_limit", &GaussianBlur::blur_limit, CountRange{0, 0}),
    opt<form::Pair>("sigma_limit", &GaussianBlur::sigma_limit, Range{0.5, 3.0}),
    opt<form::Number>("p", &GaussianBlur::p, 0.5))

}  // namespace kelvo::json

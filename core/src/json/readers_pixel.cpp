// Field tables of the colour, tone, noise, gray, dropout, normalisation and
// blur transforms (ColorJitter through GaussianBlur). Each table lists the
// keys in declaration order, `p` last; it drives the object form, the array
// form and the writer (json/fields.h).
#include "json/fields.h"

namespace kelvo::json {

using namespace kelvo::transforms;

KELVO_JSON_TABLE(ColorJitter,
    opt<form::Pair>("brightness", &ColorJitter::brightness),
    opt<form::Pair>("contrast", &ColorJitter::contrast),
    opt<form::Pair>("saturation", &ColorJitter::saturation),
    opt<form::Pair>("hue", &ColorJitter::hue),
    opt<form::Number>("p", &ColorJitter::p))

KELVO_JSON_TABLE(RandomBrightnessContrast,
    opt<form::Pair>("brightness_limit", &RandomBrightnessContrast::brightness_limit),
    opt<form::Pair>("contrast_limit", &RandomBrightnessContrast::contrast_limit),
    opt<form::Boolean>("brightness_by_max", &RandomBrightnessContrast::brightness_by_max),
    opt<form::Boolean>("ensure_safe_range", &RandomBrightnessContrast::ensure_safe_range),
    opt<form::Number>("p", &RandomBrightnessContrast::p))

KELVO_JSON_TABLE(HueSaturationValue,
    opt<form::Pair>("hue_shift_limit", &HueSaturationValue::hue_shift_limit),
    opt<form::Pair>("sat_shift_limit", &HueSaturationValue::sat_shift_limit),
    opt<form::Pair>("val_shift_limit", &HueSaturationValue::val_shift_limit),
    opt<form::Number>("p", &HueSaturationValue::p))

KELVO_JSON_TABLE(RandomGamma,
    opt<form::Pair>("gamma_limit", &RandomGamma::gamma_limit),
    opt<form::Number>("p", &RandomGamma::p))

KELVO_JSON_TABLE(CLAHE,
    opt<form::Pair>("clip_limit", &CLAHE::clip_limit),
    opt<form::IntPair>("tile_grid_size", &CLAHE::tile_grid_size),
    opt<form::Number>("p", &CLAHE::p))

KELVO_JSON_TABLE(GaussNoise,
    opt<form::Pair>("std_range", &GaussNoise::std_range),
    opt<form::Pair>("mean_range", &GaussNoise::mean_range),
    opt<form::Boolean>("per_channel", &GaussNoise::per_channel),
    opt<form::Number>("noise_scale_factor", &GaussNoise::noise_scale_factor),
    opt<form::Number>("p", &GaussNoise::p))

KELVO_JSON_TABLE(ToGray,
    opt<form::Integer>("num_output_channels", &ToGray::num_output_channels),
    opt<form::Option<GrayMethod>>("method", &ToGray::method),
    opt<form::Number>("p", &ToGray::p))

// `fill` takes values or a mode text (any text; validation judges the mode);
// `fill_mask` is the one key here that takes null (no mask fill), and a null
// one still counts as given for the duplicate-key test.
KELVO_JSON_TABLE(CoarseDropout,
    opt<form::IntPair>("num_holes_range", &CoarseDropout::num_holes_range),
    opt<form::Pair>("hole_height_range", &CoarseDropout::hole_height_range),
    opt<form::Pair>("hole_width_range", &CoarseDropout::hole_width_range),
    opt<form::Fill>("fill", &CoarseDropout::fill),
    opt<form::OptNumOrVec>("fill_mask", &CoarseDropout::fill_mask),
    opt<form::Option<DropoutBboxes>>("bbox_handling", &CoarseDropout::bbox_handling),
    opt<form::Option<DropoutKeypoints>>("keypoint_handling", &CoarseDropout::keypoint_handling),
    opt<form::Number>("p", &CoarseDropout::p))

// `mean` and `std` take arrays only: a bare number is not widened.
KELVO_JSON_TABLE(Normalize,
    opt<form::NumberList>("mean", &Normalize::mean),
    opt<form::NumberList>("std", &Normalize::std),
    opt<form::Number>("max_pixel_value", &Normalize::max_pixel_value),
    opt<form::Option<NormMode>>("normalization", &Normalize::normalization),
    opt<form::Number>("p", &Normalize::p))

KELVO_JSON_TABLE(GaussianBlur,
    opt<form::IntPair>("blur_limit", &GaussianBlur::blur_limit),
    opt<form::Pair>("sigma_limit", &GaussianBlur::sigma_limit),
    opt<form::Number>("p", &GaussianBlur::p))

}  // namespace kelvo::json

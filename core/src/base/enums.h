// The one-byte option enums of a pipeline description, with their codes and
// the names they are spelled with in JSON. (`BorderMode` lives in border.h.)
//
// Codes are dense from 0 in the order of the names; the names tables below are
// indexed by code and hold each code's first (written) name.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

// Resampling of images and masks.
enum class Interp : uint8_t { Nearest = 0, Linear = 1, Cubic = 2, Area = 3, Lanczos = 4 };

// Gray-conversion method of ToGray.
enum class GrayMethod : uint8_t { WeightedAverage = 0, Desaturation = 1, Average = 2, Max = 3 };

// How a box is boxed again after a rotating map: the bounding box of its four
// mapped corners, or of its mapped inscribed ellipse.
enum class BboxMethod : uint8_t { LargestBox = 0, Ellipse = 1 };

// Where the input image sits inside a padded output.
enum class PadPosition : uint8_t {
    Center = 0,
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 3,
    BottomRight = 4,
    Random = 5,
};

// Statistics Normalize uses.
enum class NormMode : uint8_t {
    Standard = 0,
    Image = 1,
    ImagePerChannel = 2,
    MinMax = 3,
    MinMaxPerChannel = 4,
};

// Distribution of ElasticTransform's raw random field.
enum class NoiseDistribution : uint8_t { Gaussian = 0, Uniform = 1 };

// CoarseDropout's effect on boxes that its holes cover.
enum class DropoutBboxes : uint8_t { Shrink = 0, Visibility = 1, Keep = 2 };

// CoarseDropout's effect on keypoints inside its holes.
enum class DropoutKeypoints : uint8_t { Auto = 0, Remove = 1, Keep = 2 };

// Layout of the caller's box rows.
//   PascalVoc: x_min, y_min, x_max, y_max in pixels
//   Coco:      x_min, y_min, width, height in pixels
//   Yolo:      centre x, centre y, width, height as fractions of W and H
//   Kelvo:     x_min, y_min, x_max, y_max as fractions of W and H
enum class BboxFormat : uint8_t { PascalVoc = 0, Coco = 1, Yolo = 2, Kelvo = 3 };

// Layout of the caller's keypoint rows (a: angle, s: scale).
enum class KeypointFormat : uint8_t { Xy = 0, Yx = 1, Xya = 2, Xys = 3, Xyas = 4, Xysa = 5 };

// JSON names by code (the first name of each code; BorderMode 4 also reads
// "reflect_101", which is never written).
namespace enum_names {
inline constexpr std::array<const char*, 5> kBorderMode{"constant", "replicate", "reflect", "wrap",
                                                        "reflect101"};
inline constexpr std::array<const char*, 5> kInterp{"nearest", "linear", "cubic", "area", "lanczos"};
inline constexpr std::array<const char*, 4> kGrayMethod{"weighted_average", "desaturation", "average",
                                                        "max"};
inline constexpr std::array<const char*, 2> kBboxMethod{"largest_box", "ellipse"};
inline constexpr std::array<const char*, 6> kPadPosition{"center",      "top_left",     "top_right",
                                                         "bottom_left", "bottom_right", "random"};
inline constexpr std::array<const char*, 5> kNormMode{"standard", "image", "image_per_channel", "min_max",
                                                      "min_max_per_channel"};
inline constexpr std::array<const char*, 2> kNoiseDistribution{"gaussian", "uniform"};
inline constexpr std::array<const char*, 3> kDropoutBboxes{"shrink", "visibility", "keep"};
inline constexpr std::array<const char*, 3> kDropoutKeypoints{"auto", "remove", "keep"};
inline constexpr std::array<const char*, 4> kBboxFormat{"pascal_voc", "coco", "yolo", "kelvo"};
inline constexpr std::array<const char*, 6> kKeypointFormat{"xy", "yx", "xya", "xys", "xyas", "xysa"};
}  // namespace enum_names

}  // namespace kelvo

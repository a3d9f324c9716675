// How a warp reads its source: the resampling of images and of masks, the
// border rule for points outside the source, and the per-channel values the
// constant border takes for images and for masks.
//
// The warping transforms carry one and hand it unchanged to the geometric
// operation they build, which reads it per buffer (`interpolation_for`,
// `fill_for`): masks take `mask_interpolation` and `fill_mask`, every other
// buffer `interpolation` and `fill`.
#pragma once

#include <vector>

#include "base/border.h"
#include "base/enums.h"

namespace kelvo {

struct Sampling {
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    // The last value stands for every further channel; an empty list fills 0.
    std::vector<double> fill{0.0};
    std::vector<double> fill_mask{0.0};

    // The resampling and the border values of a mask (`is_mask`) or of any
    // other buffer.
    Interp interpolation_for(bool is_mask) const { return is_mask ? mask_interpolation : interpolation; }
    const std::vector<double>& fill_for(bool is_mask) const { return is_mask ? fill_mask : fill; }

    bool operator==(const Sampling&) const = default;
};

}  // namespace kelvo

// The padding geometry of PadIfNeeded and of the crops that pad first.
#pragma once

#include <cstdint>
#include <vector>

#include "base/border.h"
#include "base/enums.h"
#include "base/rng.h"
#include "geo/geo.h"

namespace kelvo::transforms {

// The padding that brings an h x w image up to at least target_height x
// target_width, placed by `position`; `Random` draws `top` then `left` (two raw
// outputs, also when nothing is added). The fill lists are copied.
Geo::Pad pad_geo(Rng& rng, uint64_t height, uint64_t width, uint64_t target_height, uint64_t target_width,
                 PadPosition position, BorderMode border_mode, const std::vector<double>& fill,
                 const std::vector<double>& fill_mask);

}  // namespace kelvo::transforms

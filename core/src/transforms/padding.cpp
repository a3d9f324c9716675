/*
 * Computes the padding that grows an image to a target size. The shortfall on each axis is split
 * into a leading and a trailing amount according to the placement, and the border mode and both
 * fill lists are stored in the returned pad. Only the Random placement draws from the generator;
 * every other placement is fixed.
 */
#include "transforms/padding.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kelvo::transforms {

namespace {
// A draw bound as the generator's signed argument (amounts are far below 2^63).
int64_t draw_bound(uint64_t v) {
    return static_cast<int64_t>(std::min<uint64_t>(v, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}
}  // namespace

Geo::Pad pad_geo(Rng& rng, uint64_t height, uint64_t width, uint64_t target_height, uint64_t target_width,
                 PadPosition position, BorderMode border_mode, const std::vector<double>& fill,
                 const std::vector<double>& fill_mask) {
    // A target at or below the current side gives 0, so a pad never shrinks the image; e.g. height
    // 100 with target 130 gives dh = 30.
    const uint64_t dh = target_height > height ? target_height - height : 0;
    const uint64_t dw = target_width > width ? target_width - width : 0;
    uint64_t top = 0, left = 0;
    switch (position) {
        case PadPosition::Center:
            // Integer halving rounds the leading amount down, so the extra pixel of an odd
            // shortfall goes to the bottom or right.
            top = dh / 2;
            left = dw / 2;
            break;
        case PadPosition::TopLeft: break;
        case PadPosition::TopRight: left = dw; break;
        case PadPosition::BottomLeft: top = dh; break;
        case PadPosition::BottomRight:
            top = dh;
            left = dw;
            break;
        case PadPosition::Random:
            // Two raw outputs, rows first, also when an amount is 0.
            top = static_cast<uint64_t>(rng.int_inclusive(0, draw_bound(dh)));
            left = static_cast<uint64_t>(rng.int_inclusive(0, draw_bound(dw)));
            break;
    }
    Geo::Pad pad;
    pad.fill = fill;
    pad.fill_mask = fill_mask;
    pad.top = top;
    // The trailing side takes whatever the leading side left, so top + bottom always equals dh;
    // e.g. Center with dh = 31 gives top 15 and bottom 16.
    pad.bottom = dh - top;
    pad.left = left;
    pad.right = dw - left;
    pad.border_mode = border_mode;
    return pad;
}

}  // namespace kelvo::transforms

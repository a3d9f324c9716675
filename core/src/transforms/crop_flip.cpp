// The flips, quarter turns, crops and padding: each draws its parameters,
// records them, and hands one geometric operation to the dispatch, which
// moves every buffer, box and keypoint of the sample together.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "transforms/apply.h"
#include "geo/geo.h"
#include "transforms/padding.h"
#include "sample/value.h"

namespace kelvo::transforms {

namespace {

json::Value no_params() { return json::Value(json::Object{}); }

json::Value crop_record(uint64_t x0, uint64_t y0, uint64_t w, uint64_t h) {
    return json::Value(json::Object{{"x_min", json::Value(x0)},
                                    {"y_min", json::Value(y0)},
                                    {"x_max", json::Value(x0 + w)},
                                    {"y_max", json::Value(y0 + h)}});
}

// A draw bound for Rng::int_inclusive (sizes stay far below 2^63).
int64_t bound(uint64_t v) {
    return static_cast<int64_t>(std::min<uint64_t>(v, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}

// RandomCrop and CenterCrop: pad first when asked and needed, then check the
// crop fits, then take the offsets (`random` draws rows first) and copy.
template <class Crop>
Status apply_crop(const Crop& t, const char* name, bool random, Sample& s, Rng& rng) {
    uint64_t H = s.image.h(), W = s.image.w();
    if (t.pad_if_needed && (t.height > H || t.width > W)) {
        Geo::Pad pad = pad_geo(rng, H, W, t.height, t.width, t.pad_position, t.border_mode, t.fill, t.fill_mask);
        KEL_TRY(geo::apply_geo(s, Geo{std::move(pad)}));
        H = s.image.h();
        W = s.image.w();
    }
    if (H < t.height || W < t.width)
        return error::input(std::string(name) + ": crop size " + std::to_string(t.height) + "x" +
                            std::to_string(t.width) + " is larger than the " + std::to_string(H) + "x" +
                            std::to_string(W) + " image");
    uint64_t y0 = 0, x0 = 0;
    if (random) {
        y0 = static_cast<uint64_t>(rng.int_inclusive(0, bound(H - t.height)));
        x0 = static_cast<uint64_t>(rng.int_inclusive(0, bound(W - t.width)));
    } else {
        y0 = (H - t.height) / 2;
        x0 = (W - t.width) / 2;
    }
    s.record(name, [&] { return crop_record(x0, y0, t.width, t.height); });
    Geo::CropResize c;
    c.x0 = x0;
    c.y0 = y0;
    c.x1 = x0 + t.width;
    c.y1 = y0 + t.height;
    c.out_h = t.height;
    c.out_w = t.width;
    c.interpolation = Interp::Linear;
    c.mask_interpolation = Interp::Nearest;
    return geo::apply_geo(s, Geo{c});
}

// max(min, size) rounded up to a multiple of the divisor when one is given
// (saturating; validation keeps divisors non-zero and sizes small).
uint64_t pad_target(uint64_t min, uint64_t size, const std::optional<uint64_t>& divisor) {
    uint64_t t = std::max(min, size);
    if (divisor && *divisor != 0 && t % *divisor != 0) {
        const uint64_t up = *divisor - t % *divisor;
        t = t > std::numeric_limits<uint64_t>::max() - up ? std::numeric_limits<uint64_t>::max() : t + up;
    }
    return t;
}

}  // namespace

Status apply(const HorizontalFlip&, Sample& s, Rng&) {
    s.record("HorizontalFlip", no_params);
    return geo::apply_geo(s, Geo{Geo::Hflip{}});
}

Status apply(const VerticalFlip&, Sample& s, Rng&) {
    s.record("VerticalFlip", no_params);
    return geo::apply_geo(s, Geo{Geo::Vflip{}});
}

Status apply(const Transpose&, Sample& s, Rng&) {
    s.record("Transpose", no_params);
    return geo::apply_geo(s, Geo{Geo::Transpose{}});
}

Status apply(const RandomRotate90&, Sample& s, Rng& rng) {
    // The top two bits of one raw output: 0 to 3 quarter turns.
    const uint8_t factor = static_cast<uint8_t>(rng.next_u64() >> 62);
    s.record("RandomRotate90", [&] { return json::Object{{"factor", json::Value(static_cast<uint64_t>(factor))}}; });
    if (factor == 0) return {};
    return geo::apply_geo(s, Geo{Geo::Rot90{factor}});
}

Status apply(const RandomCrop& t, Sample& s, Rng& rng) {
    return apply_crop(t, "RandomCrop", true, s, rng);
}

Status apply(const CenterCrop& t, Sample& s, Rng& rng) {
    return apply_crop(t, "CenterCrop", false, s, rng);
}

Status apply(const PadIfNeeded& t, Sample& s, Rng& rng) {
    const uint64_t H = s.image.h(), W = s.image.w();
    Geo::Pad pad = pad_geo(rng, H, W, pad_target(t.min_height, H, t.pad_height_divisor),
                           pad_target(t.min_width, W, t.pad_width_divisor), t.position, t.border_mode, t.fill,
                           t.fill_mask);
    s.record("PadIfNeeded", [&] {
        return json::Object{{"top", json::Value(pad.top)},
                            {"bottom", json::Value(pad.bottom)},
                            {"left", json::Value(pad.left)},
                            {"right", json::Value(pad.right)}};
    });
    if (pad.top == 0 && pad.bottom == 0 && pad.left == 0 && pad.right == 0) return {};
    return geo::apply_geo(s, Geo{std::move(pad)});
}

}  // namespace kelvo::transforms

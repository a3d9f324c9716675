// The resizing transforms: RandomResizedCrop, Resize, LongestMaxSize and
// SmallestMaxSize. Each draws its parameters, appends its record and hands one
// crop-and-resize operation to the geometric dispatch, which moves the image,
// extra images, masks, boxes and keypoints together.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "transforms/apply.h"
#include "math/crmath.h"
#include "base/error.h"
#include "geo/geo.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/tree.h"

namespace kelvo::transforms {

namespace {

json::Value crop_record(uint64_t x0, uint64_t y0, uint64_t w, uint64_t h) {
    json::Object o;
    o["x_max"] = json::Value(x0 + w);
    o["x_min"] = json::Value(x0);
    o["y_max"] = json::Value(y0 + h);
    o["y_min"] = json::Value(y0);
    return json::Value(std::move(o));
}

json::Value size_record(uint64_t h, uint64_t w) {
    json::Object o;
    o["height"] = json::Value(h);
    o["width"] = json::Value(w);
    return json::Value(std::move(o));
}

Status resize_whole(Sample& s, uint64_t out_h, uint64_t out_w, Interp interp, Interp mask_interp) {
    Geo g{Geo::CropResize{0, 0, s.image.w(), s.image.h(), out_h, out_w, interp, mask_interp}};
    return geo::apply_geo(s, g);
}

// A rounded float size as a count (NaN and negatives 0, saturating above).
uint64_t count_of(double v) { return size_from_f64(v); }

// LongestMaxSize / SmallestMaxSize: the target side from the list (one raw
// output when the list has more than one entry), the scale target / m, and
// each side rounded half to even, at least 1.
Status max_size_resize(const char* name, const std::vector<uint64_t>& max_size, bool longest, Interp interp,
                       Interp mask_interp, Sample& s, Rng& rng) {
    const uint64_t H = s.image.h(), W = s.image.w();
    if (max_size.empty()) return error::param(std::string(name) + ": max_size must not be empty");
    uint64_t target = max_size[0];
    if (max_size.size() > 1) target = max_size[mul_hi64(rng.next_u64(), max_size.size())];
    const uint64_t m = longest ? std::max(H, W) : std::min(H, W);
    const double scale = static_cast<double>(target) / static_cast<double>(m);
    const uint64_t new_h = std::max<uint64_t>(1, count_of(round_half_even(static_cast<double>(H) * scale)));
    const uint64_t new_w = std::max<uint64_t>(1, count_of(round_half_even(static_cast<double>(W) * scale)));
    s.record(name, [&] { return size_record(new_h, new_w); });
    return resize_whole(s, new_h, new_w, interp, mask_interp);
}

}  // namespace

Status apply(const RandomResizedCrop& t, Sample& s, Rng& rng) {
    const uint64_t H = s.image.h(), W = s.image.w();
    const double area = static_cast<double>(H) * static_cast<double>(W);
    const double lo_r = cr::log(t.ratio.lo), hi_r = cr::log(t.ratio.hi);
    uint64_t x0 = 0, y0 = 0, w = 0, h = 0;
    bool found = false;
    for (int attempt = 0; attempt < 10 && !found; ++attempt) {
        const double sc = rng.uniform(t.scale.lo, t.scale.hi);
        const double lr = rng.uniform(lo_r, hi_r);
        const double target = sc * area;
        const double r = cr::exp(lr);
        w = count_of(round_half_away(std::sqrt(target * r)));
        h = count_of(round_half_away(std::sqrt(target / r)));
        if (w >= 1 && w <= W && h >= 1 && h <= H) {
            y0 = static_cast<uint64_t>(rng.int_inclusive(0, static_cast<int64_t>(H - h)));
            x0 = static_cast<uint64_t>(rng.int_inclusive(0, static_cast<int64_t>(W - w)));
            found = true;
        }
    }
    if (!found) {
        // Centred crop of the whole image, brought within the ratio range; no draws.
        const double q = static_cast<double>(W) / static_cast<double>(H);
        if (q < t.ratio.lo) {
            w = W;
            h = std::clamp<uint64_t>(count_of(round_half_away(static_cast<double>(W) / t.ratio.lo)), 1, H);
        } else if (q > t.ratio.hi) {
            h = H;
            w = std::clamp<uint64_t>(count_of(round_half_away(static_cast<double>(H) * t.ratio.hi)), 1, W);
        } else {
            w = W;
            h = H;
        }
        y0 = (H - h) / 2;
        x0 = (W - w) / 2;
    }
    s.record("RandomResizedCrop", [&] { return crop_record(x0, y0, w, h); });
    Geo g{Geo::CropResize{x0, y0, x0 + w, y0 + h, t.height, t.width, t.interpolation, t.mask_interpolation}};
    return geo::apply_geo(s, g);
}

Status apply(const Resize& t, Sample& s, Rng& rng) {
    (void)rng;
    s.record("Resize", [&] { return size_record(t.height, t.width); });
    return resize_whole(s, t.height, t.width, t.interpolation, t.mask_interpolation);
}

Status apply(const LongestMaxSize& t, Sample& s, Rng& rng) {
    return max_size_resize("LongestMaxSize", t.max_size, true, t.interpolation, t.mask_interpolation, s, rng);
}

Status apply(const SmallestMaxSize& t, Sample& s, Rng& rng) {
    return max_size_resize("SmallestMaxSize", t.max_size, false, t.interpolation, t.mask_interpolation, s, rng);
}

}  // namespace kelvo::transforms

// Normalize and CoarseDropout: the calls into the normalisation kernels, the
// holes and their fill, and the boxes and keypoints under the holes.
#include "transforms/pixel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "transforms/apply.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "ops/normalize.h"
#include "sample/sample.h"

namespace kelvo::transforms {

// ---- CoarseDropout ----------------------------------------------------------------------

namespace {

// One side of a hole: in pixels, drawn as an integer between the truncated
// bounds (the upper one limited to the image side); as a fraction, the side
// times a uniform draw, truncated.
uint64_t draw_side(const Range& r, bool pixel_mode, uint64_t side, Rng& rng) {
    // Pixel mode, e.g. a range of 10.7 to 50 on a 32-pixel side, draws an integer from 10 to 32.
    if (pixel_mode) {
        const int64_t a = sat_cast<int64_t>(r.lo);
        const int64_t b = sat_cast<int64_t>(std::min(r.hi, static_cast<double>(side)));
        const int64_t v = rng.int_inclusive(a, b);
        // A negative draw becomes a side of 0.
        return v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    // Fraction mode, e.g. a 200-pixel side with a draw of 0.25, gives 50.
    return size_from_f64(static_cast<double>(side) * rng.uniform(r.lo, r.hi));
}

// Writes the holes into one buffer of any element type, in place. `fill` is
// the values or the mode "random" / "random_uniform" (validation refuses
// other texts).
void fill_buffer(Buf& buf, const std::vector<Hole>& holes, const DropoutFill& fill, Rng& rng) {
    using ops::dropout::FillMode;
    const std::string* text = fill.as_mode();
    // No mode text means explicit values; any text other than "random" is taken as RandomUniform.
    const FillMode mode = !text ? FillMode::Values : *text == "random" ? FillMode::Random : FillMode::RandomUniform;
    const std::vector<double> no_values;
    // The random modes pass an empty value list.
    const std::vector<double>& values = text ? no_values : *fill.as_values();
    buf.visit([&]<class T>(Array<T>& a) { ops::dropout::fill_holes(a, holes, mode, values, rng); });
}

}  // namespace

// Draws the hole count, then for each hole its height, width, top and left, in that order. This
// order fixes which generator outputs land where, so reordering it changes every hole for a given
// seed.
std::vector<Hole> sample_holes(const CoarseDropout& t, uint64_t h, uint64_t w, Rng& rng) {
    const int64_t n = rng.int_inclusive(static_cast<int64_t>(t.num_holes_range.lo),
                                        static_cast<int64_t>(t.num_holes_range.hi));
    // Only the height range picks the mode; widths are read in the same mode.
    const bool pixel_mode = t.hole_height_range.hi >= 1.0;
    std::vector<Hole> holes;
    holes.reserve(n > 0 ? static_cast<size_t>(n) : 0);
    for (int64_t i = 0; i < n; ++i) {
        // Clamping to the side keeps h - hh non-negative, so the offset draw below always has a
        // valid upper bound.
        const uint64_t hh = std::min(draw_side(t.hole_height_range, pixel_mode, h, rng), h);
        const uint64_t ww = std::min(draw_side(t.hole_width_range, pixel_mode, w, rng), w);
        const auto y1 = static_cast<uint64_t>(rng.int_inclusive(0, static_cast<int64_t>(h - hh)));
        const auto x1 = static_cast<uint64_t>(rng.int_inclusive(0, static_cast<int64_t>(w - ww)));
        // Holes are half-open: x2 and y2 lie just past the last covered pixel.
        holes.push_back(Hole{x1, y1, x1 + ww, y1 + hh});
    }
    return holes;
}

// Marks every hole pixel in an h x w map. For each box it counts the uncovered pixels of its
// footprint and scales visibility by that share. Fully covered boxes are dropped.
void dropout_boxes(std::vector<BBox>& boxes, const std::vector<Hole>& holes, uint64_t h, uint64_t w, bool shrink) {
    std::vector<uint8_t> covered(h * w, 0);
    for (const Hole& hole : holes)
        for (uint64_t y = hole.y1; y < hole.y2; ++y)
            std::fill(covered.begin() + static_cast<ptrdiff_t>(y * w + hole.x1),
                      covered.begin() + static_cast<ptrdiff_t>(y * w + hole.x2), uint8_t{1});
    // Rounds outward and clamps to the image; e.g. x from 2.3 to 5.6 covers pixel columns 2 to 5
    // (X0 = 2, X1 = 6).
    const auto px = [](double v, uint64_t limit) { return std::min(sat_cast<uint64_t>(v), limit); };
    std::vector<BBox> kept;
    kept.reserve(boxes.size());
    for (BBox b : boxes) {
        const uint64_t X0 = px(std::floor(b.x_min), w), Y0 = px(std::floor(b.y_min), h);
        const uint64_t X1 = px(std::ceil(b.x_max), w), Y1 = px(std::ceil(b.y_max), h);
        const uint64_t area = (X1 > X0 ? X1 - X0 : 0) * (Y1 > Y0 ? Y1 - Y0 : 0);
        // A box with no whole-pixel footprint cannot be measured, so it is kept unchanged.
        if (area == 0) {
            kept.push_back(b);
            continue;
        }
        uint64_t uncovered = 0;
        uint64_t cx0 = UINT64_MAX, cy0 = UINT64_MAX, cx1 = 0, cy1 = 0;
        for (uint64_t y = Y0; y < Y1; ++y)
            for (uint64_t x = X0; x < X1; ++x) {
                if (covered[y * w + x]) continue;
                ++uncovered;
                cx0 = std::min(cx0, x);
                cx1 = std::max(cx1, x);
                cy0 = std::min(cy0, y);
                cy1 = std::max(cy1, y);
            }
        // Every pixel under a hole: the box is removed.
        if (uncovered == 0) continue;
        // e.g. 12 of 16 pixels uncovered multiplies the prior visibility by 0.75.
        b.visibility = (static_cast<double>(uncovered) / static_cast<double>(area)) * b.visibility;
        // Shrinks to the bounding rectangle of the uncovered pixels, only ever tightening the
        // original edges.
        if (shrink) {
            b.x_min = std::max(b.x_min, static_cast<double>(cx0));
            b.y_min = std::max(b.y_min, static_cast<double>(cy0));
            b.x_max = std::min(b.x_max, static_cast<double>(cx1 + 1));
            b.y_max = std::min(b.y_max, static_cast<double>(cy1 + 1));
        }
        kept.push_back(b);
    }
    boxes = std::move(kept);
}

// A keypoint is removed if it lies in any hole, using the same half-open test as the pixel fill.
void dropout_keypoints(std::vector<Keypoint>& keypoints, const std::vector<Hole>& holes) {
    std::erase_if(keypoints, [&](const Keypoint& k) {
        for (const Hole& h : holes)
            if (static_cast<double>(h.x1) <= k.x && k.x < static_cast<double>(h.x2) &&
                static_cast<double>(h.y1) <= k.y && k.y < static_cast<double>(h.y2))
                return true;
        return false;
    });
}

// ---- the two transforms -------------------------------------------------------------

Status apply(const Normalize& t, Sample& s, Rng& rng) {
    s.record("Normalize", [] { return json::Object{}; });
    return s.for_each_image([&](Buf& b) -> Status {
        // Standard mode can fail, and KEL_ASSIGN passes its error out of the callback. The
        // per-image modes return their array directly.
        if (t.normalization == NormMode::Standard) {
            KEL_ASSIGN(Array<float> out, std::as_const(b).visit([&]<class T>(const Array<T>& a) {
                return ops::normalize::normalize(a, t.mean, t.std, t.max_pixel_value);
            }));
            b = Buf(std::move(out));
        } else {
            b = Buf(std::as_const(b).visit(
                [&]<class T>(const Array<T>& a) { return ops::normalize::normalize_per_image(a, t.normalization); }));
        }
        return {};
    });
}

Status apply(const CoarseDropout& t, Sample& s, Rng& rng) {
    const uint64_t H = s.image.h(), W = s.image.w();
    // The holes are sized against the main image and reused for every image, mask, box and
    // keypoint.
    const std::vector<Hole> holes = sample_holes(t, H, W, rng);
    // Drawn before the empty-hole return, so the main stream advances the same way whether or not
    // any hole was drawn.
    const uint64_t fill_seed = rng.next_u64();
    s.record("CoarseDropout", [&] {
        json::Array list;
        list.reserve(holes.size());
        for (const Hole& h : holes) list.emplace_back(json::Array{h.x1, h.y1, h.x2, h.y2});
        return json::Object{{"holes", json::Value(std::move(list))}};
    });
    // The record above is written even when there are no holes.
    if (holes.empty()) return {};

    // Every image starts the same fill stream.
    KEL_TRY(s.for_each_image([&](Buf& b) -> Status {
        // Reseeding per image gives every image the same random fill.
        Rng fill_rng = Rng::seed_from_u64(fill_seed);
        fill_buffer(b, holes, t.fill, fill_rng);
        return {};
    }));
    if (t.fill_mask) {
        // One stream shared by the masks in turn (constant fills draw nothing).
        Rng mask_rng = Rng::seed_from_u64(fill_seed);
        const DropoutFill mask_fill = DropoutFill::values(*t.fill_mask);
        for (Buf& m : s.masks) fill_buffer(m, holes, mask_fill, mask_rng);
    }
    // Keep leaves the boxes as they are; any other handling drops fully covered boxes and lowers
    // visibility.
    if (!s.bboxes.empty() && t.bbox_handling != DropoutBboxes::Keep)
        dropout_boxes(s.bboxes, holes, H, W, t.bbox_handling == DropoutBboxes::Shrink);
    const bool drop_keypoints = t.keypoint_handling == DropoutKeypoints::Remove ||
                                (t.keypoint_handling == DropoutKeypoints::Auto && s.drop_outside);
    if (drop_keypoints) dropout_keypoints(s.keypoints, holes);
    return {};
}

}  // namespace kelvo::transforms

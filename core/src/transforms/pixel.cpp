// Normalize and CoarseDropout: the two transforms whose pixel work the engine
// does itself (the standard normalisation goes to the kernel in ops/normalize).
#include "transforms/pixel.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <type_traits>

#include "transforms/apply.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "ops/normalize.h"
#include "sample/sample.h"

namespace kelvo::transforms {

// ---- Normalize: per-image statistics ---------------------------------------------

namespace {

constexpr double kNormEps = 0.0001;
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// Every element as single precision: u8 and u16 exactly, i32 rounded to the
// nearest float, f32 copied.
PixelVec<float> values_as_f32(const Buf& buf) {
    return buf.visit([]<class T>(const Array<T>& a) {
        const std::span<const T> in = buffer::as_std_slice(a);
        PixelVec<float> out = PixelVec<float>::uninit(in.size());
        for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]);
        return out;
    });
}

// The values of one group: every `stride`-th value from `first` (one channel
// of every pixel when grouping per channel, else every value).
struct Group {
    size_t first;
    size_t stride;
};

template <class F>
void for_group(const PixelVec<float>& v, Group g, F&& f) {
    for (size_t i = g.first; i < v.size(); i += g.stride) f(i);
}

}  // namespace

Array<float> normalize_per_image(const Buf& buf, NormMode mode) {
    const size_t H = buf.h(), W = buf.w(), C = buf.c();
    PixelVec<float> v = values_as_f32(buf);
    const bool by_channel = (mode == NormMode::ImagePerChannel || mode == NormMode::MinMaxPerChannel) && C > 1;
    // image_per_channel divides by the bare deviation for buffers other than u8.
    const double eps = (mode == NormMode::ImagePerChannel && buf.tag() != DType::U8) ? 0.0 : kNormEps;
    const size_t groups = by_channel ? C : 1;
    const size_t per_group = by_channel ? C : 1;  // stride between a group's values
    const size_t group_len = by_channel ? H * W : H * W * C;
    const double N = static_cast<double>(std::max<size_t>(1, group_len));

    for (size_t gi = 0; gi < groups; ++gi) {
        const Group g{gi, per_group};
        if (mode == NormMode::Image || mode == NormMode::ImagePerChannel) {
            double sum = 0;
            for_group(v, g, [&](size_t i) { sum += static_cast<double>(v[i]); });
            const double mean = sum / N;
            double sq = 0;
            for_group(v, g, [&](size_t i) {
                const double d = static_cast<double>(v[i]) - mean;
                sq += d * d;
            });
            const double d = std::sqrt(sq / N) + eps;
            if (d == 0) {
                // A constant group without epsilon: its values all equal the
                // mean, so they normalise to 0 rather than 0/0.
                for_group(v, g, [&](size_t i) { v[i] = 0.0f; });
                continue;
            }
            for_group(v, g, [&](size_t i) {
                v[i] = to_f32(clamp_keep_nan((static_cast<double>(v[i]) - mean) / d, -20.0, 20.0));
            });
        } else {
            double lo = INFINITY, hi = -INFINITY;
            for_group(v, g, [&](size_t i) {
                const double x = v[i];
                if (x != x) return;
                if (x < lo) lo = x;
                if (x > hi) hi = x;
            });
            if (by_channel) {
                const double d = (hi - lo) + kNormEps;
                for_group(v, g, [&](size_t i) {
                    v[i] = to_f32(clamp_keep_nan((static_cast<double>(v[i]) - lo) / d, -20.0, 20.0));
                });
            } else {
                const double d = max_num(hi - lo, kSmallestNormal);
                for_group(v, g, [&](size_t i) { v[i] = to_f32((static_cast<double>(v[i]) - lo) / d); });
            }
        }
    }
    return buffer::from_vec<float>(H, W, C, std::move(v));
}

// ---- CoarseDropout ----------------------------------------------------------------------

namespace {

// One side of a hole: in pixels, drawn as an integer between the truncated
// bounds (the upper one limited to the image side); as a fraction, the side
// times a uniform draw, truncated.
uint64_t draw_side(const Range& r, bool pixel_mode, uint64_t side, Rng& rng) {
    if (pixel_mode) {
        const int64_t a = sat_cast<int64_t>(r.lo);
        const int64_t b = sat_cast<int64_t>(std::min(r.hi, static_cast<double>(side)));
        const int64_t v = rng.int_inclusive(a, b);
        return v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    return size_from_f64(static_cast<double>(side) * rng.uniform(r.lo, r.hi));
}

// Fill values: channel k takes entry k, a channel beyond the list the last
// entry, an empty list 0; each converted to the element type.
template <class T>
std::vector<T> fill_vector(const std::vector<double>& vals, size_t C) {
    std::vector<T> out(C);
    for (size_t k = 0; k < C; ++k) {
        const double v = vals.empty() ? 0.0 : vals[std::min(k, vals.size() - 1)];
        out[k] = convert_to<T>(v);
    }
    return out;
}

template <class T>
T random_value(Rng& rng) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(rng.uniform(0.0, 1.0));
    } else {
        // Images are u8 or f32; the integer rule serves every integer type.
        return static_cast<T>(rng.int_inclusive(0, 255));
    }
}

template <class T>
void fill_holes_t(Array<T>& a, const std::vector<Hole>& holes, const DropoutFill& fill, Rng& caller_rng) {
    // A local copy of the generator stays in registers: stores through a byte
    // pointer could otherwise alias its state and force a reload per element.
    Rng rng = caller_rng;
    const std::span<T> px = buffer::as_std_slice_mut(a);
    const size_t W = a.w, C = a.c;
    const std::string* mode = fill.as_mode();
    const bool random = mode && *mode == "random";
    std::vector<T> constant;
    if (!mode) constant = fill_vector<T>(*fill.as_values(), C);
    for (const Hole& h : holes) {
        if (random) {
            // One draw per element, in memory order.
            for (uint64_t y = h.y1; y < h.y2; ++y)
                for (uint64_t x = h.x1; x < h.x2; ++x) {
                    T* p = px.data() + (y * W + x) * C;
                    for (size_t c = 0; c < C; ++c) p[c] = random_value<T>(rng);
                }
            continue;
        }
        if (mode) {
            // "random_uniform": one colour per hole, drawn also for an empty hole.
            constant.resize(C);
            for (size_t c = 0; c < C; ++c) constant[c] = random_value<T>(rng);
        }
        if (h.x1 >= h.x2 || h.y1 >= h.y2) continue;
        // One prepared row of the hole, copied into each of its rows.
        std::vector<T> row((h.x2 - h.x1) * C);
        for (size_t x = 0; x < h.x2 - h.x1; ++x) std::copy(constant.begin(), constant.end(), row.begin() + x * C);
        for (uint64_t y = h.y1; y < h.y2; ++y) std::copy(row.begin(), row.end(), px.data() + (y * W + h.x1) * C);
    }
    caller_rng = rng;
}

}  // namespace

std::vector<Hole> sample_holes(const CoarseDropout& t, uint64_t h, uint64_t w, Rng& rng) {
    const int64_t n = rng.int_inclusive(static_cast<int64_t>(t.num_holes_range.lo),
                                        static_cast<int64_t>(t.num_holes_range.hi));
    const bool pixel_mode = t.hole_height_range.hi >= 1.0;
    std::vector<Hole> holes;
    holes.reserve(n > 0 ? static_cast<size_t>(n) : 0);
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t hh = std::min(draw_side(t.hole_height_range, pixel_mode, h, rng), h);
        const uint64_t ww = std::min(draw_side(t.hole_width_range, pixel_mode, w, rng), w);
        const auto y1 = static_cast<uint64_t>(rng.int_inclusive(0, static_cast<int64_t>(h - hh)));
        const auto x1 = static_cast<uint64_t>(rng.int_inclusive(0, static_cast<int64_t>(w - ww)));
        holes.push_back(Hole{x1, y1, x1 + ww, y1 + hh});
    }
    return holes;
}

void fill_holes(Buf& buf, const std::vector<Hole>& holes, const DropoutFill& fill, Rng& rng) {
    buf.visit([&]<class T>(Array<T>& a) { fill_holes_t(a, holes, fill, rng); });
}

void dropout_boxes(std::vector<BBox>& boxes, const std::vector<Hole>& holes, uint64_t h, uint64_t w, bool shrink) {
    std::vector<uint8_t> covered(h * w, 0);
    for (const Hole& hole : holes)
        for (uint64_t y = hole.y1; y < hole.y2; ++y)
            std::fill(covered.begin() + static_cast<ptrdiff_t>(y * w + hole.x1),
                      covered.begin() + static_cast<ptrdiff_t>(y * w + hole.x2), uint8_t{1});
    const auto px = [](double v, uint64_t limit) { return std::min(sat_cast<uint64_t>(v), limit); };
    std::vector<BBox> kept;
    kept.reserve(boxes.size());
    for (BBox b : boxes) {
        const uint64_t X0 = px(std::floor(b.x_min), w), Y0 = px(std::floor(b.y_min), h);
        const uint64_t X1 = px(std::ceil(b.x_max), w), Y1 = px(std::ceil(b.y_max), h);
        const uint64_t area = (X1 > X0 ? X1 - X0 : 0) * (Y1 > Y0 ? Y1 - Y0 : 0);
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
        if (uncovered == 0) continue;
        b.visibility = (static_cast<double>(uncovered) / static_cast<double>(area)) * b.visibility;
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
        if (t.normalization == NormMode::Standard) {
            KEL_ASSIGN(Array<float> out, ops::normalize::normalize(b, t.mean, t.std, t.max_pixel_value));
            b = Buf(std::move(out));
        } else {
            b = Buf(normalize_per_image(b, t.normalization));
        }
        return {};
    });
}

Status apply(const CoarseDropout& t, Sample& s, Rng& rng) {
    const uint64_t H = s.image.h(), W = s.image.w();
    const std::vector<Hole> holes = sample_holes(t, H, W, rng);
    const uint64_t fill_seed = rng.next_u64();
    s.record("CoarseDropout", [&] {
        json::Array list;
        list.reserve(holes.size());
        for (const Hole& h : holes) list.emplace_back(json::Array{h.x1, h.y1, h.x2, h.y2});
        return json::Object{{"holes", json::Value(std::move(list))}};
    });
    if (holes.empty()) return {};

    // Every image starts the same fill stream.
    KEL_TRY(s.for_each_image([&](Buf& b) -> Status {
        Rng fill_rng = Rng::seed_from_u64(fill_seed);
        fill_holes(b, holes, t.fill, fill_rng);
        return {};
    }));
    if (t.fill_mask) {
        // One stream shared by the masks in turn (constant fills draw nothing).
        Rng mask_rng = Rng::seed_from_u64(fill_seed);
        const DropoutFill mask_fill = DropoutFill::values(*t.fill_mask);
        for (Buf& m : s.masks) fill_holes(m, holes, mask_fill, mask_rng);
    }
    if (!s.bboxes.empty() && t.bbox_handling != DropoutBboxes::Keep)
        dropout_boxes(s.bboxes, holes, H, W, t.bbox_handling == DropoutBboxes::Shrink);
    const bool drop_keypoints = t.keypoint_handling == DropoutKeypoints::Remove ||
                                (t.keypoint_handling == DropoutKeypoints::Auto && s.drop_outside);
    if (drop_keypoints) dropout_keypoints(s.keypoints, holes);
    return {};
}

}  // namespace kelvo::transforms

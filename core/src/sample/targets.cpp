// Boxes and keypoints in and out of their working forms: validation of the box
// settings, conversion from and to the caller's formats, and the final filter.
#include "sample/targets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/numeric.h"

namespace kelvo::targets {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

std::string count(uint64_t v) { return std::to_string(v); }
// Prints only the first n columns, so keypoint messages pass the format's column count and the
// unused zero columns of a row are not shown.
std::string row_text(const Row& r, size_t n = 4) { return fmt::list(r.data(), n); }

// Where a keypoint format keeps x, y, the angle and the scale (-1: absent).
struct KeypointLayout {
    // Column indices into a Row; a value of -1 makes keypoints_in use angle 0 and scale 1 instead
    // of reading a column.
    int x, y, angle, scale;
    size_t columns;
};

// Xysa keeps the scale before the angle, so its angle sits in column 3 and its scale in column 2,
// unlike Xyas.
KeypointLayout layout_of(KeypointFormat f) {
    switch (f) {
        case KeypointFormat::Xy: return {0, 1, -1, -1, 2};
        case KeypointFormat::Yx: return {1, 0, -1, -1, 2};
        case KeypointFormat::Xya: return {0, 1, 2, -1, 3};
        case KeypointFormat::Xys: return {0, 1, -1, 2, 3};
        case KeypointFormat::Xyas: return {0, 1, 2, 3, 4};
        case KeypointFormat::Xysa: return {0, 1, 3, 2, 4};
    }
    stop("kelvo: unknown keypoint format");
}

// Raise to lo first, then lower to hi (the edges are finite here).
double clamp_edge(double v, double hi) {
    // A NaN fails both comparisons and comes back unchanged, so boxes_in rejects NaN edges before
    // it calls this; infinite edges become 0 or hi.
    if (v < 0.0) v = 0.0;
    if (v > hi) v = hi;
    return v;
}

}  // namespace

const char* bbox_format_message_name(BboxFormat f) {
    switch (f) {
        case BboxFormat::PascalVoc: return "PascalVoc";
        case BboxFormat::Coco: return "Coco";
        case BboxFormat::Yolo: return "Yolo";
        case BboxFormat::Kelvo: return "Kelvo";
    }
    stop("kelvo: unknown box format");
}

size_t keypoint_columns(KeypointFormat f) { return layout_of(f).columns; }

Status validate_bbox_params(const BboxParams& params) {
    // The check is written as a negated range so that a NaN, which fails every comparison, is
    // refused too.
    if (!(params.min_visibility >= 0.0 && params.min_visibility <= 1.0))
        return error::param("BboxParams.min_visibility must be in [0, 1]");
    for (double v : {params.min_area, params.min_width, params.min_height})
        if (!(std::isfinite(v) && v >= 0.0))
            return error::param("BboxParams.min_area/min_width/min_height must be finite and >= 0");
    // An absent ratio means no limit; a ratio of zero, a negative one or a non-finite one is
    // refused.
    if (params.max_accept_ratio) {
        const double r = *params.max_accept_ratio;
        if (!(std::isfinite(r) && r > 0.0))
            return error::param(
                "BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got " + fmt::plain(r));
    }
    return {};
}

Result<std::vector<BBox>> boxes_in(const std::vector<Row>& rows, const BboxParams& params, size_t h,
                                   size_t w) {
    const double W = static_cast<double>(w);
    const double H = static_cast<double>(h);
    // The tolerance grows with the larger side and is at least 1e-6. On a 1000 x 500 image it is
    // 1e-3, so an edge at -0.0005 does not count as outside and is clamped to 0 even with clip
    // off.
    const double eps = std::max({W, H, 1.0}) * 1e-6;
    std::vector<BBox> out;
    out.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const double c0 = r[0], c1 = r[1], c2 = r[2], c3 = r[3];
        if (!(std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2) && std::isfinite(c3)))
            return error::input("bbox " + count(i) + " has non-finite values: " + row_text(r));

        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        switch (params.format) {
            case BboxFormat::PascalVoc: x0 = c0, y0 = c1, x1 = c2, y1 = c3; break;
            case BboxFormat::Coco: x0 = c0, y0 = c1, x1 = c0 + c2, y1 = c1 + c3; break;
            // Centre and size as fractions. On a 100-high, 200-wide image, {0.5, 0.5, 0.2, 0.4}
            // gives hw = 20 and hh = 20, so the corners are (80, 30) and (120, 70).
            case BboxFormat::Yolo: {
                const double hw = (c2 * W) * 0.5;
                const double hh = (c3 * H) * 0.5;
                x0 = c0 * W - hw, y0 = c1 * H - hh, x1 = hw + c0 * W, y1 = hh + c1 * H;
                break;
            }
            case BboxFormat::Kelvo: x0 = c0 * W, y0 = c1 * H, x1 = c2 * W, y1 = c3 * H; break;
        }
        // Finite values far beyond any image can overflow in the conversion; an
        // infinite edge is handled as lying outside (clamped with clip), but
        // inf - inf leaves no edge at all, so such a row is refused.
        if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1))
            return error::input("bbox " + count(i) + " has non-finite values: " + row_text(r));
        // Zero width or height passes here; boxes_out drops such boxes at the end.
        if (x0 > x1 || y0 > y1)
            return error::input("bbox " + count(i) + " " + row_text(r) + " (" +
                                bbox_format_message_name(params.format) + ") has negative width or height");
        const bool outside = x0 < -eps || y0 < -eps || x1 > W + eps || y1 > H + eps;
        if (outside && !params.clip)
            return error::input("bbox " + count(i) + " " + row_text(r) + " lies outside the " + count(w) + "x" +
                                count(h) + " image (set clip=True to clip it)");
        // Every box starts fully visible, and i keeps the caller's row position so that survivors
        // can be matched back to it.
        out.push_back(BBox{clamp_edge(x0, W), clamp_edge(y0, H), clamp_edge(x1, W), clamp_edge(y1, H), 1.0, i});
    }
    return out;
}

Result<std::vector<Keypoint>> keypoints_in(const std::vector<Row>& rows, const KeypointParams& params) {
    const KeypointLayout L = layout_of(params.format);
    // With whole-number pixel centres, pixel i is moved to i + 0.5 in the working coordinates;
    // keypoints_out subtracts the same offset, so an untouched point returns to its value.
    const double offset = params.pixel_index_coords ? 0.5 : 0.0;
    std::vector<Keypoint> out;
    out.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // Columns the format does not use are never read.
        const double x = r[L.x], y = r[L.y];
        const double angle = L.angle >= 0 ? r[L.angle] : 0.0;
        const double scale = L.scale >= 0 ? r[L.scale] : 1.0;
        if (!(std::isfinite(x) && std::isfinite(y)))
            return error::input("keypoint " + count(i) + " has non-finite coordinates: " + row_text(r, L.columns));
        if (!(std::isfinite(angle) && std::isfinite(scale)))
            return error::input("keypoint " + count(i) + " has a non-finite angle or scale: " +
                                row_text(r, L.columns));
        // Degrees become radians here; the angle is not wrapped into any range.
        out.push_back(Keypoint{x + offset, y + offset, params.angle_in_degrees ? angle * kDegToRad : angle,
                               scale, i});
    }
    return out;
}

std::pair<std::vector<Row>, std::vector<uint64_t>> boxes_out(const std::vector<BBox>& boxes,
                                                             const BboxParams& params, size_t h,
                                                             size_t w) {
    const double W = static_cast<double>(w);
    const double H = static_cast<double>(h);
    std::pair<std::vector<Row>, std::vector<uint64_t>> out;
    for (const BBox& b : boxes) {
        const double bw = b.x_max - b.x_min;
        const double bh = b.y_max - b.y_min;
        // Every threshold is strict: a box exactly at one is kept.
        if (bw <= 0 || bh <= 0) continue;
        if (bw * bh < params.min_area) continue;
        if (b.visibility < params.min_visibility) continue;
        if (bw < params.min_width || bh < params.min_height) continue;
        // The ratio takes the longer side over the shorter one. A 30 x 10 box gives 3, so it is
        // dropped when the limit is 2.5.
        if (params.max_accept_ratio && std::max(bw / bh, bh / bw) > *params.max_accept_ratio) continue;

        Row r{};
        switch (params.format) {
            case BboxFormat::PascalVoc: r = {b.x_min, b.y_min, b.x_max, b.y_max}; break;
            case BboxFormat::Coco: r = {b.x_min, b.y_min, bw, bh}; break;
            case BboxFormat::Yolo:
                // This is the inverse of the Yolo branch of boxes_in: the centre and size are
                // given as fractions of the final image.
                r = {(b.x_min + b.x_max) * 0.5 / W, (b.y_min + b.y_max) * 0.5 / H, bw / W, bh / H};
                break;
            case BboxFormat::Kelvo: r = {b.x_min / W, b.y_min / H, b.x_max / W, b.y_max / H}; break;
        }
        out.first.push_back(r);
        // The rows and the indices are pushed together, so both lists keep the order of the
        // working boxes and have the same length.
        out.second.push_back(b.index);
    }
    return out;
}

std::pair<std::vector<Row>, std::vector<uint64_t>> keypoints_out(const std::vector<Keypoint>& keypoints,
                                                                 const KeypointParams& params, size_t h,
                                                                 size_t w) {
    const double W = static_cast<double>(w);
    const double H = static_cast<double>(h);
    // This is the same offset keypoints_in added, so it is removed before the caller sees the
    // position.
    const double offset = params.pixel_index_coords ? 0.5 : 0.0;
    std::pair<std::vector<Row>, std::vector<uint64_t>> out;
    for (const Keypoint& k : keypoints) {
        // Tested on the working position (NaN fails).
        if (params.remove_invisible && !(k.x >= 0 && k.x < W && k.y >= 0 && k.y < H)) continue;
        const double x = k.x - offset, y = k.y - offset;
        // The angle is turned back into degrees when the caller uses degrees, but it is not
        // normalised.
        const double a = params.angle_in_degrees ? k.angle * kRadToDeg : k.angle;
        const double s = k.scale;
        Row r{};
        switch (params.format) {
            // Columns the format does not use stay 0, matching keypoint_columns.
            case KeypointFormat::Xy: r = {x, y, 0, 0}; break;
            case KeypointFormat::Yx: r = {y, x, 0, 0}; break;
            case KeypointFormat::Xya: r = {x, y, a, 0}; break;
            case KeypointFormat::Xys: r = {x, y, s, 0}; break;
            case KeypointFormat::Xyas: r = {x, y, a, s}; break;
            case KeypointFormat::Xysa: r = {x, y, s, a}; break;
        }
        out.first.push_back(r);
        out.second.push_back(k.index);
    }
    return out;
}

}  // namespace kelvo::targets

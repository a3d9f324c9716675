// One geometric operation (`Geo`) and its dispatch: the same operation moves
// the image, every extra image, every mask, the boxes and the keypoints of a
// sample, so that all of them stay aligned.
//
// `apply_geo` works out the operation's forward point map (`ForwardMap`,
// input -> output continuous pixel coordinates) and output size, checks the
// size, moves each buffer and then maps the boxes and keypoints. The kinds
// that only move whole pixels (flips, transposition, quarter turns, exact
// crops) compose into each buffer's pending view (see `Buf`); every other
// kind replaces each buffer through `geo_buf` (one kernel call per buffer). A `Geo` is built by a transform, used once
// and dropped; it owns its fill lists and its displacement field.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/border.h"
#include "sample/buffer.h"
#include "base/enums.h"
#include "base/error.h"
#include "base/geometry.h"
#include "base/sampling.h"
#include "sample/targets.h"

namespace kelvo {

struct Sample;

// A backward displacement field: output pixel (i, j) takes its value from the
// source pixel-index position (i + dx[j*w + i], j + dy[j*w + i]).
//
// Boxes and keypoints travel the other way (source -> output), through the
// field's numerical inverse `forward`. The planes may hold any value, NaN
// included; an empty field, or planes shorter than h*w, is a broken invariant
// that stops the call.
struct DispField {
    std::vector<float> dx;
    std::vector<float> dy;
    uint64_t h = 0;
    uint64_t w = 0;

    // The displacement at continuous point (x, y): both planes interpolated
    // bilinearly around pixel-index position (x - 0.5, y - 0.5), clamped to the
    // centres of the outermost pixels.
    std::pair<double, double> at(double x, double y) const;

    struct Step {
        double x, y, residual;
    };
    // Fixed-point search from (x, y) for the output point whose displaced
    // position is (tx, ty): at most 32 steps p <- t - d(p), stopping after a
    // step shorter than 1e-5 (L1); `residual` is |p + d(p) - t| at the end.
    Step iterate(double tx, double ty, double x, double y) const;

    // The output point that the field sends to source point (tx, ty): the
    // search from the target itself, and when its residual is 0.05 or more a
    // second search from the best cell of a coarse grid within `max_disp`;
    // the smaller residual wins (ties and NaN keep the first).
    std::pair<double, double> forward(double tx, double ty, double max_disp) const;
};

struct Geo {
    // Mirror the columns.
    struct Hflip {};
    // Mirror the rows.
    struct Vflip {};
    // Swap rows and columns: the output is W x H.
    struct Transpose {};
    // k mod 4 counter-clockwise quarter turns.
    struct Rot90 {
        uint8_t k = 1;
    };
    // Columns [x0, x1) of rows [y0, y1), copied when the rectangle is exactly
    // out_h x out_w and resampled to that size otherwise.
    struct CropResize {
        uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        uint64_t out_h = 0, out_w = 0;
        Interp interpolation = Interp::Linear;
        Interp mask_interpolation = Interp::Nearest;
    };
    // Rows added above and below, columns on the left and right.
    struct Pad {
        std::vector<double> fill;
        std::vector<double> fill_mask;
        uint64_t top = 0, bottom = 0, left = 0, right = 0;
        BorderMode border_mode = BorderMode::Constant;
    };
    // Forward 2x3 map x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
    struct Affine {
        Sampling sampling;
        std::array<double, 6> matrix{1, 0, 0, 0, 1, 0};
        uint64_t out_h = 0, out_w = 0;
        BboxMethod rotate_method = BboxMethod::LargestBox;
    };
    // Forward 3x3 homography, row-major.
    struct Perspective {
        Sampling sampling;
        std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
        uint64_t out_h = 0, out_w = 0;
    };
    // Per-pixel backward displacement at the image's own size.
    struct Displace {
        DispField field;
        Sampling sampling;
    };

    using Kind = std::variant<Hflip, Vflip, Transpose, Rot90, CropResize, Pad, Affine, Perspective, Displace>;
    Kind v;

    // 0 Hflip, 1 Vflip, 2 Transpose, 3 Rot90, 4 CropResize, 5 Pad, 6 Affine,
    // 7 Perspective, 8 Displace.
    size_t index() const { return v.index(); }
};

// The forward point map of one operation, built by `apply_geo` for one call.
struct ForwardMap {
    struct Affine {
        Affine2 m;
    };
    struct Homography {
        std::array<double, 9> m;
    };
    struct Field {
        const DispField* field = nullptr;  // borrowed from the Geo
    };
    std::variant<Affine, Homography, Field> v;
};

namespace geo {

// The forward map and the output size of `g` on an h x w image. Pad sizes that
// overflow saturate at the largest count (the size check then refuses them).
struct Plan {
    ForwardMap fwd;
    uint64_t out_h = 0;
    uint64_t out_w = 0;
};
Plan plan(const Geo& g, uint64_t h, uint64_t w);

// Applies `g` to the whole sample, in this order: empty-output check, size-limit
// check (with the largest channel count of all buffers), the image, each extra
// image, each mask, then boxes and keypoints. The first failure is returned;
// buffers already replaced stay replaced. Draws no random numbers. Keypoints
// moved outside the output are dropped when `s.drop_outside` says so.
Status apply_geo(Sample& s, const Geo& g);

#ifdef KELVO_TEST_SEAMS
namespace testing {
// Test builds only. While one lives on a thread, `apply_geo` on that thread
// moves the pixels of the layout kinds at once through `geo_buf` (one kernel
// per step) instead of composing them into pending views: the reference road
// of the tests that compare the two.
class EagerLayoutScope {
public:
    EagerLayoutScope();
    ~EagerLayoutScope();
    EagerLayoutScope(const EagerLayoutScope&) = delete;
    EagerLayoutScope& operator=(const EagerLayoutScope&) = delete;

private:
    bool saved_;
};
}  // namespace testing
#endif

// One buffer through `g`: a new buffer of the same element type. Masks
// (`is_mask`) take `mask_interpolation` and `fill_mask`, the others
// `interpolation` and `fill`.
Result<Buf> geo_buf(const Buf& buf, const Geo& g, const ForwardMap& fwd, uint64_t out_h, uint64_t out_w,
                    bool is_mask);

// ---- the non-affine maps -------------------------------------------------------
// (Their coordinate producers for the remap kernel are in ops/remap.h.)
//
// Box and keypoint bodies for `targets::transform_boxes_with` and
// `targets::transform_keypoints_with` (which clip, filter and compact).
//
// The bounds of a box's outline through forward homography `m`, the outline
// first clipped to where the denominator is safely positive.
std::array<double, 4> homography_box(const BBox& b, const std::array<double, 9>& m);
// A keypoint through `m`: position, angle and scale by the local Jacobian;
// false (rejected) when the denominator is at most ops::remap::kHorizon.
bool homography_keypoint(Keypoint& k, const std::array<double, 9>& m);
// The bounds of the output cells whose displaced centres fall in the box, and
// of the forward images of points along its outline.
std::array<double, 4> field_box(const BBox& b, const DispField& field, double max_disp);
// A keypoint through the field's inverse, with the Jacobian by forward
// differences of step 0.25. Never rejects.
bool field_keypoint(Keypoint& k, const DispField& field, double max_disp);
// The largest magnitude over both planes (NaN skipped, 0 for none), in f32.
double max_displacement(const DispField& field);

}  // namespace geo
}  // namespace kelvo

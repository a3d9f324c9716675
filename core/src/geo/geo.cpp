/*
 * Carries out one geometric operation on a whole sample. `plan` turns each operation kind into a
 * forward point map and an output size. `apply_geo` checks that size, then either composes
 * layout-only kinds into each buffer's pending view or replaces every buffer through `geo_buf`,
 * which picks the kernel by operation kind and element type. Afterwards it maps boxes and
 * keypoints through the affine, homography or field routines. Affine and perspective warps invert
 * the forward map here, because their kernels read each output pixel from the source.
 */
#include "geo/geo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "ops/flip.h"
#include "ops/remap.h"
#include "ops/resize.h"
#include "ops/warp.h"
#include "sample/sample.h"
#include "geo/targets_map.h"

namespace kelvo::geo {

namespace {

// Saturates pad sizes so that an overflow gives the largest count, which the size check refuses,
// instead of a wrapped small size.
uint64_t add_sat(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// Merges several lambdas into one visitor for std::visit; the deduction guide lets Overload{...}
// take them without naming their types.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Packs the coefficients row by row: x' = a x + b y + c, y' = d x + e y + f.
Affine2 affine(double a, double b, double c, double d, double e, double f) {
    Affine2 m;
    m.m[0] = a;
    m.m[1] = b;
    m.m[2] = c;
    m.m[3] = d;
    m.m[4] = e;
    m.m[5] = f;
    return m;
}

// The size-limit check of the output, with C the largest channel count of the
// sample's buffers (at least 1 in the element count, as given in the message).
Status check_output_size(uint64_t out_h, uint64_t out_w, uint64_t c) {
    if (within_size_limits(out_h, out_w, std::max<uint64_t>(c, 1))) return {};
    return over_size_limit("the transformed image", out_h, out_w, c);
}

// The inverse of a forward affine map (output -> source), or the singularity error.
Result<Affine2> invert_affine(const Affine2& fwd) {
    const double a = fwd.m[0], b = fwd.m[1], c = fwd.m[2], d = fwd.m[3], e = fwd.m[4], f = fwd.m[5];
    // Inverts the 2x2 part by adjugate over determinant and takes the offset as -(A^-1 t). For
    // example, x' = 2x + 4 gives ia = 0.5 and offset -2, so output x = 10 reads source x = 3.
    // Non-finite or near-zero determinants are refused as input errors.
    const double det = a * e - b * d;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return error::input("affine transform is singular (zero scale?)");
    const double ia = e / det, ib = -b / det, id = -d / det, ie = a / det;
    return affine(ia, ib, -(ia * c + ib * f), id, ie, -(id * c + ie * f));
}

// The inverse of a forward homography (adjugate over det, not normalised), or
// the singularity error.
Result<std::array<double, 9>> invert_homography(const std::array<double, 9>& m) {
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c10 = m[5] * m[6] - m[3] * m[8];
    const double c20 = m[3] * m[7] - m[4] * m[6];
    // Expands the determinant along the first row, using the first column of cofactors. A
    // homography is the same up to scale, so the inverse needs no normalising.
    const double det = m[2] * c20 + (m[1] * c10 + m[0] * c00);
    if (!std::isfinite(det) || std::fabs(det) < 1e-15) return error::input("perspective transform is singular");
    return std::array<double, 9>{c00 / det,
                                 (m[7] * m[2] - m[8] * m[1]) / det,
                                 (m[5] * m[1] - m[4] * m[2]) / det,
                                 c10 / det,
                                 (m[0] * m[8] - m[2] * m[6]) / det,
                                 (m[2] * m[3] - m[0] * m[5]) / det,
                                 c20 / det,
                                 (m[6] * m[1] - m[7] * m[0]) / det,
                                 (m[4] * m[0] - m[3] * m[1]) / det};
}

template <class T>
Array<T> crop_or_resize(const Array<T>& a, const Geo::CropResize& op, Interp interp) {
    // The rectangle must lie inside the buffer: the builders derive it from the
    // image's size, so anything else is a broken invariant, never a stray read.
    if (op.x0 > op.x1 || op.y0 > op.y1 || op.x1 > a.w || op.y1 > a.h)
        stop("kelvo: crop rectangle outside the " + std::to_string(a.h) + "x" + std::to_string(a.w) + " buffer");
    // An exact-size rectangle is copied; any other size is resampled. uint8 buffers take their own
    // resize path and other element types the generic template.
    if (op.x1 - op.x0 == op.out_w && op.y1 - op.y0 == op.out_h) return ops::flip::crop(a, op.x0, op.y0, op.x1, op.y1);
    if (op.x0 == op.x1 || op.y0 == op.y1) stop("kelvo: resize from an empty rectangle");
    if constexpr (std::is_same_v<T, uint8_t>)
        return ops::resize::resize_u8(a, op.x0, op.y0, op.x1, op.y1, op.out_h, op.out_w, interp);
    else
        return ops::resize::resize<T>(a, op.x0, op.y0, op.x1, op.y1, op.out_h, op.out_w, interp);
}

}  // namespace

// Maps continuous input coordinates to output ones, with pixel edges at integers. For example,
// Hflip is x' = W - x, so on a 10-wide image x = 2.5 (the centre of column 2) goes to 7.5 (the
// centre of column 7).
Plan plan(const Geo& g, uint64_t h, uint64_t w) {
    const double H = static_cast<double>(h), W = static_cast<double>(w);
    return std::visit(
        Overload{
            [&](const Geo::Hflip&) { return Plan{{ForwardMap::Affine{affine(-1, 0, W, 0, 1, 0)}}, h, w}; },
            [&](const Geo::Vflip&) { return Plan{{ForwardMap::Affine{affine(1, 0, 0, 0, -1, H)}}, h, w}; },
            [&](const Geo::Transpose&) { return Plan{{ForwardMap::Affine{affine(0, 1, 0, 1, 0, 0)}}, w, h}; },
            [&](const Geo::Rot90& r) {
                switch (r.k & 3) {
                    // Turn 1 sends (x, y) to (y, W - x) and swaps the size: on a 4-row, 6-column
                    // image the top-right corner (6, 0) goes to (0, 0).
                    case 1: return Plan{{ForwardMap::Affine{affine(0, 1, 0, -1, 0, W)}}, w, h};
                    case 2: return Plan{{ForwardMap::Affine{affine(-1, 0, W, 0, -1, H)}}, h, w};
                    case 3: return Plan{{ForwardMap::Affine{affine(0, -1, H, 1, 0, 0)}}, w, h};
                    default: return Plan{{ForwardMap::Affine{affine(1, 0, 0, 0, 1, 0)}}, h, w};
                }
            },
            [&](const Geo::CropResize& c) {
                // An empty rectangle gives infinite scales; such an operation
                // either has an empty output (refused) or stops in geo_buf.
                const double sx = static_cast<double>(c.out_w) / static_cast<double>(c.x1 - c.x0);
                // Scale is output size over rectangle size, and the offset moves the rectangle's
                // corner to 0: columns [10, 30) resized to 40 give x' = 2x - 20.
                const double sy = static_cast<double>(c.out_h) / static_cast<double>(c.y1 - c.y0);
                const double x0 = static_cast<double>(c.x0), y0 = static_cast<double>(c.y0);
                return Plan{{ForwardMap::Affine{affine(sx, 0, -x0 * sx, 0, sy, -y0 * sy)}}, c.out_h, c.out_w};
            },
            [&](const Geo::Pad& p) {
                return Plan{{ForwardMap::Affine{affine(1, 0, static_cast<double>(p.left), 0, 1,
                                                       static_cast<double>(p.top))}},
                            add_sat(add_sat(h, p.top), p.bottom), add_sat(add_sat(w, p.left), p.right)};
            },
            [&](const Geo::Affine& a) {
                const auto& m = a.matrix;
                // Affine and Perspective use their stored output size. Displace keeps h x w and
                // its Field points into g, so the plan stays valid only while g lives.
                return Plan{{ForwardMap::Affine{affine(m[0], m[1], m[2], m[3], m[4], m[5])}}, a.out_h, a.out_w};
            },
            [&](const Geo::Perspective& p) { return Plan{{ForwardMap::Homography{p.matrix}}, p.out_h, p.out_w}; },
            [&](const Geo::Displace& d) { return Plan{{ForwardMap::Field{&d.field}}, h, w}; },
        },
        g.v);
}

Result<Buf> geo_buf(const Buf& buf, const Geo& g, const ForwardMap& fwd, uint64_t out_h, uint64_t out_w,
                    bool is_mask) {
    // Dispatches twice, first on the buffer's element type T and then on the operation kind; each
    // arm returns a new buffer of type T.
    return buf.visit([&](const auto& a) -> Result<Buf> {
        using T = std::remove_cvref_t<decltype(a.data[0])>;
        // The non-affine warps: every output pixel read at the source position
        // `coords` gives, as this buffer's sampling says.
        const auto remap_with = [&](const Sampling& sm, const auto& coords) {
            // Shared by the perspective and displacement arms. Interpolation and fill are chosen
            // from the sampling by is_mask, and `coords` supplies source x and y positions for a
            // given output row y.
            return Buf(ops::remap::remap(a, out_h, out_w, sm.interpolation_for(is_mask), sm.border_mode,
                                         std::span<const double>(sm.fill_for(is_mask)), coords));
        };
        return std::visit(
            Overload{
                [&](const Geo::Hflip&) -> Result<Buf> { return Buf(ops::flip::hflip(a)); },
                [&](const Geo::Vflip&) -> Result<Buf> { return Buf(ops::flip::vflip(a)); },
                [&](const Geo::Transpose&) -> Result<Buf> { return Buf(ops::flip::transpose(a)); },
                [&](const Geo::Rot90& r) -> Result<Buf> { return Buf(ops::flip::rot90(a, r.k)); },
                [&](const Geo::CropResize& c) -> Result<Buf> {
                    return Buf(crop_or_resize<T>(a, c, is_mask ? c.mask_interpolation : c.interpolation));
                },
                [&](const Geo::Pad& p) -> Result<Buf> {
                    const std::vector<double>& fill = is_mask ? p.fill_mask : p.fill;
                    return Buf(ops::flip::pad(a, p.top, p.bottom, p.left, p.right, p.border_mode,
                                              std::span<const double>(fill)));
                },
                [&](const Geo::Affine& op) -> Result<Buf> {
                    // Reads the matrix from fwd rather than from op, so the caller must pass the
                    // plan built for this same g; a non-affine map stops.
                    const auto* m = std::get_if<ForwardMap::Affine>(&fwd.v);
                    if (!m) stop("kelvo: affine operation with a non-affine forward map");
                    KEL_ASSIGN(const Affine2 inv, invert_affine(m->m));
                    const ops::warp::Inverse im{inv.m[0], inv.m[1], inv.m[2], inv.m[3], inv.m[4], inv.m[5]};
                    const Sampling& sm = op.sampling;
                    const Interp interp = sm.interpolation_for(is_mask);
                    const std::span<const double> fill(sm.fill_for(is_mask));
                    if constexpr (std::is_same_v<T, uint8_t>)
                        return Buf(ops::warp::warp_affine_u8(a, im, out_h, out_w, interp, sm.border_mode, fill));
                    else
                        return Buf(ops::warp::warp_affine<T>(a, im, out_h, out_w, interp, sm.border_mode, fill));
                },
                [&](const Geo::Perspective& p) -> Result<Buf> {
                    // The inverse is captured by reference and is used only while remap_with runs
                    // inside this arm.
                    KEL_ASSIGN(const auto inv, invert_homography(p.matrix));
                    const auto coords = [&inv](uint64_t y, std::span<double> sx, std::span<double> sy) {
                        ops::remap::homography_coords(inv, y, sx, sy);
                    };
                    return remap_with(p.sampling, coords);
                },
                [&](const Geo::Displace& d) -> Result<Buf> {
                    // The field is already output -> source, so no inversion is needed.
                    const auto coords = [&d](uint64_t y, std::span<double> sx, std::span<double> sy) {
                        ops::remap::field_coords(d.field.dx, d.field.dy, d.field.w, y, sx, sy);
                    };
                    return remap_with(d.sampling, coords);
                },
            },
            g.v);
    });
}

namespace {

#ifdef KELVO_TEST_SEAMS
// The flag is per thread, so one test's scope cannot switch the path on another thread.
thread_local bool t_eager_layout = false;
#endif

// True while a test's EagerLayoutScope lives on this thread; the module built
// for Python has no such scope and reads nothing.
bool eager_layout() {
#ifdef KELVO_TEST_SEAMS
    return t_eager_layout;
#else
    return false;
#endif
}

// The kinds that only move whole pixels: flips, transposition, quarter turns
// and crops whose rectangle is the output.
bool is_layout(const Geo& g) {
    if (const auto* c = std::get_if<Geo::CropResize>(&g.v))
        return c->x0 <= c->x1 && c->y0 <= c->y1 && c->x1 - c->x0 == c->out_w && c->y1 - c->y0 == c->out_h;
    return std::holds_alternative<Geo::Hflip>(g.v) || std::holds_alternative<Geo::Vflip>(g.v) ||
           std::holds_alternative<Geo::Transpose>(g.v) || std::holds_alternative<Geo::Rot90>(g.v);
}

// A layout kind composes into the buffer's pending view: a run of them moves
// no pixel until something needs the pixels, and then moves them once.
void compose_layout(Buf& b, const Geo& g) {
    // Applies to each buffer's view the same steps, in the same order, that plan's forward map
    // describes; any non-layout kind stops here.
    std::visit(Overload{
                   [&](const Geo::Hflip&) { b.view_hflip(); },
                   [&](const Geo::Vflip&) { b.view_vflip(); },
                   [&](const Geo::Transpose&) { b.view_transpose(); },
                   [&](const Geo::Rot90& r) {
                       // Counter-clockwise: mirror the columns, then transpose;
                       // clockwise: mirror the rows, then transpose.
                       switch (r.k & 3) {
                           case 1: b.view_hflip(); b.view_transpose(); break;
                           // A half turn is both mirrors, with no transpose, so the size is kept.
                           case 2: b.view_hflip(); b.view_vflip(); break;
                           case 3: b.view_vflip(); b.view_transpose(); break;
                           default: break;
                       }
                   },
                   [&](const Geo::CropResize& c) { b.view_crop(c.x0, c.y0, c.x1, c.y1); },
                   [](const auto&) { stop("kelvo: not a layout operation"); },
               },
               g.v);
}

// Every other kind: one kernel call per buffer, each buffer replaced as soon
// as its new one exists.
Status move_buffers(Sample& s, const Geo& g, const Plan& p) {
    {
        // Each new buffer replaces its old one before the next is made. A failure returns with the
        // buffers done so far already replaced.
        KEL_ASSIGN(Buf out, geo_buf(s.image, g, p.fwd, p.out_h, p.out_w, false));
        s.image = std::move(out);
    }
    for (Buf& b : s.extra_images) {
        KEL_ASSIGN(Buf out, geo_buf(b, g, p.fwd, p.out_h, p.out_w, false));
        b = std::move(out);
    }
    for (Buf& b : s.masks) {
        KEL_ASSIGN(Buf out, geo_buf(b, g, p.fwd, p.out_h, p.out_w, true));
        b = std::move(out);
    }
    return {};
}

}  // namespace

#ifdef KELVO_TEST_SEAMS
namespace testing {
// Saves the thread's previous flag and restores it on destruction, so nested scopes unwind in
// order.
EagerLayoutScope::EagerLayoutScope() : saved_(std::exchange(t_eager_layout, true)) {}
EagerLayoutScope::~EagerLayoutScope() { t_eager_layout = saved_; }
}  // namespace testing
#endif

Status apply_geo(Sample& s, const Geo& g) {
    // The plan uses the image's size for every buffer.
    const Plan p = plan(g, s.image.h(), s.image.w());
    if (p.out_h == 0 || p.out_w == 0)
        return error::input("transform would produce an empty " + std::to_string(p.out_h) + "x" +
                            std::to_string(p.out_w) + " image");
    // The largest channel count of all buffers goes into the size check: an RGB image with a
    // one-channel mask checks out_h x out_w x 3.
    uint64_t c = s.image.c();
    for (const Buf& b : s.extra_images) c = std::max<uint64_t>(c, b.c());
    for (const Buf& b : s.masks) c = std::max<uint64_t>(c, b.c());
    KEL_TRY(check_output_size(p.out_h, p.out_w, c));

    // The path is chosen only after both checks, so both paths refuse the same inputs.
    if (is_layout(g) && !eager_layout()) {
        compose_layout(s.image, g);
        for (Buf& b : s.extra_images) compose_layout(b, g);
        for (Buf& b : s.masks) compose_layout(b, g);
    } else {
        KEL_TRY(move_buffers(s, g, p));
    }

    // With no boxes or keypoints, the map work, including the scan of a displacement field, is
    // skipped.
    if (s.bboxes.empty() && s.keypoints.empty()) return {};
    if (const auto* m = std::get_if<ForwardMap::Affine>(&p.fwd.v)) {
        const auto* a = std::get_if<Geo::Affine>(&g.v);
        // Only the Affine kind carries a box method; flips, turns, crops and pads use LargestBox.
        const BboxMethod method = a ? a->rotate_method : BboxMethod::LargestBox;
        if (!s.bboxes.empty()) targets::transform_boxes(s.bboxes, m->m, method, p.out_h, p.out_w);
        if (!s.keypoints.empty()) targets::transform_keypoints(s.keypoints, m->m, p.out_h, p.out_w, s.drop_outside);
        return {};
    }
    if (const auto* h = std::get_if<ForwardMap::Homography>(&p.fwd.v)) {
        targets::transform_boxes_with(s.bboxes, p.out_h, p.out_w,
                                      [&](const BBox& b) { return homography_box(b, h->m); });
        targets::transform_keypoints_with(s.keypoints, p.out_h, p.out_w, s.drop_outside,
                                          [&](Keypoint& k) { return homography_keypoint(k, h->m); });
        return {};
    }
    // The remaining map kind is a field. Its largest displacement is scanned once here and shared
    // by every box and keypoint search.
    const DispField& field = *std::get<ForwardMap::Field>(p.fwd.v).field;
    const double max_disp = max_displacement(field);
    targets::transform_boxes_with(s.bboxes, p.out_h, p.out_w,
                                  [&](const BBox& b) { return field_box(b, field, max_disp); });
    targets::transform_keypoints_with(s.keypoints, p.out_h, p.out_w, s.drop_outside,
                                      [&](Keypoint& k) { return field_keypoint(k, field, max_disp); });
    return {};
}

}  // namespace kelvo::geo

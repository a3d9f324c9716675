// Type names, probability lookup and validation of the transform tree.
#include "transforms/tree.h"

#include <cmath>
#include <string>
#include <type_traits>

#include "base/array.h"
#include "base/numeric.h"

namespace kelvo {
namespace transforms {

namespace {

// Counts print as decimal digits.
std::string count(uint64_t v) { return std::to_string(v); }

// False for NaN and for both infinities, so every check built on it rejects all three.
bool finite(double v) { return std::isfinite(v); }

// True only for the four variants that hold a child list; `children()` relies on it to return that
// list, and on a null pointer for every other variant.
template <class T>
inline constexpr bool kIsComposition =
    std::is_same_v<T, Compose> || std::is_same_v<T, OneOf> || std::is_same_v<T, SomeOf> ||
    std::is_same_v<T, Sequential>;

std::string label(std::string_view name) { return std::string(name); }
// Marks errors about the mask fill so they read apart from the image fill, e.g. an empty mask fill
// of Rotate gives "Rotate (fill_mask).fill must not be empty".
std::string mask_label(std::string_view name) { return std::string(name) + " (fill_mask)"; }

}  // namespace

// Linear scan of `kTypeNames` for an exact match: the position of the first equal entry, or
// nullopt when none matches.
std::optional<size_t> type_index(std::string_view name) {
    for (size_t i = 0; i < kNumTypes; ++i)
        if (name == kTypeNames[i]) return i;
    return std::nullopt;
}

// Zero is tested before the size limit, so a 0 x 3 request reports "got 0x3" and not an overflow;
// after that, height is checked before width and the first failure is returned.
Status check_hw(std::string_view name, uint64_t height, uint64_t width) {
    if (height == 0 || width == 0)
        return error::param(label(name) + ": height and width must be > 0, got " + count(height) + "x" +
                            count(width));
    KEL_TRY(check_side(name, "height", height));
    KEL_TRY(check_side(name, "width", width));
    return {};
}

// Only an upper bound: a value equal to `kMaxSide` passes, and zero passes here (callers test it
// themselves).
Status check_side(std::string_view name, std::string_view field, uint64_t value) {
    if (value > kMaxSide)
        return error::param(label(name) + "." + std::string(field) + " = " + count(value) +
                            " exceeds kelvo's limit of " + count(kMaxSide) + " px");
    return {};
}

// An empty list fails first; then any non-finite entry fails, and the message prints the whole
// list rather than the offending entry.
Status check_fill(std::string_view lbl, const std::vector<double>& fill) {
    if (fill.empty()) return error::param(label(lbl) + ".fill must not be empty");
    for (double v : fill)
        if (!finite(v)) return error::param(label(lbl) + ".fill must be finite, got " + fmt::list(fill));
    return {};
}

// Image fill before mask fill; the first failing one is the error returned.
Status check_fills(std::string_view name, const std::vector<double>& fill,
                   const std::vector<double>& fill_mask) {
    KEL_TRY(check_fill(name, fill));
    KEL_TRY(check_fill(mask_label(name), fill_mask));
    return {};
}

// `lo == hi` is accepted as a fixed value; a NaN end fails the finiteness test even though `lo >
// hi` would be false for it.
Status check_range(std::string_view name, std::string_view field, double lo, double hi) {
    if (!finite(lo) || !finite(hi) || lo > hi)
        return error::param(label(name) + "." + std::string(field) + ": invalid range " + fmt::pair(lo, hi) +
                            " (need finite lo <= hi)");
    return {};
}

// Each child is validated one level deeper than its parent and the first child error stops the
// loop, so depth grows by one per composition level.
Status check_children(const std::vector<Transform>& children, size_t depth) {
    for (const Transform& c : children) KEL_TRY(c.validate_at(depth + 1));
    return {};
}

namespace {

// The checks of one variant after `p` and nesting, in their fixed order.
struct Checker {
    std::string_view name;
    // Depth of the transform being checked; compositions pass it on to `check_children`, which
    // adds one.
    size_t depth;

    // Every tail starts with ':' or '.', so the message reads as "Name: ..." or "Name.field ...".
    Status fail(const std::string& tail) const { return error::param(label(name) + tail); }

    Status operator()(const Compose& t) const { return check_children(t.transforms, depth); }
    Status operator()(const OneOf& t) const { return check_children(t.transforms, depth); }
    Status operator()(const Sequential& t) const { return check_children(t.transforms, depth); }
    // Children are checked first, so a child's error wins over this node's own. Without
    // replacement n may not exceed the child count (n = 3 with 2 children fails). With replacement
    // only `kMaxSomeOf` bounds it, and n = 0 passes either way.
    Status operator()(const SomeOf& t) const {
        KEL_TRY(check_children(t.transforms, depth));
        if (!t.replace && t.n > t.transforms.size())
            return fail(": n = " + count(t.n) + " > " + count(t.transforms.size()) +
                        " transforms (use replace=True)");
        if (t.n > kMaxSomeOf) return fail(": n = " + count(t.n) + " exceeds the limit of " + count(kMaxSomeOf));
        return {};
    }

    // Flips, transposes and quarter turns carry no parameters beyond `p`, which `validate_at`
    // already checked.
    Status operator()(const HorizontalFlip&) const { return {}; }
    Status operator()(const VerticalFlip&) const { return {}; }
    Status operator()(const Transpose&) const { return {}; }
    Status operator()(const RandomRotate90&) const { return {}; }

    // Sizes are checked before fills; both crop variants share this order.
    template <class Crop>
    Status crop(const Crop& t) const {
        KEL_TRY(check_hw(name, t.height, t.width));
        return check_fills(name, t.fill, t.fill_mask);
    }
    Status operator()(const RandomCrop& t) const { return crop(t); }
    Status operator()(const CenterCrop& t) const { return crop(t); }

    // Both lower bounds must be positive, and since `check_range` already ensured `lo <= hi` the
    // upper bounds are then positive too. The apply step takes the log of both ratio ends.
    Status operator()(const RandomResizedCrop& t) const {
        KEL_TRY(check_hw(name, t.height, t.width));
        KEL_TRY(check_range(name, "scale", t.scale));
        KEL_TRY(check_range(name, "ratio", t.ratio));
        if (t.scale.lo <= 0 || t.ratio.lo <= 0) return fail(": scale and ratio must be positive");
        return {};
    }
    Status operator()(const Resize& t) const { return check_hw(name, t.height, t.width); }

    // Emptiness and zeros give one combined message before any side limit is looked at, e.g. {512,
    // 0} fails here without 512 being checked.
    Status max_size(const std::vector<uint64_t>& sizes) const {
        bool bad = sizes.empty();
        for (uint64_t s : sizes) bad = bad || s == 0;
        if (bad) return fail(".max_size must be non-empty and > 0");
        for (uint64_t s : sizes) KEL_TRY(check_side(name, "max_size", s));
        return {};
    }
    Status operator()(const LongestMaxSize& t) const { return max_size(t.max_size); }
    Status operator()(const SmallestMaxSize& t) const { return max_size(t.max_size); }

    // An absent divisor is checked against the side limit as 1, and a present zero divisor is
    // rejected before any limit check.
    Status operator()(const PadIfNeeded& t) const {
        KEL_TRY(check_fills(name, t.fill, t.fill_mask));
        if ((t.pad_height_divisor && *t.pad_height_divisor == 0) ||
            (t.pad_width_divisor && *t.pad_width_divisor == 0))
            return fail(": divisors must be > 0");
        KEL_TRY(check_side(name, "min_height", t.min_height));
        KEL_TRY(check_side(name, "min_width", t.min_width));
        KEL_TRY(check_side(name, "pad_height_divisor", t.pad_height_divisor.value_or(1)));
        KEL_TRY(check_side(name, "pad_width_divisor", t.pad_width_divisor.value_or(1)));
        return {};
    }

    // Range first, then fills, then the exclusive pair; `fit_output` and `crop_border` may each be
    // set alone.
    Status operator()(const Rotate& t) const {
        KEL_TRY(check_range(name, "limit", t.limit));
        KEL_TRY(check_fills(name, t.sampling.fill, t.sampling.fill_mask));
        if (t.fit_output && t.crop_border) return fail(": fit_output and crop_border are mutually exclusive");
        return {};
    }

    // Each of the seven ranges must be finite and ordered, and both scale lower bounds positive.
    // Shear is bounded by the larger magnitude of its two ends, e.g. shear_x (-95, 10) gives 95
    // and fails; exactly 90 fails too.
    Status operator()(const Affine& t) const {
        KEL_TRY(check_range(name, "scale_x", t.scale_x));
        KEL_TRY(check_range(name, "scale_y", t.scale_y));
        KEL_TRY(check_range(name, "translate_x", t.translate_x));
        KEL_TRY(check_range(name, "translate_y", t.translate_y));
        KEL_TRY(check_range(name, "rotate", t.rotate));
        KEL_TRY(check_range(name, "shear_x", t.shear_x));
        KEL_TRY(check_range(name, "shear_y", t.shear_y));
        if (t.scale_x.lo <= 0 || t.scale_y.lo <= 0) return fail(": scale must be > 0");
        const double sx = std::max(std::fabs(t.shear_x.lo), std::fabs(t.shear_x.hi));
        const double sy = std::max(std::fabs(t.shear_y.lo), std::fabs(t.shear_y.hi));
        if (sx >= 90 || sy >= 90) return fail(": |shear| must be < 90 degrees");
        return check_fills(name, t.sampling.fill, t.sampling.fill_mask);
    }

    // Only the lower end of `scale_limit` is tested for positivity; shift and rotate limits may
    // take any sign.
    Status operator()(const ShiftScaleRotate& t) const {
        KEL_TRY(check_range(name, "shift_limit_x", t.shift_limit_x));
        KEL_TRY(check_range(name, "shift_limit_y", t.shift_limit_y));
        KEL_TRY(check_range(name, "scale_limit", t.scale_limit));
        KEL_TRY(check_range(name, "rotate_limit", t.rotate_limit));
        if (t.scale_limit.lo <= 0) return fail(": scale must stay > 0 (scale_limit lower bound > -1)");
        return check_fills(name, t.sampling.fill, t.sampling.fill_mask);
    }

    // A zero lower bound is allowed; only negative spreads are rejected.
    Status operator()(const Perspective& t) const {
        KEL_TRY(check_range(name, "scale", t.scale));
        if (t.scale.lo < 0) return fail(".scale must be >= 0");
        return check_fills(name, t.sampling.fill, t.sampling.fill_mask);
    }

    // Alpha may be zero or negative but must be finite. Sigma must be a finite positive number,
    // since the elastic plan divides by it and sizes its kernel from it. A NaN sigma fails because
    // the negated conjunction catches it.
    Status operator()(const ElasticTransform& t) const {
        if (!finite(t.alpha) || !(finite(t.sigma) && t.sigma > 0))
            return fail(": alpha must be finite and sigma finite and > 0 (got alpha=" + fmt::plain(t.alpha) +
                        ", sigma=" + fmt::plain(t.sigma) + ")");
        return check_fills(name, t.sampling.fill, t.sampling.fill_mask);
    }

    // Brightness, contrast and saturation are each range-checked and then bounded below by 0, in
    // that order; hue is range-checked and must lie inside [-0.5, 0.5] at both ends.
    Status operator()(const ColorJitter& t) const {
        const std::pair<const char*, const Range*> factors[] = {
            {"brightness", &t.brightness}, {"contrast", &t.contrast}, {"saturation", &t.saturation}};
        for (const auto& [field, r] : factors) {
            KEL_TRY(check_range(name, field, *r));
            if (r->lo < 0) return fail("." + std::string(field) + ": factors must be >= 0");
        }
        KEL_TRY(check_range(name, "hue", t.hue));
        if (t.hue.lo < -0.5 || t.hue.hi > 0.5) return fail(".hue must lie in [-0.5, 0.5]");
        return {};
    }

    // Only finiteness and order; limits of either sign pass.
    Status operator()(const RandomBrightnessContrast& t) const {
        KEL_TRY(check_range(name, "brightness_limit", t.brightness_limit));
        return check_range(name, "contrast_limit", t.contrast_limit);
    }

    Status operator()(const HueSaturationValue& t) const {
        KEL_TRY(check_range(name, "hue_shift_limit", t.hue_shift_limit));
        KEL_TRY(check_range(name, "sat_shift_limit", t.sat_shift_limit));
        return check_range(name, "val_shift_limit", t.val_shift_limit);
    }

    // Gamma must stay positive at its lower end; the upper end is positive then by the order
    // check.
    Status operator()(const RandomGamma& t) const {
        KEL_TRY(check_range(name, "gamma_limit", t.gamma_limit));
        if (t.gamma_limit.lo <= 0) return fail(".gamma_limit must be > 0");
        return {};
    }

    // Each tile-count end must be non-zero and at most `kMaxTiles`; their relative order is not
    // compared.
    Status operator()(const CLAHE& t) const {
        KEL_TRY(check_range(name, "clip_limit", t.clip_limit));
        if (t.clip_limit.lo < 0 || t.tile_grid_size.lo == 0 || t.tile_grid_size.hi == 0)
            return fail(": clip_limit must be >= 0 and the tile grid non-empty");
        if (t.tile_grid_size.lo > kMaxTiles || t.tile_grid_size.hi > kMaxTiles)
            return fail(".tile_grid_size: at most " + count(kMaxTiles) + " tiles per axis");
        return {};
    }

    // A NaN `noise_scale_factor` fails because both comparisons are false for it; mean may be of
    // any sign.
    Status operator()(const GaussNoise& t) const {
        KEL_TRY(check_range(name, "std_range", t.std_range));
        KEL_TRY(check_range(name, "mean_range", t.mean_range));
        if (t.std_range.lo < 0 || !(t.noise_scale_factor > 0 && t.noise_scale_factor <= 1))
            return fail(": std must be >= 0 and noise_scale_factor in (0, 1]");
        return {};
    }

    Status operator()(const ToGray& t) const {
        if (t.num_output_channels == 0) return fail(".num_output_channels must be > 0");
        return {};
    }

    // The hole-count ends are integers, so only their order and upper limit are tested. A fill
    // given as values is checked as a list, and a fill given as a mode is checked by name after
    // the size ranges.
    Status operator()(const CoarseDropout& t) const {
        if (t.num_holes_range.lo > t.num_holes_range.hi) return fail(".num_holes_range: lo > hi");
        if (t.num_holes_range.hi > kMaxHoles)
            return fail(".num_holes_range: at most " + count(kMaxHoles) + " holes");
        if (const auto* values = t.fill.as_values()) KEL_TRY(check_fill(name, *values));
        if (t.fill_mask) KEL_TRY(check_fill(mask_label(name), *t.fill_mask));
        KEL_TRY(check_range(name, "hole_height_range", t.hole_height_range));
        KEL_TRY(check_range(name, "hole_width_range", t.hole_width_range));
        if (t.hole_height_range.lo < 0 || t.hole_width_range.lo < 0) return fail(": hole sizes must be >= 0");
        if (const auto* mode = t.fill.as_mode(); mode && *mode != "random" && *mode != "random_uniform")
            return fail(".fill: unsupported mode " + fmt::quoted(*mode) +
                        " (use a value, \"random\" or \"random_uniform\")");
        return {};
    }

    // The zero test runs before the finiteness test, so a zero std reports "non-zero" even when
    // another entry is infinite. Mean and std lengths are not compared here.
    Status operator()(const Normalize& t) const {
        if (t.mean.empty() || t.std.empty()) return fail(": mean/std must not be empty");
        bool zero = t.max_pixel_value == 0;
        for (double s : t.std) zero = zero || s == 0;
        if (zero) return fail(": std and max_pixel_value must be non-zero");
        bool bad = !finite(t.max_pixel_value);
        for (double m : t.mean) bad = bad || !finite(m);
        for (double s : t.std) bad = bad || !finite(s);
        if (bad) return fail(": mean, std and max_pixel_value must be finite");
        return {};
    }

    // A `blur_limit` upper end of 0 means the kernel is derived from sigma, so sigma must then be
    // positive. E.g. sigma 2 gives 2 * trunc(7) + 1 = 15 taps, which is then compared with
    // `kMaxKernel`.
    Status operator()(const GaussianBlur& t) const {
        if (t.blur_limit.lo > t.blur_limit.hi) return fail(".blur_limit: lo > hi");
        KEL_TRY(check_range(name, "sigma_limit", t.sigma_limit));
        if (t.sigma_limit.lo < 0 || (t.blur_limit.hi == 0 && t.sigma_limit.hi <= 0))
            return fail(": need sigma > 0 when blur_limit is (0, 0)");
        if (t.blur_limit.hi > kMaxKernel) return fail(".blur_limit: kernel sizes up to " + count(kMaxKernel));
        if (t.blur_limit.hi == 0) {
            // 2 * trunc(3.5 * sigma) + 1, computed in floating point so that a
            // huge (finite) sigma cannot overflow a count.
            const double derived = 2.0 * std::trunc(3.5 * t.sigma_limit.hi) + 1.0;
            if (derived > static_cast<double>(kMaxKernel))
                return fail(".sigma_limit: the kernel size derived from sigma (blur_limit=0) must stay <= " +
                            count(kMaxKernel) + " (sigma <= " + count(kSigmaShown) + ")");
        }
        return {};
    }
};

}  // namespace
}  // namespace transforms

// Every variant carries a field `p`; compositions use it as their own probability, and OneOf also
// uses each child's `p` as its weight.
double Transform::p() const {
    return std::visit([](const auto& t) { return t.p; }, v);
}

// Lets `validate_at` and callers tell compositions from leaves without naming the variants.
const std::vector<Transform>* Transform::children() const {
    return std::visit(
        [](const auto& t) -> const std::vector<Transform>* {
            using T = std::decay_t<decltype(t)>;
            if constexpr (transforms::kIsComposition<T>) return &t.transforms;
            else return nullptr;
        },
        v);
}

// The probability is checked first for every node, and a NaN p fails through the negated
// comparison. The nesting limit applies only to compositions, so a leaf one level past the limit
// still validates. The variant's own checks run last.
Status Transform::validate_at(size_t depth) const {
    const double prob = p();
    if (!(prob >= 0.0 && prob <= 1.0))
        return error::param(std::string(name()) + ".p must be in [0, 1], got " + fmt::plain(prob));
    if (children() != nullptr && depth > transforms::kMaxNesting)
        return error::param("compositions are nested more than " + std::to_string(transforms::kMaxNesting) +
                            " levels deep");
    return std::visit(transforms::Checker{name(), depth}, v);
}

}  // namespace kelvo

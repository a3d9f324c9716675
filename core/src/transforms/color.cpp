// Colour and tone transforms: ColorJitter, RandomBrightnessContrast,
// HueSaturationValue and RandomGamma. Each draws its parameters, records
// them, then changes the image and every extra image in turn (never masks,
// boxes or keypoints); u8 buffers mostly go through one 256-entry table.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "transforms/apply.h"
#include "math/crmath.h"
#include "sample/value.h"
#include "base/numeric.h"
#include "ops/color.h"
#include "ops/hsv.h"
#include "sample/sample.h"
#include "transforms/u8io.h"

namespace kelvo::transforms {

namespace {

using ops::color::Lut;

// The mean of every element of the buffer, read in place.
double buffer_mean(const Buf& buf) {
    return buf.visit([](const auto& a) { return ops::color::mean_all(a); });
}

// fmod(x, 180) without the library call where the quotient is 0 or 1, the
// common case of a table entry: below 180 in magnitude x is its own
// remainder, and from 180 up to 360 x - 180 is exact (the difference is a
// multiple of x's spacing and smaller than x, hence representable).
KEL_INLINE double fmod_180(double x) {
    if (std::fabs(x) < 180.0) return x;
    if (x >= 180.0 && x < 360.0) return x - 180.0;
    return std::fmod(x, 180.0);
}

// Every 8-bit hue h (180 per turn) moved by `shift` units: fmod(h + shift, 180),
// plus 180 when negative, truncated. Entries 180..255 (never produced by the
// forward conversion) wrap the same way.
Lut hue_shift_table(double shift) {
    Lut t;
    for (int i = 0; i < 256; ++i) {
        double v = fmod_180(static_cast<double>(i) + shift);
        if (v < 0) v += 180.0;
        t[i] = sat_cast<uint8_t>(v);
    }
    return t;
}

}  // namespace

// ---- ColorJitter ----------------------------------------------------------------

Status apply(const ColorJitter& t, Sample& s, Rng& rng) {
    const double b = rng.uniform(t.brightness.lo, t.brightness.hi);
    const double c = rng.uniform(t.contrast.lo, t.contrast.hi);
    const double sat = rng.uniform(t.saturation.lo, t.saturation.hi);
    const double h = rng.uniform(t.hue.lo, t.hue.hi);
    std::vector<uint64_t> order{0, 1, 2, 3};  // brightness, contrast, saturation, hue
    rng.shuffle(order);
    s.record("ColorJitter", [&] {
        return json::Object{{"brightness", b},
                            {"contrast", c},
                            {"saturation", sat},
                            {"hue", h},
                            {"order", json::Value(json::Array(order.begin(), order.end()))}};
    });

    // The u8 tables of brightness (round half up) and hue (h in turns, 180
    // units of 8-bit hue per turn).
    Lut bright;
    for (int i = 0; i < 256; ++i) bright[i] = to_u8(static_cast<double>(i) * b);
    const ops::hsv::HsvEdit hue_edit{0, 0, hue_shift_table(h * 180.0), true};

    return s.for_each_image([&](Buf& buf) -> Status {
        if (Array<uint8_t>* a = buf.get<uint8_t>()) {
            for (uint64_t op : order) {
                switch (op) {
                    case 0:
                        if (b != 1.0) ops::color::lut_apply(*a, bright);
                        break;
                    case 1: ops::color::contrast_u8(*a, c); break;
                    case 2: ops::color::saturation_u8(*a, sat); break;
                    default:
                        if (h != 0.0 && a->c >= 3) ops::hsv::hsv_edit_u8(*a, hue_edit);
                        break;
                }
            }
            return {};
        }
        if (Array<float>* a = buf.get<float>()) {
            for (uint64_t op : order) {
                switch (op) {
                    case 0: ops::color::brightness_f32(*a, b); break;  // also at 1: it clamps
                    case 1: ops::color::contrast_f32(*a, c); break;
                    case 2: ops::color::saturation_f32(*a, sat); break;
                    default: ops::color::hue_f32(*a, h); break;
                }
            }
            return {};
        }
        return unsupported_dtype(buf, "ColorJitter");
    });
}

// ---- RandomBrightnessContrast ------------------------------------------------------

Status apply(const RandomBrightnessContrast& t, Sample& s, Rng& rng) {
    const double c = rng.uniform(t.contrast_limit.lo, t.contrast_limit.hi);  // contrast first
    const double beta = rng.uniform(t.brightness_limit.lo, t.brightness_limit.hi);
    s.record("RandomBrightnessContrast", [&] { return json::Object{{"alpha", 1.0 + c}, {"beta", beta}}; });

    return s.for_each_image([&](Buf& buf) -> Status {
        const DType type = buf.tag();
        if (type != DType::U8 && type != DType::F32) return unsupported_dtype(buf, "RandomBrightnessContrast");
        const double max = type == DType::U8 ? 255.0 : 1.0;
        double alpha = 1.0 + c;
        // Relative to the largest value, or to this buffer's own mean.
        double add = t.brightness_by_max ? beta * max : beta * buffer_mean(buf);
        // The safe range ignores a NaN mean (an f32 image holding NaN): the
        // additive term becomes 0 or max instead of turning every element NaN.
        if (t.ensure_safe_range) {
            if (alpha > 0) {
                add = min_num(max_num(add, 0.0), max);
                alpha = min_num(alpha, (max - add) / max);
            } else {
                add = min_num(add, max);
                alpha = max_num(alpha, -add / max);
            }
        }
        if (Array<uint8_t>* a = buf.get<uint8_t>()) {
            // Single precision, product and sum each rounded, then truncated.
            const float fa = to_f32(alpha), fb = to_f32(add);
            Lut table;
            for (int i = 0; i < 256; ++i) {
                const float v = static_cast<float>(i) * fa + fb;
                table[i] = sat_cast<uint8_t>(v);
            }
            ops::color::lut_apply(*a, table);
        } else {
            ops::color::multiply_add_f32(*buf.get<float>(), alpha, add);
        }
        return {};
    });
}

// ---- HueSaturationValue -------------------------------------------------------------

Status apply(const HueSaturationValue& t, Sample& s, Rng& rng) {
    const double h = rng.uniform(t.hue_shift_limit.lo, t.hue_shift_limit.hi);
    const double sat = rng.uniform(t.sat_shift_limit.lo, t.sat_shift_limit.hi);
    const double val = rng.uniform(t.val_shift_limit.lo, t.val_shift_limit.hi);
    s.record("HueSaturationValue",
             [&] { return json::Object{{"hue_shift", h}, {"sat_shift", sat}, {"val_shift", val}}; });

    return s.for_each_image([&](Buf& buf) -> Status {
        const size_t C = buf.c();
        if (C != 1 && C != 3)
            return error::input("HueSaturationValue expects 1- or 3-channel images, got " + std::to_string(C) +
                                " channels");
        // The drawn floats, not the converted shifts: 0.4 still runs the kernel.
        if (h == 0.0 && sat == 0.0 && val == 0.0) return {};
        // A gray (one-channel) image has no hue or saturation to shift.
        ops::hsv::HsvEdit edit;
        if (C == 3 && h != 0.0) edit.hue_lut = hue_shift_table(h);
        edit.sat_shift = C == 3 ? sat_cast<int32_t>(sat) : 0;
        edit.val_shift = sat_cast<int32_t>(val);
        edit.keep_gray = true;
        return with_u8_io(buf, [&](Array<uint8_t>& a) { ops::hsv::hsv_edit_u8(a, edit); });
    });
}

// ---- RandomGamma -----------------------------------------------------------------------

Status apply(const RandomGamma& t, Sample& s, Rng& rng) {
    const double g = rng.uniform(t.gamma_limit.lo, t.gamma_limit.hi) / 100.0;  // limits are percentages
    s.record("RandomGamma", [&] { return json::Object{{"gamma", g}}; });

    return s.for_each_image([&](Buf& buf) -> Status {
        if (Array<float>* a = buf.get<float>()) {
            ops::color::gamma_f32(*a, g);
            return {};
        }
        if (Array<uint8_t>* a = buf.get<uint8_t>()) {
            // i * k with k the double nearest 1/255 (not i / 255): at g = 1 some
            // entries land just below i and truncate to i - 1.
            constexpr double k = 0.00392156862745098;
            Lut table;
            for (int i = 0; i < 256; ++i) table[i] = sat_cast<uint8_t>(cr::pow(static_cast<double>(i) * k, g) * 255.0);
            ops::color::lut_apply(*a, table);
            return {};
        }
        return unsupported_dtype(buf, "RandomGamma");
    });
}

}  // namespace kelvo::transforms

// The HSV edit of u8 images: every pixel goes to 8-bit fixed-point HSV
// (H 0..179 in steps of two degrees, S and V 0..255), its hue through an
// optional table, shifts are added to S and V, and it comes back to RGB in
// single precision.
//
// Forward, in integers (d = V - min):
//   H = (h0 * round(122880 / d) + 2048) >> 12, plus 180 when negative, with
//       h0 = G - B (V = R), B - R + 2d (else V = G), R - G + 4d (else);
//   S = (d * round(1044480 / V) + 2048) >> 12; both quotients 0 for d, V = 0.
// Back, in single precision with c30 = (float)(1/30), c255 = (float)(1/255):
//   hf = H' * c30, i = floor(hf), f = hf - i, sector = i mod 6,
//   s = S' * c255, v = V' * c255,
//   p = (1 - s) * v, q = fma(-s, f, 1) * v, t = fma(-s, 1 - f, 1) * v,
//   each channel byte = clamp(round_half_even(x * 255), 0, 255).
// Every pixel takes the same rounding, whatever its column, in every build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/array.h"
#include "base/numeric.h"

namespace kelvo::ops::hsv {

struct HsvEdit {
    int32_t sat_shift = 0;                            // added to S, clamped to 0..255
    int32_t val_shift = 0;                            // added to V, clamped to 0..255
    std::optional<std::array<uint8_t, 256>> hue_lut;  // H -> hue_lut[H] when present
    bool keep_gray = false;                           // S = 0 stays 0 whatever sat_shift
};

// In place. C >= 3: channels 0-2 are edited, later ones left alone. C = 1 or
// 2: channel 0 is V of a pixel with H = 0, S = 0 and only channel 0 is
// written. The array must be in standard layout (else the call stops). The
// AVX2 and FMA build runs on a processor with both (KELVO_FORCE_SCALAR does
// not change that choice).
void hsv_edit_u8(Array<uint8_t>& img, const HsvEdit& edit);

// The two divisors of the forward conversion for 0..255: round(122880 / d)
// and round(1044480 / v), 0 for 0 (122880 = (180 << 12) / 6, 1044480 =
// 255 << 12). No quotient lies on a half, so the single-precision quotient
// rounded to the nearest integer is the exact one; the division runs in
// vector lanes where an integer division would not.
KEL_INLINE int32_t hue_divisor(int32_t d) {
    const float q = 122880.0f / static_cast<float>(d > 0 ? d : 1);
    return d > 0 ? static_cast<int32_t>(round_half_even(q)) : 0;
}
KEL_INLINE int32_t sat_divisor(int32_t v) {
    const float q = 1044480.0f / static_cast<float>(v > 0 ? v : 1);
    return v > 0 ? static_cast<int32_t>(round_half_even(q)) : 0;
}

// The constants of the back conversion: the floats nearest 1/30 and 1/255.
inline constexpr float kC30 = 0.033333335f;
inline constexpr float kC255 = 0.003921569f;

// The HSV edit of the packed RGB pixels in the first floor(len / 24) * 24
// bytes, 8 pixels per step, in place; later bytes are left to the caller.
// `table` is the hue table widened to 256 32-bit entries, or null for none.
// Reads sat_shift, val_shift and keep_gray of `edit`. Only when
// `ops::simd::avx2_available()`.
void hsv_edit_rgb(uint8_t* bytes, size_t len, const HsvEdit& edit, const int32_t* table);

}  // namespace kelvo::ops::hsv

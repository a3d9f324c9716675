/*
 * Converts element by element between float arrays in unit range and byte arrays of the same
 * height, width and channels, in single precision.
 */
#include "ops/convert.h"

#include <span>

#include "base/numeric.h"

namespace kelvo::ops::convert {

Array<uint8_t> u8_from_unit_f32(const Array<float>& a) {
    const std::span<const float> in = buffer::as_std_slice(a);
    Array<uint8_t> out = buffer::uninit<uint8_t>(a.h, a.w, a.c);
    uint8_t* dst = out.data.data();
    for (size_t i = 0; i < in.size(); ++i) {
        // roundf(NaN) is NaN, which sat_cast turns into 0.
        const float r = round_half_away(in[i] * 255.0f);
        // Out-of-range input saturates: 1.2 gives 306, clamped to 255; -0.1 gives 0.
        dst[i] = sat_cast<uint8_t>(clamp_keep_nan(r, 0.0f, 255.0f));
    }
    return out;
}

Array<float> unit_f32_from_u8(const Array<uint8_t>& a) {
    const std::span<const uint8_t> in = buffer::as_std_slice(a);
    Array<float> out = buffer::uninit<float>(a.h, a.w, a.c);
    float* dst = out.data.data();
    // Exact at the ends: 255 gives 1.0, 0 gives 0.0.
    for (size_t i = 0; i < in.size(); ++i) dst[i] = static_cast<float>(in[i]) / 255.0f;
    return out;
}

}  // namespace kelvo::ops::convert

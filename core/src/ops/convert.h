// Conversions between u8 arrays and f32 arrays of unit range: the u8 kernels
// (the HSV edit, CLAHE) reach f32 images through them.
#pragma once

#include <cstdint>

#include "base/array.h"

namespace kelvo::ops::convert {

// x -> trunc(clamp(roundf(x * 255), 0, 255)) in single precision: halves go
// away from zero (0.5 -> 127.5 -> 128), NaN gives 0.
Array<uint8_t> u8_from_unit_f32(const Array<float>& a);
// b -> b / 255 in single precision, same shape.
Array<float> unit_f32_from_u8(const Array<uint8_t>& a);

}  // namespace kelvo::ops::convert

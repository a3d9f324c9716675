#include "ops/hsv.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/array.h"
#include "base/numeric.h"
#include "ops/simd.h"

namespace kelvo::ops::hsv {

namespace plain {
#include "ops/hsv_body.inc"
}  // namespace plain

void hsv_edit_u8(Array<uint8_t>& img, const HsvEdit& edit) {
    if (simd::cpu_has_avx2() && simd::cpu_has_fma()) return avx2::hsv_edit_u8(img, edit);
    plain::hsv_edit_u8(img, edit);
}

}  // namespace kelvo::ops::hsv

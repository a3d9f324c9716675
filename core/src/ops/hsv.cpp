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

namespace avx2 {
// The same body compiled for AVX2 and FMA (hsv_avx2.cpp).
void hsv_edit_u8(Array<uint8_t>& img, const HsvEdit& edit);
}  // namespace avx2

void hsv_edit_u8(Array<uint8_t>& img, const HsvEdit& edit) {
    if (simd::hsv() == simd::Build::Avx2) return avx2::hsv_edit_u8(img, edit);
    plain::hsv_edit_u8(img, edit);
}

}  // namespace kelvo::ops::hsv

// The AVX2 build of the 8-bit resize: the body of resize_u8_body.inc compiled
// a second time for AVX2. Headers come first so that no shared inline function
// is emitted with AVX2 instructions.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "base/array.h"
#include "base/error.h"
#include "base/numeric.h"
#include "ops/resize.h"
#include "ops/simd.h"
#include "ops/simd_x86_resize.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::resize::avx2 {

#include "ops/resize_u8_body.inc"

Array<uint8_t> resize_u8(const Array<uint8_t>& src, size_t x0, size_t y0, size_t x1, size_t y1, size_t out_h,
                         size_t out_w, Interp interp, bool allow_simd) {
    return resize_u8_impl(src, x0, y0, x1, y1, out_h, out_w, interp, allow_simd);
}

}  // namespace kelvo::ops::resize::avx2

#pragma GCC pop_options

// The AVX2 build of the 8-bit affine warp: the body of warp_body.inc compiled a
// second time for AVX2. Headers come first so that no shared inline function
// is emitted with AVX2 instructions.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "base/border.h"
#include "base/array.h"
#include "base/numeric.h"
#include "ops/simd_x86_warp.h"
#include "ops/warp.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kelvo::ops::warp::avx2 {

#include "ops/warp_body.inc"

Array<uint8_t> warp_affine_u8(const Array<uint8_t>& src, const Inverse& inv, size_t out_h, size_t out_w,
                              Interp interp, BorderMode mode, std::span<const double> fill, bool allow_simd) {
    return warp_affine_u8_impl(src, inv, out_h, out_w, interp, mode, fill, allow_simd);
}

}  // namespace kelvo::ops::warp::avx2

#pragma GCC pop_options

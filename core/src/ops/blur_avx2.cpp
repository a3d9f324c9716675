// The AVX2 build of the fixed-point 8-bit blur: blur_u8_body.inc compiled a
// second time for AVX2. Headers first, so that no shared inline function is
// emitted with AVX2 instructions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "border.h"
#include "buffer.h"
#include "ops/blur.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace kelvo::ops::blur::avx2 {
#include "ops/blur_u8_body.inc"
}  // namespace kelvo::ops::blur::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

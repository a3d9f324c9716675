// The AVX2 builds of the fixed-point 8-bit blur and of the float plane blur:
// blur_u8_body.inc and blur_plane_body.inc compiled a second time for AVX2.
// Headers first, so that no shared inline function is emitted with AVX2
// instructions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/border.h"
#include "base/array.h"
#include "ops/blur.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace kelvo::ops::blur::avx2 {
#include "ops/blur_u8_body.inc"
typedef float vf __attribute__((vector_size(32)));
constexpr size_t kLanes = 8;
#include "ops/blur_plane_body.inc"
}  // namespace kelvo::ops::blur::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The AVX2 build of CLAHE's per-pixel work: clahe_body.inc compiled a second
// time for AVX2. Headers first, so that no shared inline function is emitted
// with AVX2 instructions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ops/clahe.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace kelvo::ops::clahe::avx2 {

#include "ops/clahe_body.inc"

}  // namespace kelvo::ops::clahe::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

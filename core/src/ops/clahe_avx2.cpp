// The AVX2 build of CLAHE's colour conversions: clahe_color_body.inc compiled
// a second time for AVX2, its table look-ups by the gather instruction.
// Headers first, so that no shared inline function is emitted with AVX2
// instructions.
#include <immintrin.h>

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

namespace {

typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

// Eight entries table[idx[k]] (a gather reads exactly the scalar loads' values).
inline void gather8(const float* table, const i32x8& idx, f32x8& out) {
    __m256i i;
    std::memcpy(&i, &idx, sizeof i);
    const __m256 v = _mm256_i32gather_ps(table, i, 4);
    std::memcpy(&out, &v, sizeof out);
}

}  // namespace

#include "ops/clahe_color_body.inc"

}  // namespace kelvo::ops::clahe::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

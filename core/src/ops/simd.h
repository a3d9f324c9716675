// Processor features and the switch for the hand-written AVX2 routines.
//
// Kernels compiled a second time for AVX2 choose that build by the processor's
// features alone (`cpu_has_avx2`); hand-written routines in `ops::simd::x86`
// run only when `avx2_available()` says so, which `KELVO_FORCE_SCALAR` can turn
// off. AVX2 code is written inside `#pragma GCC target("avx2,fma")` regions
// (see resize_avx2.cpp and friends), never with file-wide -mavx2, so that no
// inline function shared with baseline code is ever emitted with AVX2
// instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::ops::simd {

// Cached CPU detection: AVX2 / FMA present and their register state enabled by the OS.
bool cpu_has_avx2();
bool cpu_has_fma();

// Process-wide flag that forces scalar code; nothing sets it.
inline constexpr bool FORCE_SCALAR = false;

// The rule for KELVO_FORCE_SCALAR: true when set, valid UTF-8, non-empty and not
// exactly "0". `value` is none when the variable is unset.
bool env_forces_scalar(std::optional<std::string_view> value);

// True when the hand-written AVX2 routines may run: KELVO_FORCE_SCALAR (read
// once, on first use) does not turn them off, and the CPU has AVX2 and FMA.
bool avx2_available();

}  // namespace kelvo::ops::simd

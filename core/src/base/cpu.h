// The processor's vector features, detected once per process, and what the
// environment allows of them.
#pragma once

#include <optional>
#include <string_view>

namespace kelvo::cpu {

// AVX2 / FMA present and their register state enabled by the operating system.
bool has_avx2();
bool has_fma();

// The rule for KELVO_FORCE_SCALAR: true when set, valid UTF-8, non-empty and not
// exactly "0". `value` is none when the variable is unset.
bool env_forces_scalar(std::optional<std::string_view> value);

// True when hand-written AVX2 routines may run: the processor has AVX2 and FMA
// and KELVO_FORCE_SCALAR (read once) does not turn them off. The kernels ask
// `ops::simd::avx2_available()`, which answers this outside the test builds.
bool routines_allowed();

}  // namespace kelvo::cpu

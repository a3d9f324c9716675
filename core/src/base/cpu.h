// The processor's vector features, detected once per process.
#pragma once

namespace kelvo::cpu {

// AVX2 / FMA present and their register state enabled by the operating system.
bool has_avx2();
bool has_fma();

}  // namespace kelvo::cpu

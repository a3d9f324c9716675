// Which build of a kernel runs: the one place that decides.
//
// Three answers, each read by a family in one dispatch line:
// - `family()`: a kernel family compiled a second time for AVX2 runs that
//   build on a processor with AVX2, whatever KELVO_FORCE_SCALAR says (both
//   builds give the same bytes);
// - `hsv()`: the HSV edit's AVX2 build also needs FMA;
// - `avx2_available()`: the hand-written AVX2 routines run on a processor with
//   AVX2 and FMA unless KELVO_FORCE_SCALAR turns them off (`cpu::routines_allowed`,
//   which the elementary functions below this layer read directly).
//
// AVX2 code is written inside `#pragma GCC target("avx2,fma")` regions (see
// resize_avx2.cpp and friends), never with file-wide -mavx2, so that no inline
// function shared with baseline code is ever emitted with AVX2 instructions.
#pragma once

#include <cstdint>

namespace kelvo::ops::simd {

enum class Build : uint8_t { Plain, Avx2 };

Build family();
Build hsv();
bool avx2_available();


#ifdef KELVO_TEST_SEAMS
namespace testing {
// While it lives, every thread gets `build` from `family()` and `hsv()` and
// `routines` from `avx2_available()`, each only as far as the processor
// allows (an AVX2 answer the processor cannot run stays Plain / false).
// Scopes nest; tests only, on one thread at a time.
class Override {
public:
    Override(Build build, bool routines);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    int saved_;
};
}  // namespace testing
#endif

}  // namespace kelvo::ops::simd

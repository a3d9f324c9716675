/*
 * Decides which build runs from the processor's features; in test builds a global override, held
 * by testing::Override, can only narrow these answers, never grant what the processor lacks.
 */
#include "ops/simd.h"

#include <atomic>

#include "base/cpu.h"

namespace kelvo::ops::simd {

#ifdef KELVO_TEST_SEAMS
namespace {
// -1: no override; else bit 0 the build (1 = AVX2), bit 1 the routines.
std::atomic<int> g_override{-1};
}  // namespace
#endif

Build family() {
    bool avx2 = cpu::has_avx2();
#ifdef KELVO_TEST_SEAMS
    // Bit 0 clear forces Plain; a set bit still needs AVX2.
    if (const int o = g_override.load(std::memory_order_relaxed); o >= 0) avx2 = avx2 && (o & 1);
#endif
    return avx2 ? Build::Avx2 : Build::Plain;
}

Build hsv() {
    bool avx2 = cpu::has_avx2() && cpu::has_fma();
#ifdef KELVO_TEST_SEAMS
    if (const int o = g_override.load(std::memory_order_relaxed); o >= 0) avx2 = avx2 && (o & 1);
#endif
    return avx2 ? Build::Avx2 : Build::Plain;
}

bool avx2_available() {
#ifdef KELVO_TEST_SEAMS
    // Bit 1 replaces cpu::routines_allowed here, so KELVO_FORCE_SCALAR is ignored while
    // overridden.
    if (const int o = g_override.load(std::memory_order_relaxed); o >= 0)
        return cpu::has_avx2() && cpu::has_fma() && (o & 2);
#endif
    return cpu::routines_allowed();
}

#ifdef KELVO_TEST_SEAMS
namespace testing {

// Saves the previous value for the destructor, which lets scopes nest; Avx2 with routines stores
// 3.
Override::Override(Build build, bool routines)
    : saved_(g_override.exchange((build == Build::Avx2 ? 1 : 0) | (routines ? 2 : 0))) {}
Override::~Override() { g_override.store(saved_); }

}  // namespace testing
#endif

}  // namespace kelvo::ops::simd

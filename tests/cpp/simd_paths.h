// The kernel paths a test can compare on this processor: a family's build
// (plain or AVX2) with its hand-written routines on or off, each chosen
// through ops::simd::testing::Override around a call of the public entry.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/cpu.h"
#include "ops/simd.h"

namespace kelvo::test {

struct SimdPath {
    ops::simd::Build build;
    bool routines;
    const char* name;
};

// Every combination the processor runs: the plain build without routines
// always; the AVX2 build with AVX2; the routines with AVX2 and FMA.
inline std::vector<SimdPath> simd_paths() {
    using ops::simd::Build;
    std::vector<SimdPath> paths{{Build::Plain, false, "plain build"}};
    const bool routines = cpu::has_avx2() && cpu::has_fma();
    if (routines) paths.push_back({Build::Plain, true, "plain build with routines"});
    if (cpu::has_avx2()) paths.push_back({Build::Avx2, false, "AVX2 build"});
    if (routines) paths.push_back({Build::Avx2, true, "AVX2 build with routines"});
    return paths;
}

// Runs `f` once on every path, under that path's override, with the path's
// name in every failure.
template <class F>
void on_every_path(F&& f) {
    for (const SimdPath& p : simd_paths()) {
        SCOPED_TRACE(p.name);
        const ops::simd::testing::Override scope(p.build, p.routines);
        f(p);
    }
}

// `f()` on the plain build without routines: the reference of the others.
template <class F>
auto on_plain_path(F&& f) {
    const ops::simd::testing::Override scope(ops::simd::Build::Plain, false);
    return f();
}

}  // namespace kelvo::test

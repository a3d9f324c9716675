// The builds a kernel test runs through `ops::simd::testing::Override`: each
// combination of a family's build and the hand-written routines that this
// processor can run, the plain one first, chosen around a call of the public
// entry.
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

// The plain build without routines always; the AVX2 build with AVX2 (and FMA
// when `build_needs_fma`, as for the HSV edit); the routines with AVX2 and FMA.
inline std::vector<SimdPath> simd_paths(bool build_needs_fma = false) {
    using ops::simd::Build;
    const bool build = cpu::has_avx2() && (!build_needs_fma || cpu::has_fma());
    const bool routines = cpu::has_avx2() && cpu::has_fma();
    std::vector<SimdPath> paths{{Build::Plain, false, "plain build"}};
    if (routines) paths.push_back({Build::Plain, true, "plain build, AVX2 routines"});
    if (build) paths.push_back({Build::Avx2, false, "AVX2 build"});
    if (build && routines) paths.push_back({Build::Avx2, true, "AVX2 build, AVX2 routines"});
    return paths;
}

// The builds alone, for a family with no hand-written routines.
inline std::vector<SimdPath> build_paths() {
    using ops::simd::Build;
    std::vector<SimdPath> paths{{Build::Plain, false, "plain build"}};
    if (cpu::has_avx2()) paths.push_back({Build::Avx2, false, "AVX2 build"});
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

// Runs `f` with the hand-written AVX2 routines off or on, the builds plain.
template <class F>
void with_routines(bool on, F&& f) {
    const ops::simd::testing::Override scope(ops::simd::Build::Plain, on);
    f();
}

}  // namespace kelvo::test

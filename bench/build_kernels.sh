#!/usr/bin/env bash
# Builds the engine library in build/bench (Release, the project's flags: -O2,
# -ffp-contract=off, no -march) and the kernel timing programs
# (bench/*_kernels.cpp) against it. Prints the path of the program named by
# the first argument (layout_kernels, pixel_kernels, resize_kernels, warp_kernels,
# filter_kernels, remap_kernels, crmath_kernels), or of
# every program without one. Not part of the CI build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/bench"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_PYTHON=OFF -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j3 --target kelvo_core >/dev/null
libs=(-lpthread)
defs=()
if grep -q 'KELVO_USE_MIMALLOC:BOOL=ON' "$out/CMakeCache.txt"; then libs+=(-lmimalloc); defs+=(-DKELVO_USE_MIMALLOC=1); fi
names=("${1:-layout_kernels}")
[ $# -eq 0 ] && names=(layout_kernels pixel_kernels resize_kernels warp_kernels filter_kernels remap_kernels crmath_kernels)
for name in "${names[@]}"; do
    src="$root/bench/$name.cpp"
    exe="$out/$name"
    if [ ! -x "$exe" ] || [ "$src" -nt "$exe" ] || [ "$out/libkelvo_core.a" -nt "$exe" ]; then
        g++ -std=c++20 -O2 -ffp-contract=off "${defs[@]}" -I "$root/core/src" \
            "$src" "$out/libkelvo_core.a" "${libs[@]}" -o "$exe"
    fi
    echo "$exe"
done

#!/usr/bin/env bash
# Builds the engine library in build/bench (Release) and the kernel timing
# program build/bench/pixel_kernels against it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/bench"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_PYTHON=OFF -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j3 --target kelvo_core >/dev/null
libs=(-lpthread)
if grep -q 'KELVO_USE_MIMALLOC:BOOL=ON' "$out/CMakeCache.txt"; then libs+=(-lmimalloc); fi
g++ -std=c++20 -O2 -ffp-contract=off -DKELVO_USE_MIMALLOC=1 -I "$root/core/src" \
    "$root/bench/pixel_kernels.cpp" "$out/libkelvo_core.a" "${libs[@]}" -o "$out/pixel_kernels"
echo "$out/pixel_kernels"

#!/usr/bin/env bash
# Builds the engine library in build/bench (Release) and the layout-kernel
# timing program build/bench/layout_kernels against it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/bench"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_PYTHON=OFF -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j3 --target kelvo_core >/dev/null
libs=(-lpthread)
defs=()
if grep -q 'KELVO_USE_MIMALLOC:BOOL=ON' "$out/CMakeCache.txt"; then libs+=(-lmimalloc); defs+=(-DKELVO_USE_MIMALLOC=1); fi
g++ -std=c++20 -O2 -ffp-contract=off "${defs[@]}" -I "$root/core/src" \
    "$root/bench/layout_kernels.cpp" "$out/libkelvo_core.a" "${libs[@]}" -o "$out/layout_kernels"
echo "$out/layout_kernels"

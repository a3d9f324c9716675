#!/bin/sh
# Builds bench/resize_kernels against the kelvo_core library in build/bench
# (release flags of the project: -O2, no -march). Not part of the CI build.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B="$ROOT/build/bench"
cmake -S "$ROOT" -B "$B" -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_PYTHON=OFF >/dev/null
cmake --build "$B" -j3 --target kelvo_core >/dev/null
MI=""
if grep -q 'KELVO_USE_MIMALLOC:BOOL=ON' "$B/CMakeCache.txt"; then MI="-lmimalloc -DKELVO_USE_MIMALLOC=1"; fi
g++ -std=c++20 -O2 -ffp-contract=off -I"$ROOT/core/src" "$ROOT/bench/resize_kernels.cpp" \
    "$B/libkelvo_core.a" $MI -lpthread -o "$B/resize_kernels"
echo "$B/resize_kernels"

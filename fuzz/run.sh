#!/usr/bin/env bash
# Builds the JSON fuzz target with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs it for a bounded time over the seed
# corpus in fuzz/corpus. New inputs and crash artifacts go under build/fuzz,
# never into the repository. Non-zero exit on a crash, leak, timeout or a
# broken write/read round trip.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN="${FUZZ_SECONDS:-25}"
OUT=build/fuzz
OBJ="$OUT/obj"
BIN="$OUT/fuzz_json"
CXX_FUZZ="${CXX_FUZZ:-clang++}"
FLAGS=(-std=c++20 -O1 -g -ffp-contract=off -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -ffunction-sections -fdata-sections -I core/src)
mkdir -p "$OUT/corpus" "$OUT/artifacts" "$OBJ"

SOURCES=(fuzz/fuzz_json.cpp core/src/json/*.cpp core/src/transforms/tree.cpp
         core/src/base/error.cpp core/src/base/numeric.cpp)

# Compile what changed (any header change rebuilds all), up to 3 jobs at once.
newest_header=$(find core/src fuzz -name '*.h' -printf '%T@\n' | sort -n | tail -1)
stale=()
for src in "${SOURCES[@]}"; do
    obj="$OBJ/$(echo "$src" | tr '/' '_').o"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] ||
       [ "$(stat -c %Y "$obj")" -lt "${newest_header%.*}" ]; then
        stale+=("$src")
    fi
done
# The compiler's messages go to one log per file: a failure prints its log,
# warnings are summed up in a line or two (a warning in a template header
# repeats for every instantiation, with pages of notes).
if [ "${#stale[@]}" -gt 0 ]; then
    echo "compiling ${#stale[@]} file(s)"
    pids=()
    for src in "${stale[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge 3 ]; do sleep 0.2; done
        obj="$OBJ/$(echo "$src" | tr '/' '_').o"
        "$CXX_FUZZ" "${FLAGS[@]}" -c "$src" -o "$obj" 2> "$obj.log" &
        pids+=($!)
    done
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    logs=()
    for src in "${stale[@]}"; do logs+=("$OBJ/$(echo "$src" | tr '/' '_').o.log"); done
    if [ "$failed" -ne 0 ]; then
        cat "${logs[@]}" >&2
        exit 1
    fi
    if grep -q 'warning:' "${logs[@]}"; then
        echo "compiler warnings (the full text is in $OBJ/*.log):"
        grep -h 'warning:' "${logs[@]}" | sort | uniq -c | sort -rn | head -5 || true
    fi
fi
objs=()
for src in "${SOURCES[@]}"; do objs+=("$OBJ/$(echo "$src" | tr '/' '_').o"); done
"$CXX_FUZZ" -fsanitize=fuzzer,address,undefined -Wl,--gc-sections "${objs[@]}" -o "$BIN"

# libFuzzer reports every new input it keeps: its output goes to a log, of
# which a success shows the final line and statistics, a failure the end.
echo "fuzzing for ${SECONDS_TO_RUN}s (log: $OUT/fuzz.log)"
status=0
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$BIN" "$OUT/corpus" fuzz/corpus \
    -max_total_time="$SECONDS_TO_RUN" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$OUT/artifacts/" -print_final_stats=1 > "$OUT/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 80 "$OUT/fuzz.log" >&2
    exit "$status"
fi
grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$OUT/fuzz.log" || true

#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs them.
#
#   bash scripts/fuzz.sh --ci                   every harness for 15 s (the CI smoke run)
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...] the named harnesses (default: all) for SECONDS
#                                               each (default 600)
#
# The harnesses run at the same time, one process each.
#
# Harnesses: netaddress, state_vm, readers, clock_loop. New inputs that widen coverage go to
# build-fuzz/fuzz-work/<harness>/ (kept between runs, never committed); an input that breaks a
# property is written to build-fuzz/fuzz-findings/<harness>/ and fails the run. Keep such an input
# under tests/fuzz_regressions/<harness>/ with a name that says what it found: the normal test
# suite replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

seconds=600
harnesses=()
for arg in "$@"; do
    case "$arg" in
    --ci) seconds=15 ;;
    [0-9]*) seconds=$arg ;;
    netaddress | state_vm | readers | clock_loop) harnesses+=("$arg") ;;
    *)
        echo "usage: $0 --ci | [SECONDS] [netaddress|state_vm|readers|clock_loop ...]" >&2
        exit 2
        ;;
    esac
done
[ ${#harnesses[@]} -gt 0 ] || harnesses=(netaddress state_vm readers clock_loop)

build=${VYR_FUZZ_BUILD_DIR:-$top/build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]/#/fuzz_}"

# A small quarantine keeps the resident size meaningful for -rss_limit_mb; leaks are reported as
# findings (but see clock_loop below).
export ASAN_OPTIONS="quarantine_size_mb=16:detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"

# run <harness>: one fuzzing session; its output goes to build-fuzz/fuzz-logs/<harness>.log.
run() {
    local harness=$1
    local work="$build/fuzz-work/$harness" findings="$build/fuzz-findings/$harness/"
    mkdir -p "$work" "$findings" "$build/fuzz-logs"
    local extra=()
    # Qt deletes some of the client's objects after the run that made them (its single-shot
    # timers live on for their full second), which would make libFuzzer's per-run leak check
    # scan the whole heap after nearly every run; the sanitizer test suite checks the client's
    # leaks instead.
    [ "$harness" = clock_loop ] && extra+=(-detect_leaks=0)
    "$build/fuzz/fuzz_$harness" "$work" "fuzz/corpus/$harness" \
        -max_total_time="$seconds" -malloc_limit_mb=64 -rss_limit_mb=1024 -timeout=10 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings" "${extra[@]}" \
        >"$build/fuzz-logs/$harness.log" 2>&1
}

report() {
    local harness=$1 status=$2 log="$build/fuzz-logs/$1.log"
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    if [ "$status" -eq 0 ]; then
        echo "fuzz_$harness: no finding in ${seconds} s, $runs runs"
    else
        echo "fuzz_$harness: FINDING (exit $status); last lines of $log:"
        tail -n 40 "$log"
        ls -1 "$build/fuzz-findings/$harness/" | sed "s|^|    kept: $build/fuzz-findings/$harness/|"
    fi
}

# All harnesses at once: each is one process, and the machine has the cores.
failed=0
declare -A pids
for harness in "${harnesses[@]}"; do
    run "$harness" &
    pids[$harness]=$!
done
for harness in "${harnesses[@]}"; do
    status=0
    wait "${pids[$harness]}" || status=$?
    report "$harness" "$status"
    [ "$status" -eq 0 ] || failed=1
done
exit "$failed"

#!/usr/bin/env bash
# Smoke run of the benchmark, so that it keeps working: 10 s phases, then a check that every
# figure of the table was printed. No timing is judged here.
#
#   bash bench/smoke.sh [--ci] [--build-dir DIR]
#
# --ci uses the tree that scripts/test.sh has just built (build/); otherwise bench/run.sh picks
# its default.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

args=(--seconds 10)
while [ $# -gt 0 ]; do
    case "$1" in
    --ci) args+=(--build-dir "$top/build"); shift ;;
    --build-dir) args+=(--build-dir "$2"); shift 2 ;;
    *) echo "unknown argument \"$1\"" >&2; exit 64 ;;
    esac
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash "$top/bench/run.sh" "${args[@]}" | tee "$out"

missing=0
for figure in "start-up to mapped window" "steady CPU" "voluntary context switches" \
    "X server CPU" "VmHWM" "VmRSS" "second-turn lag p50" "second-turn lag p99" \
    "second-turn lag max" "skipped seconds" "repeated seconds" "status lag p50" "status lag p99"; do
    # a row whose first two columns hold a number
    if ! grep -E "^\| ${figure}[^|]*\| +[0-9.]+ \|" "$out" >/dev/null; then
        echo "smoke: no figure for \"$figure\"" >&2
        missing=$((missing + 1))
    fi
done
if [ "$missing" -gt 0 ]; then
    echo "bench smoke: $missing figure(s) missing" >&2
    exit 1
fi
echo "bench smoke: every figure printed"

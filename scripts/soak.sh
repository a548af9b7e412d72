#!/usr/bin/env bash
# Hostile-service soak: runs the real vyr_clock under X against vyr_service_stub --chaos, which
# sends good states whose stratum alternates with every kind of bad input in between, and checks
#   - the clock process stays alive;
#   - after each bad input, the window's colour follows the next good state (light gray below
#     stratum 6, yellow from 6 on) within 5 s;
#   - it keeps going: its picture changes (the seconds turn) and its state requests reach the
#     stub, never with a pause of 3 s or more;
#   - its resident size grows by less than 2 MB (from 10 s after the start to the end).
#
#   bash scripts/soak.sh --ci            60 s (the CI run)
#   bash scripts/soak.sh --soak MINUTES  as long as asked
#
# Uses the programs of build/ (VYR_BUILD_DIR overrides it), building them when missing, and the
# service port 127.0.0.1:10163, which must be free. The stub's log, the clock's log and one line
# per sample (time, colour, resident size) stay in build/soak/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

seconds=60
case "${1:-}" in
--ci) ;;
--soak)
    [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "usage: $0 --ci | --soak MINUTES" >&2; exit 2; }
    seconds=$(($2 * 60))
    ;;
*)
    echo "usage: $0 --ci | --soak MINUTES" >&2
    exit 2
    ;;
esac

FOLLOW_LIMIT_S=5
PAUSE_LIMIT_S=3
RSS_LIMIT_KB=2048
WARMUP_S=10
LIGHT_GRAY=C0C0C0
YELLOW=FFFF00

build=${VYR_BUILD_DIR:-$top/build}
clock_bin=$build/src/app/vyr_clock/vyr_clock
stub_bin=$build/tools/vyr_service_stub/vyr_service_stub
if [ ! -x "$clock_bin" ] || [ ! -x "$stub_bin" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$(nproc)" --target vyr_clock vyr_service_stub
fi
if (exec 3<>/dev/tcp/127.0.0.1/10163) 2>/dev/null; then
    echo "soak: port 10163 is taken; the clock talks only to that port" >&2
    exit 1
fi

source scripts/xvfb.sh

out=$build/soak
rm -rf "$out"
mkdir -p "$out/config"
now() { date +%s%3N; } # milliseconds
# Every line the stub logs, stamped with the time it was read.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done; }

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
# Replaces the trap of xvfb.sh, so it stops the X server that xvfb.sh may have started.
trap 'cleanup; [ -z "${VYR_XVFB_PID:-}" ] || kill "$VYR_XVFB_PID" 2>/dev/null || true' EXIT

start=$(now)
"$stub_bin" --chaos 2> >(stamp >"$out/stub.log") &
pids+=($!)
XDG_CONFIG_HOME="$out/config" "$clock_bin" >"$out/clock.log" 2>&1 &
clock_pid=$!
pids+=("$clock_pid")

# The top-level window is the one that carries the program's class.
window=
for _ in $(seq 1 100); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/\("vyr_clock" "VYR Clock"\)/ { print $1; exit }')
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "soak: the clock window never showed" >&2; exit 1; }

# The window's most common colour (its background, whatever the digits cover) and a checksum of
# its whole picture, from one screenshot.
sample() {
    import -window "$window" -depth 8 txt:- >"$out/frame.txt" 2>/dev/null || true
    awk -F'#' 'NR > 1 { c[substr($2, 1, 6)]++ } END { for (k in c) if (c[k] > n) { n = c[k]; best = k } printf "%s ", (best == "" ? "none" : best) }' "$out/frame.txt"
    cksum <"$out/frame.txt" | cut -d' ' -f1
}

echo "soak: ${seconds} s against vyr_service_stub --chaos, logs in $out"
alive=1
end=$((start + seconds * 1000))
while [ "$(now)" -lt "$end" ]; do
    if ! kill -0 "$clock_pid" 2>/dev/null; then
        alive=0
        break
    fi
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$clock_pid/status" 2>/dev/null || echo 0)
    printf '%s %s %s\n' "$(now)" "$(sample)" "$rss" >>"$out/samples.txt"
    sleep 0.2
done

status=0
if [ "$alive" -eq 0 ]; then
    wait "$clock_pid" && code=0 || code=$?
    echo "soak: FAILED: vyr_clock ended (exit status $code); last lines of its log:"
    tail -n 20 "$out/clock.log"
    status=1
fi

# Pair each bad input with the good state after it, and find the first sample, from the moment
# that state was sent, that shows its colour. Times are in milliseconds.
awk -v limit=$((FOLLOW_LIMIT_S * 1000)) -v gray="$LIGHT_GRAY" -v yellow="$YELLOW" '
    FNR == 1 { file++ }
    file == 1 && ((/chaos: sending / && !/chaos: sending the right handshake/) || /chaos: silence for/) {
        name = $0; sub(/.*chaos: (sending )?/, "", name); sub(/ to [0-9.]+:[0-9]+$/, "", name)
        if (name == pending_name && $1 - pending < 500) next # the same input to another client
        pending = $1; pending_name = name; bads++
        if (!(name in kinds)) { kinds[name] = 1; kind_count++ }
    }
    file == 1 && /chaos: good states of stratum/ && match($0, /stratum -?[0-9]+/) {
        s = substr($0, RSTART + 8, RLENGTH - 8) + 0
        if (pending != "") {
            n++; good[n] = $1; want[n] = (s >= 6 ? yellow : gray); what[n] = pending_name
            pending = ""
        }
    }
    file == 2 { m++; t[m] = $1; c[m] = $2 }
    END {
        failures = 0; worst = 0; checked = 0
        for (i = 1; i <= n; i++) {
            if (good[i] + limit > t[m]) continue # too close to the end to judge
            checked++
            seen = -1
            for (j = 1; j <= m; j++) if (t[j] >= good[i] && c[j] == want[i]) { seen = t[j] - good[i]; break }
            if (seen < 0 || seen > limit) {
                failures++
                printf "soak: FAILED: after bad input \"%s\" the colour did not turn %s within %d ms\n", what[i], want[i], limit
            } else {
                if (seen > worst) worst = seen
                if (seen > slowest[what[i]]) slowest[what[i]] = seen
            }
        }
        for (k in slowest) printf "soak:   %5d ms at most after %s\n", slowest[k], k
        printf "soak: %d bad inputs of %d kinds, %d followed by a good state and checked, slowest colour change %d ms\n", bads, kind_count, checked, worst
        if (checked == 0) { print "soak: FAILED: no bad input was followed by a good state"; failures++ }
        if (kind_count < 9) { printf "soak: FAILED: only %d of the 9 kinds of bad input reached the clock\n", kind_count; failures++ }
        exit failures > 0
    }' "$out/stub.log" "$out/samples.txt" || status=1

# The longest pauses: between two state requests that reached the stub (from the first one to the
# last sample), and between two changes of the window's picture.
awk -v limit=$((PAUSE_LIMIT_S * 1000)) '
    FNR == 1 { file++ }
    file == 1 && / state request$/ { if (last != "" && $1 - last > requests) requests = $1 - last; last = $1 }
    file == 2 { if (since == "" || $3 != picture) { if (since != "" && $1 - since > turns) turns = $1 - since; since = $1; picture = $3 } end = $1 }
    END {
        failures = 0
        if (last == "") { print "soak: FAILED: no state request reached the stub"; exit 1 }
        if (end - last > requests) requests = end - last
        if (end - since > turns) turns = end - since
        printf "soak: longest pause %d ms between state requests, %d ms between picture changes\n", requests, turns
        if (requests >= limit) { printf "soak: FAILED: no state request reached the stub for %d ms\n", requests; failures++ }
        if (turns >= limit) { printf "soak: FAILED: the window showed the same picture for %d ms\n", turns; failures++ }
        exit failures > 0
    }' "$out/stub.log" "$out/samples.txt" || status=1

# Resident size: the median of the samples in the five seconds after the warm-up against the
# median of the last five seconds.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'; }
first=$(head -n 1 "$out/samples.txt" | cut -d' ' -f1)
last=$(tail -n 1 "$out/samples.txt" | cut -d' ' -f1)
early=$(awk -v from=$((start + WARMUP_S * 1000)) -v to=$((start + WARMUP_S * 1000 + 5000)) \
    '$1 >= from && $1 < to { print $4 }' "$out/samples.txt" | median)
late=$(awk -v from=$((last - 5000)) '$1 >= from { print $4 }' "$out/samples.txt" | median)
growth=$((late - early))
echo "soak: resident size ${early} kB after ${WARMUP_S} s, ${late} kB at the end ($((($last - $first) / 1000)) s): ${growth} kB"
if [ "$growth" -ge "$RSS_LIMIT_KB" ]; then
    echo "soak: FAILED: resident size grew by ${growth} kB (limit ${RSS_LIMIT_KB} kB)"
    status=1
fi

[ "$status" -eq 0 ] && echo "soak: passed"
exit "$status"

#!/usr/bin/env bash
# The clock against xclock, side by side: each on a private Xvfb, the clock served by the
# stand-in service in a healthy scenario. Prints one table of figures, the clock's as ratios to
# xclock's. See docs/performance.md for what each figure means.
#
#   bash bench/run.sh [--seconds N] [--soak MINUTES] [--build-dir DIR]
#
# --seconds N       length of the steady CPU phase and of the second-turn phase (default 60)
# --soak MINUTES    afterwards, sample RSS every minute for MINUTES and watch the second turns
# --build-dir DIR   build tree to use, configured and built when needed (default: build)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
soak=0
build_dir="$top/build"

usage()
{
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit "${1:-0}"
}

whole_number()
{
    [[ "$2" =~ ^[0-9]+$ ]] || { echo "$1 needs a whole number, got \"$2\"" >&2; exit 64; }
}

while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) whole_number "$1" "${2:-}"; seconds=$2; shift 2 ;;
    --soak) whole_number "$1" "${2:-}"; soak=$2; shift 2 ;;
    --build-dir) [ -n "${2:-}" ] || usage 64; build_dir=$2; shift 2 ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument \"$1\"" >&2; usage 64 ;;
    esac
done
[ "$seconds" -ge 3 ] || { echo "--seconds needs at least 3" >&2; exit 64; }
case "$build_dir" in /*) ;; *) build_dir="$(pwd)/$build_dir" ;; esac

bash "$top/scripts/deps.sh"

# --- build ---------------------------------------------------------------------------------
if [ -f "$build_dir/CMakeCache.txt" ] && grep -q '^VYR_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    echo "$build_dir is a sanitizer build; its timings would mean nothing" >&2
    exit 64
fi
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S "$top" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target vyr_clock vyr_service_stub \
    vyr_bench_maptime vyr_bench_damage vyr_bench_statuslag >/dev/null

find_binary()
{
    local found
    found=$(find "$build_dir" -type f -name "$1" -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
    [ -n "$found" ] || { echo "no $1 in $build_dir" >&2; exit 1; }
    echo "$found"
}
clock_bin=$(find_binary vyr_clock)
stub_bin=$(find_binary vyr_service_stub)
maptime_bin=$(find_binary vyr_bench_maptime)
damage_bin=$(find_binary vyr_bench_damage)
statuslag_bin=$(find_binary vyr_bench_statuslag)
xclock_cmd=(xclock -digital -update 1)

# --- processes we start, ended by their own ids ------------------------------------------------
work=$(mktemp -d /tmp/vyr-bench.XXXXXX)
started=()
cleanup()
{
    exec 3>&- 2>/dev/null || true
    local i
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[i]}" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
fail()
{
    echo "bench: $*" >&2
    failures=$((failures + 1))
}

# Two displays among :80 to :89, one X server each, so each server's CPU is the program's. A
# display counts as ours only when the server that holds its lock is the one we started.
xvfb_pid=""
start_xvfb()
{
    local n _
    for n in $(seq "$1" 89); do
        [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb$n.log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 100); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.05
        done
        if kill -0 "$xvfb_pid" 2>/dev/null && [ "$(tr -d ' ' <"/tmp/.X${n}-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
            started+=("$xvfb_pid")
            xvfb_display=$n
            return
        fi
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    done
    echo "no free X display between :$1 and :89" >&2
    exit 1
}

start_xvfb 80
clock_display=$xvfb_display
clock_xvfb=$xvfb_pid
start_xvfb $((clock_display + 1))
xclock_display=$xvfb_display
xclock_xvfb=$xvfb_pid

# The clock as a user runs it, with settings of its own; xclock as it comes.
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
clock_env=(env -u QT_XCB_GL_INTEGRATION DISPLAY=":$clock_display" QT_QPA_PLATFORM=xcb
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime")
xclock_env=(env DISPLAY=":$xclock_display")

# --- /proc readings, all threads counted -----------------------------------------------------
cpu_ns()
{
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'
}
voluntary_switches()
{
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^voluntary_ctxt_switches:/ { s += $2 } END { printf "%.0f", s }'
}
status_kb()
{
    awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}
now_s() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.${1}f\", $2 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }
field()
{
    # field NAME LINE: the value of NAME=value in a helper's output line, "-" when absent
    local v
    v=$(tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p")
    echo "${v:--}"
}

echo "bench: vyr_clock on :$clock_display, xclock on :$xclock_display, ${seconds} s phases" >&2

# --- start-up: exec to the first map, median of 7 ---------------------------------------------
startup_clock=()
startup_xclock=()
for _ in 1 2 3 4 5 6 7; do
    if line=$("${clock_env[@]}" "$maptime_bin" -- "$clock_bin" 2>>"$work/startup-clock.log"); then
        startup_clock+=("$(field map_ms "$line")")
    else
        fail "vyr_clock start-up not timed (see below)"
        cat "$work/startup-clock.log" >&2
    fi
    if line=$("${xclock_env[@]}" "$maptime_bin" -- "${xclock_cmd[@]}" 2>>"$work/startup-xclock.log"); then
        startup_xclock+=("$(field map_ms "$line")")
    else
        fail "xclock start-up not timed"
    fi
done
startup_clock_ms=$(printf '%s\n' "${startup_clock[@]}" | median)
startup_xclock_ms=$(printf '%s\n' "${startup_xclock[@]}" | median)

# --- the stand-in service, healthy, its scenario fed through a FIFO ---------------------------
if (exec 5<>/dev/tcp/127.0.0.1/10163) 2>/dev/null; then
    echo "something already listens on 127.0.0.1:10163; the benchmark needs that port" >&2
    exit 1
fi
mkfifo "$work/scenario"
"$stub_bin" --port 10163 --stratum 3 --sync-age-ms 100 <"$work/scenario" >"$work/stub.log" 2>&1 &
started+=($!)
stub_pid=$!
exec 3>"$work/scenario"

# --- both programs, side by side --------------------------------------------------------------
"${clock_env[@]}" "$clock_bin" >"$work/clock.log" 2>&1 &
started+=($!)
clock_pid=$!
"${xclock_env[@]}" "${xclock_cmd[@]}" >"$work/xclock.log" 2>&1 &
started+=($!)
xclock_pid=$!
sleep 5

alive()
{
    kill -0 "$1" 2>/dev/null || { fail "$2 is no longer running"; cat "$work/$3" >&2; return 1; }
}
alive "$stub_pid" "the stand-in service" stub.log || exit 1
alive "$clock_pid" vyr_clock clock.log || exit 1
alive "$xclock_pid" xclock xclock.log || exit 1

# --- steady cost --------------------------------------------------------------------------------
pids=("$clock_pid" "$xclock_pid" "$clock_xvfb" "$xclock_xvfb")
declare -A cpu0 sw0 cpu1 sw1
t0=$(now_s)
for p in "${pids[@]}"; do cpu0[$p]=$(cpu_ns "$p"); sw0[$p]=$(voluntary_switches "$p"); done
sleep "$seconds"
t1=$(now_s)
for p in "${pids[@]}"; do cpu1[$p]=$(cpu_ns "$p"); sw1[$p]=$(voluntary_switches "$p"); done
elapsed=$(calc 3 "$t1 - $t0")
cpu_per_min() { calc 1 "(${cpu1[$1]} - ${cpu0[$1]}) / 1e6 * 60 / $elapsed"; }
switches_per_s() { calc 1 "(${sw1[$1]} - ${sw0[$1]}) / $elapsed"; }

# --- second turns: both windows watched at once ----------------------------------------------
watch_seconds()
{
    DISPLAY=":$1" "$damage_bin" --seconds "$2" >"$work/$3" 2>&1 || fail "damage watch of $4 failed"
}
watch_seconds "$clock_display" "$seconds" damage-clock.out vyr_clock &
watch_clock=$!
watch_seconds "$xclock_display" "$seconds" damage-xclock.out xclock &
watch_xclock=$!
wait "$watch_clock" "$watch_xclock" || true
damage_clock=$(tail -n 1 "$work/damage-clock.out")
damage_xclock=$(tail -n 1 "$work/damage-xclock.out")

# --- status lag: stratum 3 to 6 and back, 20 changes -----------------------------------------
if ! status=$(DISPLAY=":$clock_display" "$statuslag_bin" --fifo "$work/scenario" --changes 20 \
    --high "stratum 6" --low "stratum 3" 2>"$work/statuslag.err"); then
    fail "status lag: $status $(cat "$work/statuslag.err")"
fi

alive "$clock_pid" vyr_clock clock.log || true
alive "$xclock_pid" xclock xclock.log || true
mem_mib() { calc 1 "$(status_kb "$1" "$2") / 1024"; }
hwm_clock=$(mem_mib "$clock_pid" VmHWM)
hwm_xclock=$(mem_mib "$xclock_pid" VmHWM)
rss_clock=$(mem_mib "$clock_pid" VmRSS)
rss_xclock=$(mem_mib "$xclock_pid" VmRSS)

# --- the table -----------------------------------------------------------------------------------
row()
{
    # row LABEL CLOCK XCLOCK: the ratio when both are numbers and xclock's is not zero
    local ratio="-"
    if [[ "$2" =~ ^[0-9.]+$ && "$3" =~ ^[0-9.]+$ ]] && awk "BEGIN { exit !($3 > 0) }"; then
        ratio=$(calc 2 "$2 / $3")
    fi
    printf '| %-44s | %10s | %10s | %6s |\n' "$1" "$2" "$3" "$ratio"
}
for v in "$startup_clock_ms" "$startup_xclock_ms"; do [ "$v" != "-" ] || fail "no start-up figure"; done
for line in "$damage_clock" "$damage_xclock"; do
    [ "$(field p99_ms "$line")" != "-" ] || fail "no second-turn figures: $line"
done

echo
echo "vyr_clock against xclock -digital -update 1, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores,"
echo "steady phase ${elapsed} s after 5 s of settling, second turns over ${seconds} s"
echo
printf '| %-44s | %10s | %10s | %6s |\n' figure vyr_clock xclock ratio
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..46})" "$(printf -- '-%.0s' {1..12})" \
    "$(printf -- '-%.0s' {1..12})" "$(printf -- '-%.0s' {1..8})"
row "start-up to mapped window, ms (median of 7)" "$startup_clock_ms" "$startup_xclock_ms"
row "steady CPU, ms per minute" "$(cpu_per_min "$clock_pid")" "$(cpu_per_min "$xclock_pid")"
row "voluntary context switches per second" "$(switches_per_s "$clock_pid")" "$(switches_per_s "$xclock_pid")"
row "X server CPU, ms per minute" "$(cpu_per_min "$clock_xvfb")" "$(cpu_per_min "$xclock_xvfb")"
row "VmHWM, MiB" "$hwm_clock" "$hwm_xclock"
row "VmRSS, MiB" "$rss_clock" "$rss_xclock"
for q in p50 p99 max; do
    row "second-turn lag $q, ms" "$(field ${q}_ms "$damage_clock")" "$(field ${q}_ms "$damage_xclock")"
done
row "seconds watched" "$(field seconds "$damage_clock")" "$(field seconds "$damage_xclock")"
row "skipped seconds" "$(field skipped "$damage_clock")" "$(field skipped "$damage_xclock")"
row "repeated seconds" "$(field repeated "$damage_clock")" "$(field repeated "$damage_xclock")"
row "status lag p50, ms (20 changes)" "$(field p50_ms "$status")" "-"
row "status lag p99, ms (20 changes)" "$(field p99_ms "$status")" "-"

# --- soak: RSS every minute, second turns throughout --------------------------------------------
if [ "$soak" -gt 0 ]; then
    soak_s=$((soak * 60))
    watch_seconds "$clock_display" "$soak_s" soak-clock.out vyr_clock &
    soak_watch_clock=$!
    watch_seconds "$xclock_display" "$soak_s" soak-xclock.out xclock &
    soak_watch_xclock=$!
    echo >&2
    for m in $(seq 0 "$soak"); do
        rc=$(status_kb "$clock_pid" VmRSS 2>/dev/null || echo 0)
        rx=$(status_kb "$xclock_pid" VmRSS 2>/dev/null || echo 0)
        echo "bench: soak minute $m: vyr_clock VmRSS ${rc} kB, xclock VmRSS ${rx} kB" >&2
        [ "$m" -eq 0 ] && { rc0=$rc; rx0=$rx; }
        [ "$m" -lt "$soak" ] && sleep 60
    done
    wait "$soak_watch_clock" "$soak_watch_xclock" || true
    soak_clock=$(tail -n 1 "$work/soak-clock.out")
    soak_xclock=$(tail -n 1 "$work/soak-xclock.out")
    echo
    echo "soak of $soak minutes"
    echo
    printf '| %-44s | %10s | %10s | %6s |\n' figure vyr_clock xclock ratio
    printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..46})" "$(printf -- '-%.0s' {1..12})" \
        "$(printf -- '-%.0s' {1..12})" "$(printf -- '-%.0s' {1..8})"
    row "VmRSS at the start, MiB" "$(calc 1 "$rc0 / 1024")" "$(calc 1 "$rx0 / 1024")"
    row "VmRSS at the end, MiB" "$(calc 1 "$rc / 1024")" "$(calc 1 "$rx / 1024")"
    row "VmRSS growth, MiB" "$(calc 2 "($rc - $rc0) / 1024")" "$(calc 2 "($rx - $rx0) / 1024")"
    row "VmHWM, MiB" "$(mem_mib "$clock_pid" VmHWM)" "$(mem_mib "$xclock_pid" VmHWM)"
    for q in p99 max; do
        row "second-turn lag $q, ms" "$(field ${q}_ms "$soak_clock")" "$(field ${q}_ms "$soak_xclock")"
    done
    row "seconds watched" "$(field seconds "$soak_clock")" "$(field seconds "$soak_xclock")"
    row "skipped seconds" "$(field skipped "$soak_clock")" "$(field skipped "$soak_xclock")"
    row "repeated seconds" "$(field repeated "$soak_clock")" "$(field repeated "$soak_xclock")"
fi

echo "quit" >&3 || true
if [ "$failures" -gt 0 ]; then
    echo "bench: $failures figure(s) could not be taken" >&2
    exit 1
fi

#!/usr/bin/env bash
# Builds vyr_clock and shows it on this X display, against the local VYR service (127.0.0.1,
# port 10163). With --demo it also starts vyr_service_stub, the stand-in service, which cycles
# through a healthy service (light gray), stratum 6 (yellow) and an old synchronisation (red and
# dark red after 10 s), so the colours can be seen without a real service. Other arguments go to
# vyr_clock (try --help). The stand-in service stops when the clock ends.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
args=()
for arg in "$@"; do
    if [ "$arg" = "--demo" ]; then demo=1; else args+=("$arg"); fi
done

if [ -z "${DISPLAY:-}" ]; then
    echo "vyr_clock is an X11 program and needs an X11 display, but DISPLAY is not set." >&2
    echo "Run this from an X11 desktop session, or set DISPLAY to a running X server." >&2
    exit 1
fi

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target vyr_clock vyr_service_stub
export QT_QPA_PLATFORM=xcb

# Whatever holds the service port, most likely a real VYR service, is what the clock shows.
if [ "$demo" -eq 1 ] && (exec 3<>/dev/tcp/127.0.0.1/10163) 2>/dev/null; then
    echo "run: port 10163 on 127.0.0.1 is taken, most likely by a running VYR service, so the" \
        "demo cannot show its colours: the clock shows that service's health instead" >&2
    demo=0
fi

if [ "$demo" -eq 1 ]; then
    demo_scenario() {
        while :; do
            echo "stratum 1"; echo "sync-age 100"; sleep 10
            echo "stratum 6"; sleep 10
            echo "stratum 1"; echo "sync-age 60000"; sleep 16
        done
    }
    fifo=$(mktemp -u /tmp/vyr_demo.XXXXXX)
    mkfifo "$fifo"
    build/tools/vyr_service_stub/vyr_service_stub <"$fifo" 2>/dev/null &
    stub_pid=$!
    demo_scenario >"$fifo" &
    scenario_pid=$!
    trap 'kill "$scenario_pid" "$stub_pid" 2>/dev/null || true; rm -f "$fifo"' EXIT
fi

build/src/app/vyr_clock/vyr_clock ${args[@]+"${args[@]}"}

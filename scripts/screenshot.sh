#!/usr/bin/env bash
# Takes docs/screenshot.png: the clock window against the stand-in service, on a private Xvfb so
# that nothing else is on the screen.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target vyr_clock vyr_service_stub

unset DISPLAY
source scripts/xvfb.sh

config=$(mktemp -d)
build/tools/vyr_service_stub/vyr_service_stub </dev/null 2>/dev/null &
stub_pid=$!
XDG_CONFIG_HOME="$config" build/src/app/vyr_clock/vyr_clock 2>/dev/null &
clock_pid=$!
trap 'kill "$clock_pid" "$stub_pid" 2>/dev/null || true; rm -rf "$config"; kill "$VYR_XVFB_PID" 2>/dev/null || true' EXIT

# The clock's own window, found by the pid that Qt sets on it.
clock_window() {
    xwininfo -root -children | awk '/"VYR Clock"/ { print $1 }' | while read -r id; do
        if xprop -id "$id" _NET_WM_PID | grep -q "= ${clock_pid}\$"; then echo "$id"; fi
    done | head -n 1
}

# Connected after a second, the first state and its light gray half a second to a second later.
mkdir -p docs
shot=$(mktemp --suffix=.png)
for _ in $(seq 1 50); do
    sleep 0.2
    id=$(clock_window)
    [ -n "$id" ] || continue
    import -window "$id" "$shot"
    [ "$(convert "$shot" -format '%[pixel:p{2,2}]' info:)" = "gray(192)" ] && break
done
background=$(convert "$shot" -format '%[pixel:p{2,2}]' info: 2>/dev/null || echo "no window")
if [ "$background" != "gray(192)" ]; then
    echo "the clock did not turn light gray (background: $background); docs/screenshot.png kept" >&2
    rm -f "$shot"
    exit 1
fi
mv "$shot" docs/screenshot.png
echo "wrote docs/screenshot.png ($(identify -format '%wx%h' docs/screenshot.png))"

#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/deps.sh

# The tests listen on and connect to the service port, 127.0.0.1:10163, where a VYR service on
# this machine would answer them. So they run in a network namespace of their own, whose loopback
# no other program shares (two runs can then also go side by side): a plain one as root, else one
# in a user namespace where the system allows that. Where neither can be made, the port must be
# free, and a taken port stops the run here, before anything is built.
if [ -z "${VYR_TEST_NETNS:-}" ]; then
    for netns in "unshare --net" "unshare --user --map-root-user --net"; do
        if $netns ip link set lo up 2>/dev/null; then
            VYR_TEST_NETNS=1 exec $netns bash "$top/scripts/test.sh" "$@"
        fi
    done
    if (exec 3<>/dev/tcp/127.0.0.1/10163) 2>/dev/null; then
        echo "tests: port 10163 on 127.0.0.1 is taken, most likely by a running VYR service, and" \
            "this system allows no private network namespace to run the tests apart from it;" \
            "stop the service while the tests run, or run them as root, and try again" >&2
        exit 1
    fi
else
    ip link set lo up
    echo "=== tests in a network namespace of their own"
fi
source scripts/xvfb.sh

jobs=$(nproc)

echo "=== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
echo "=== tests"
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300)

echo "=== build with sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_SANITIZE=ON
cmake --build build-asan -j "$jobs"
echo "=== tests with sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=${top}/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600)

# Fuzz smoke runs, the benchmark's smoke run and the hostile-service soak come in their own scripts.
for extra in scripts/fuzz.sh bench/smoke.sh scripts/soak.sh; do
    if [ -f "$extra" ]; then
        echo "=== $extra"
        bash "$extra" --ci
    fi
done
echo "=== all tests passed"

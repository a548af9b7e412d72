#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/deps.sh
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

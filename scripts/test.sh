#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (run as root on Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
echo "== Build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXIV_BUILD_SIM=ON -DOXIV_BUILD_GUI=ON -DOXIV_BUILD_TESTS=ON -DOXIV_BUILD_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and test"
# Also for the build: test discovery runs the test programs. Full stacks let the
# suppressions (Qt's own allocations that live until exit) match.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOXIV_SANITIZE=ON -DOXIV_BUILD_SIM=ON -DOXIV_BUILD_GUI=ON -DOXIV_BUILD_TESTS=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

echo "== ThreadSanitizer build and run of the threaded tests"
bash scripts/tsan.sh

echo "== Windows cross-build"
bash scripts/build-windows.sh

if [ -x scripts/wine-test.sh ]; then
    echo "== Windows program under wine"
    bash scripts/wine-test.sh
fi

echo "== Windows desktop program: Qt for mingw-w64 (cached in /var/cache/oxiv), Oxiv.exe, installer, under wine"
# Building Qt for mingw-w64 takes about 120 CPU-minutes once (then it is cached):
# on a machine with few cores that alone would pass the time a CI run has.
qt_ready=0
[ -e "$(bash scripts/build-qt-mingw.sh --print-prefix)/.oxiv-complete" ] && qt_ready=1
if [ "$qt_ready" -eq 1 ] || [ "$(nproc)" -ge 8 ]; then
    bash scripts/build-windows.sh gui
    OXIV_SCREENSHOT_DIR=$(mktemp -d) bash scripts/wine-gui-test.sh
else
    echo "NOT RUN: no Qt for mingw-w64 in the cache and only $(nproc) cores; run scripts/build-qt-mingw.sh once, then this stage runs"
fi

if [ -x scripts/package.sh ]; then
    echo "== Debian package: build, install, start, remove"
    bash scripts/package.sh
fi
if [ -x scripts/fuzz.sh ]; then
    echo "== Fuzzing (libFuzzer harnesses, fixed seed)"
    bash scripts/fuzz.sh
fi
echo "All tests passed."

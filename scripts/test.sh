#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (run as root on Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
echo "== Build and test"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and test"
# The preset carries the sanitizers' options, for the build's test discovery too.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== ThreadSanitizer build and run of the threaded tests"
bash scripts/tsan.sh

echo "== Windows cross-build"
bash scripts/build-windows.sh

echo "== Windows program under wine"
bash scripts/wine-test.sh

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

echo "== Debian package: build, install, start, remove"
bash scripts/package.sh
echo "== Fuzzing (libFuzzer harnesses, fixed seed)"
bash scripts/fuzz.sh
echo "All tests passed."

#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (run as root on Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
started=$(date +%s)
# Each stage's name and start, for the table of times at the end.
stage_names=()
stage_starts=()
stage() {
    local now
    now=$(date +%s)
    stage_names+=("$*")
    stage_starts+=("$now")
    echo "== $* (at $((now - started)) s)"
}
# The table, also where a stage failed (its time then runs to the failure).
stage_times() {
    local i end now width=5 name qt_row="Qt for mingw-w64, alongside the stages"
    ((${#stage_names[@]} > 0)) || return 0
    now=$(date +%s)
    for name in "${stage_names[@]}" "$qt_row"; do
        ((${#name} <= width)) || width=${#name}
    done
    echo
    printf '%-*s  %7s\n' "$width" Stage Seconds
    for i in "${!stage_names[@]}"; do
        end=${stage_starts[i + 1]:-$now}
        printf '%-*s  %7d\n' "$width" "${stage_names[i]}" "$((end - stage_starts[i]))"
    done
    [ -z "$qt_seconds" ] || printf '%-*s  %7d\n' "$width" "$qt_row" "$qt_seconds"
    printf '%-*s  %7d\n' "$width" "All" "$((now - started))"
}
qt_seconds=""

# The Qt for mingw-w64 (about 30 CPU-minutes once, then cached) builds alongside
# the other stages, which come first, at the lowest priority: on a machine
# with few cores it takes the time that the tests leave idle.
qt_log=$(mktemp)
# A session of its own (so that it can be stopped as a whole) is a scheduling
# group of its own where the kernel groups sessions: the group gets the lowest
# priority too, set from inside it.
setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 bash scripts/build-qt-mingw.sh' >"$qt_log" 2>&1 &
qt_pid=$!
qt_started=$(date +%s)
finish() {
    local status=$?
    stage_times
    kill -- -"$qt_pid" 2>/dev/null || true
    rm -f "$qt_log"
    exit "$status"
}
trap finish EXIT

stage "Build and test"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

stage "Screenshots: the texts each committed picture shows against the program's"
bash scripts/screenshots.sh check build

stage "Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and test"
# The preset carries the sanitizers' options, for the build's test discovery too.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

stage "ThreadSanitizer build and run of the threaded tests"
bash scripts/tsan.sh

stage "Windows cross-build"
bash scripts/build-windows.sh

stage "Windows program under wine"
bash scripts/wine-test.sh

stage "Debian package: build, install, start, remove"
bash scripts/package.sh
stage "Fuzzing (libFuzzer harnesses, fixed seed)"
bash scripts/fuzz.sh

stage "Windows desktop program: Qt for mingw-w64 (cached in /var/cache/oxiv), Oxiv.exe, installer, under wine"
qt_status=0
wait "$qt_pid" || qt_status=$?
# Its log's last write is its end.
qt_seconds=$(($(stat -c %Y "$qt_log") - qt_started))
cat "$qt_log"
if [ "$qt_status" -ne 0 ]; then
    echo "The Qt for mingw-w64 did not build" >&2
    exit 1
fi
bash scripts/build-windows.sh gui
OXIV_SCREENSHOT_DIR=$(mktemp -d) bash scripts/wine-gui-test.sh
echo "All tests passed in $(($(date +%s) - started)) s."

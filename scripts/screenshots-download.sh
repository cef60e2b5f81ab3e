#!/usr/bin/env bash
# Writes docs/screenshots/download-*.png, one per page of the download dialog, under Xvfb
# (and download-*.de.png when the build has lang.de.qm).
# Usage: scripts/screenshots-download.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target download_screenshot
if grep -qw translations <<<"$(cmake --build "$build" --target help)"; then
    cmake --build "$build" --target translations
fi
mkdir -p "$root/docs/screenshots"
run() {
    if [ -n "${DISPLAY:-}" ]; then
        QT_QPA_PLATFORM=xcb "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$@"
    fi
}
# A private home, so neither the user's backup folder setting nor the real pictures folder shows up.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
shot() { HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C LC_ALL=C run "$build/tests/download_screenshot" "$root/docs/screenshots" "$@"; }
shot
if [ -f "$build/bin/lang.de.qm" ]; then
    shot "$build/bin/lang.de.qm" de
fi
echo "Wrote $root/docs/screenshots/download-*.png"

#!/usr/bin/env bash
# Writes docs/screenshots/main-*.png, one per page of the main window, under Xvfb.
# Usage: scripts/screenshots-main.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target mainwindow_screenshot
mkdir -p "$root/docs/screenshots"
run() {
    if [ -n "${DISPLAY:-}" ]; then
        QT_QPA_PLATFORM=xcb "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$@"
    fi
}
LANG=C LC_ALL=C run "$build/tests/mainwindow_screenshot" "$root/docs/screenshots"

#!/usr/bin/env bash
# Writes docs/screenshots/main-*.png (and main-*.de.png), one per page of the main
# window, under Xvfb.
# Usage: scripts/screenshots-main.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=scripts/screenshot-lib.sh
source "$root/scripts/screenshot-lib.sh"
cmake --build "$build" --target mainwindow_screenshot
build_translations
mkdir -p "$root/docs/screenshots"
LANG=C LC_ALL=C run "$build/tests/mainwindow_screenshot" "$root/docs/screenshots"
if [ -f "$build/bin/lang.de.qm" ]; then
    LANG=C LC_ALL=C run "$build/tests/mainwindow_screenshot" "$root/docs/screenshots" "$build/bin/lang.de.qm" de
fi

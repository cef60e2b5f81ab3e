#!/usr/bin/env bash
# Writes docs/screenshots/scale2/*.png: the main window's pages, the download
# dialog's pages, the card dialogs and the About box on a screen scaled by 2
# (QT_SCALE_FACTOR=2), under Xvfb.
# Usage: scripts/screenshots-hidpi.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=scripts/screenshot-lib.sh
source "$root/scripts/screenshot-lib.sh"
cmake --build "$build" --target mainwindow_screenshot download_screenshot dialogs_screenshot about_screenshot
out="$root/docs/screenshots/scale2"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dialogs"
# A private home: no backup folder or homepage setting of the user shows up.
shot() {
    HOME="$work" XDG_CONFIG_HOME="$work/.config" QT_SCALE_FACTOR=2 LANG=C LC_ALL=C \
        xvfb-run -a -s "-screen 0 2048x1536x24" env QT_QPA_PLATFORM=xcb "$@"
}
shot "$build/tests/mainwindow_screenshot" "$out"
shot "$build/tests/download_screenshot" "$out"
shot "$build/tests/dialogs_screenshot" "$work/dialogs"
for file in "$work"/dialogs/*.png; do
    cp "$file" "$out/dialog-$(basename "$file")"
done
shot "$build/tests/about_screenshot" "$out/about.png"
echo "Wrote $(ls "$out" | wc -l) pictures to $out"

#!/usr/bin/env bash
# Writes docs/screenshots/download-*.png, one per page of the download dialog, under Xvfb
# (and download-*.de.png when the build has lang.de.qm).
# Usage: scripts/screenshots-download.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=scripts/screenshot-lib.sh
source "$root/scripts/screenshot-lib.sh"
cmake --build "$build" --target download_screenshot
build_translations
mkdir -p "$root/docs/screenshots"
# A private home, so neither the user's backup folder setting nor the real pictures folder shows up.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
shot() { HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C LC_ALL=C run "$build/tests/download_screenshot" "$root/docs/screenshots" "$@"; }
shot
if [ -f "$build/bin/lang.de.qm" ]; then
    shot "$build/bin/lang.de.qm" de
fi
echo "Wrote $root/docs/screenshots/download-*.png"

#!/usr/bin/env bash
# Writes docs/screenshots/dialog-*.png (and dialog-*.de.png) from every page of
# the card dialogs over the simulated card, under Xvfb.
# Usage: scripts/screenshots-dialogs.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=scripts/screenshot-lib.sh
source "$root/scripts/screenshot-lib.sh"
cmake --build "$build" --target dialogs_screenshot
build_translations
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
shot="$build/tests/dialogs_screenshot"
LANG=C LC_ALL=C run "$shot" "$out"
if [ -f "$build/bin/lang.de.qm" ]; then
    run "$shot" "$out" "$build/bin/lang.de.qm" de
fi
mkdir -p "$root/docs/screenshots"
for file in "$out"/*.png; do
    cp "$file" "$root/docs/screenshots/dialog-$(basename "$file")"
done
echo "Wrote $(ls "$out" | wc -l) pictures to $root/docs/screenshots (dialog-*.png)"

#!/usr/bin/env bash
# Writes docs/screenshots/dialog-*.png (and dialog-*.de.png) from every page of
# the card dialogs over the simulated card, under Xvfb.
# Usage: scripts/screenshots-dialogs.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target dialogs_screenshot
targets=$(cmake --build "$build" --target help)
if grep -qw translations <<<"$targets"; then
    cmake --build "$build" --target translations
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
shot="$build/tests/dialogs_screenshot"
run() {
    if [ -n "${DISPLAY:-}" ]; then
        QT_QPA_PLATFORM=xcb "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$@"
    fi
}
LANG=C LC_ALL=C run "$shot" "$out"
if [ -f "$build/bin/lang.de.qm" ]; then
    run "$shot" "$out" "$build/bin/lang.de.qm" de
fi
mkdir -p "$root/docs/screenshots"
for file in "$out"/*.png; do
    cp "$file" "$root/docs/screenshots/dialog-$(basename "$file")"
done
echo "Wrote $(ls "$out" | wc -l) pictures to $root/docs/screenshots (dialog-*.png)"

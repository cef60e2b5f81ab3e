#!/usr/bin/env bash
# Writes docs/screenshots/about.png (and about.de.png) from the About dialog under Xvfb.
# Usage: scripts/screenshots-about.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target about_screenshot translations
mkdir -p "$root/docs/screenshots"
shot="$build/tests/about_screenshot"
run() {
    if [ -n "${DISPLAY:-}" ]; then
        QT_QPA_PLATFORM=xcb "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$@"
    fi
}
# A private settings folder, so a homepage setting of the user does not show up.
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
export XDG_CONFIG_HOME="$settings"
LANG=C LC_ALL=C run "$shot" "$root/docs/screenshots/about.png"
run "$shot" "$root/docs/screenshots/about.de.png" "$build/bin/lang.de.qm"
echo "Wrote $root/docs/screenshots/about.png and about.de.png"

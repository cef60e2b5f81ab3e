#!/usr/bin/env bash
# Writes docs/screenshots/about.png (and about.de.png) from the About dialog under Xvfb.
# Usage: scripts/screenshots-about.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=scripts/screenshot-lib.sh
source "$root/scripts/screenshot-lib.sh"
cmake --build "$build" --target about_screenshot translations
mkdir -p "$root/docs/screenshots"
shot="$build/tests/about_screenshot"
# A private settings folder, so a homepage setting of the user does not show up.
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
export XDG_CONFIG_HOME="$settings"
LANG=C LC_ALL=C run "$shot" "$root/docs/screenshots/about.png"
run "$shot" "$root/docs/screenshots/about.de.png" "$build/bin/lang.de.qm"
echo "Wrote $root/docs/screenshots/about.png and about.de.png"

#!/usr/bin/env bash
# Renders the manuals' pages to docs/screenshots/manual/{manual,manual.de}-<page>.png
# for the README (pdftoppm from poppler-utils).
# Usage: scripts/manual-pages.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target manual
out="$root/docs/screenshots/manual"
mkdir -p "$out"
rm -f "$out"/manual-*.png "$out"/manual.de-*.png
pdftoppm -r 70 -png "$build/bin/Oxiv_manual.pdf" "$out/manual"
pdftoppm -r 70 -png "$build/bin/Oxiv_manual.de.pdf" "$out/manual.de"
ls "$out"

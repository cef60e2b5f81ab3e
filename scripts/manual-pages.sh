#!/usr/bin/env bash
# Renders the manuals' pages to docs/screenshots/manual/{manual,manual.de}-<page>.png
# for the README (pdftoppm from poppler-utils), each with its text beside it
# (<page>.txt, pdftotext).
# Usage: scripts/manual-pages.sh [build folder [output folder]]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target manual
out=${2:-$root/docs/screenshots/manual}
mkdir -p "$out"
rm -f "$out"/manual-*.png "$out"/manual.de-*.png "$out"/manual-*.txt "$out"/manual.de-*.txt
for name in manual manual.de; do
    pdftoppm -r 70 -png "$build/bin/Oxiv_$name.pdf" "$out/$name"
    for png in "$out/$name"-*.png; do
        page=${png##*-}
        page=${page%.png}
        pdftotext -f "$((10#$page))" -l "$((10#$page))" "$build/bin/Oxiv_$name.pdf" "${png%.png}.txt"
    done
done
ls "$out"

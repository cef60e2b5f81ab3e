#!/usr/bin/env bash
# Writes the documentation's screenshots into docs/screenshots under Xvfb.
# Usage: scripts/screenshots.sh TARGET [build folder]   (default: build)
#   main      main-*.png (and main-*.de.png), one per page of the main window
#   about     about.png and about.de.png, the About dialog
#   dialogs   dialog-*.png (and dialog-*.de.png), every page of the card dialogs
#             over the simulated card
#   download  download-*.png (and download-*.de.png), one per page of the
#             download dialog
#   hidpi     scale2/*.png: the main window's pages, the download dialog's
#             pages, the card dialogs and the About box on a screen scaled by 2
#             (QT_SCALE_FACTOR=2)
#   all       all of them
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
    echo "Usage: $0 main|about|dialogs|download|hidpi|all [build folder]" >&2
    exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    usage
fi
target=$1
build=$(cd "${2:-$root/build}" && pwd)
# shellcheck source=scripts/lib/screenshot-lib.sh
source "$root/scripts/lib/screenshot-lib.sh"
shots="$root/docs/screenshots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private home and settings folder for every picture, so that neither the
# user's backup folder nor a homepage setting nor the real pictures folder shows up.
private() { HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$@"; }
# From the program's folder, where the program finds its lang.*.qm: a picture
# in a language loads that and Qt's own catalogue as the program does.
from_bin() { (cd "$build/bin" && "$@"); }
mkdir -p "$shots" "$work/home"

shots_main() {
    cmake --build "$build" --target mainwindow_screenshot translations
    LANG=C LC_ALL=C run "$build/tests/mainwindow_screenshot" "$shots"
    LANG=C LC_ALL=C from_bin run "$build/tests/mainwindow_screenshot" "$shots" de
    echo "Wrote $shots/main-*.png"
}

shots_about() {
    cmake --build "$build" --target about_screenshot translations
    local shot="$build/tests/about_screenshot"
    LANG=C LC_ALL=C private run "$shot" "$shots/about.png"
    private from_bin run "$shot" "$shots/about.de.png" de
    echo "Wrote $shots/about.png and about.de.png"
}

shots_dialogs() {
    cmake --build "$build" --target dialogs_screenshot translations
    local out="$work/dialogs" shot="$build/tests/dialogs_screenshot" file
    mkdir -p "$out"
    LANG=C LC_ALL=C run "$shot" "$out"
    from_bin run "$shot" "$out" de
    for file in "$out"/*.png; do
        cp "$file" "$shots/dialog-$(basename "$file")"
    done
    echo "Wrote $(ls "$out" | wc -l) pictures to $shots (dialog-*.png)"
}

shots_download() {
    cmake --build "$build" --target download_screenshot translations
    local shot="$build/tests/download_screenshot"
    LANG=C LC_ALL=C private run "$shot" "$shots"
    LANG=C LC_ALL=C private from_bin run "$shot" "$shots" de
    echo "Wrote $shots/download-*.png"
}

shots_hidpi() {
    cmake --build "$build" --target mainwindow_screenshot download_screenshot dialogs_screenshot about_screenshot
    local out="$shots/scale2" file
    mkdir -p "$out" "$work/scale2-dialogs"
    scaled() {
        LANG=C LC_ALL=C QT_SCALE_FACTOR=2 private \
            xvfb-run -a -s "-screen 0 2048x1536x24" env QT_QPA_PLATFORM=xcb "$@"
    }
    scaled "$build/tests/mainwindow_screenshot" "$out"
    scaled "$build/tests/download_screenshot" "$out"
    scaled "$build/tests/dialogs_screenshot" "$work/scale2-dialogs"
    for file in "$work"/scale2-dialogs/*.png; do
        cp "$file" "$out/dialog-$(basename "$file")"
    done
    scaled "$build/tests/about_screenshot" "$out/about.png"
    echo "Wrote $(ls "$out" | wc -l) pictures to $out"
}

case "$target" in
main | about | dialogs | download | hidpi) "shots_$target" ;;
all)
    for t in main about dialogs download hidpi; do
        "shots_$t"
    done
    ;;
*) usage ;;
esac

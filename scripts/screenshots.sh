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
#   journey   journey/*.png: the user journey on served cards (root, FUSE, loop devices)
#   manual    manual/*.png: the manuals' pages
#   windows   windows-*.png: the program under wine (needs the Windows desktop
#             build and root for the simulated card)
#   all       all of them
#   check     makes the pictures of main, about, dialogs, download, hidpi and
#             manual afresh in a temporary folder and compares the texts they show
#             with the committed ones (NAME.txt next to each NAME.png); fails,
#             naming the pictures, where one differs
# Every picture gets NAME.txt beside it: the texts it shows, read from the
# widget tree (the manual's pages: their text), committed with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
    echo "Usage: $0 main|about|dialogs|download|hidpi|journey|manual|windows|all|check [build folder]" >&2
    exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    usage
fi
target=$1
build=$(cd "${2:-$root/build}" && pwd)
# shellcheck source=scripts/lib/screenshot-lib.sh
source "$root/scripts/lib/screenshot-lib.sh"
# shellcheck source=scripts/lib/shot-texts.sh
source "$root/scripts/lib/shot-texts.sh"
shots=${OXIV_SHOTS_DIR:-$root/docs/screenshots}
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
    for file in "$out"/*.png "$out"/*.txt; do
        cp "$file" "$shots/dialog-$(basename "$file")"
    done
    echo "Wrote $(ls "$out"/*.png | wc -l) pictures to $shots (dialog-*.png)"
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
    for file in "$work"/scale2-dialogs/*.png "$work"/scale2-dialogs/*.txt; do
        cp "$file" "$out/dialog-$(basename "$file")"
    done
    scaled "$build/tests/about_screenshot" "$out/about.png"
    echo "Wrote $(ls "$out"/*.png | wc -l) pictures to $out"
}

shots_journey() {
    cmake --build "$build" --target journey_driver cardsim oxivcli translations
    # Under the tests' lock of the system's volumes: another run's cards would show up in the pictures.
    flock /run/lock/oxiv-system-volumes.lock \
        bash "$root/tests/journey/journey.sh" --build "$build" --shots "$shots/journey"
}

shots_manual() {
    bash "$root/scripts/manual-pages.sh" "$build" "$shots/manual"
}

shots_windows() {
    OXIV_SCREENSHOT_DIR="$shots" bash "$root/scripts/wine-gui-test.sh"
}

shots_check() {
    local fresh="$work/fresh" status=0
    mkdir -p "$fresh/scale2"
    OXIV_SHOTS_DIR="$fresh" bash "$0" main "$build" >/dev/null
    OXIV_SHOTS_DIR="$fresh" bash "$0" about "$build" >/dev/null
    OXIV_SHOTS_DIR="$fresh" bash "$0" dialogs "$build" >/dev/null
    OXIV_SHOTS_DIR="$fresh" bash "$0" download "$build" >/dev/null
    OXIV_SHOTS_DIR="$fresh" bash "$0" hidpi "$build" >/dev/null
    bash "$root/scripts/manual-pages.sh" "$build" "$fresh/manual" >/dev/null
    for glob in 'main-*' 'about*' 'dialog-*' 'download-*'; do
        compare_shot_texts "$fresh" "$root/docs/screenshots" "$glob" || status=1
    done
    compare_shot_texts "$fresh/scale2" "$root/docs/screenshots/scale2" || status=1
    compare_manual_texts "$fresh/manual" "$root/docs/screenshots/manual" || status=1
    if [ "$status" -ne 0 ]; then
        echo "screenshots.sh check: the pictures named above are older than the texts the program shows" >&2
        return 1
    fi
    echo "screenshots.sh check: every picture shows the program's current texts"
}

case "$target" in
main | about | dialogs | download | hidpi | journey | manual | windows | check) "shots_$target" ;;
all)
    for t in main about dialogs download hidpi manual journey windows; do
        "shots_$t"
    done
    ;;
*) usage ;;
esac

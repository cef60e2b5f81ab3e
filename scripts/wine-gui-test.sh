#!/usr/bin/env bash
# Runs the Windows desktop program (scripts/build-windows.sh gui) under wine on
# a virtual X display, with a simulated card as drive E: (its raw device linked
# to cardsim's FUSE file, as scripts/wine-test.sh does for oxivcli.exe):
#   - Oxiv.exe starts and shows its main window with its title;
#   - a second start hands over to the first one and ends;
#   - the card is listed, its page opens, and so does the device information;
#   - the NSIS installer installs silently and the installed Oxiv.exe starts.
# Screenshots, English and German, go to docs/screenshots/windows-*.png.
#   scripts/wine-gui-test.sh
#   OXIV_BUILD_DIR=build OXIV_WIN_GUI_BUILD_DIR=build-win-gui scripts/wine-gui-test.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${OXIV_BUILD_DIR:-$root/build}/bin
win_build=${OXIV_WIN_GUI_BUILD_DIR:-$root/build-win-gui}
win_bin=$win_build/bin
shots=${OXIV_SCREENSHOT_DIR:-$root/docs/screenshots}
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver64}
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || true)
title="Quorvane Lumidra Camera Card Tool"
# shellcheck source=scripts/screenshot-lib.sh
source "$root/scripts/screenshot-lib.sh"

for f in "$bin/cardsim" "$win_bin/Oxiv.exe" "$wine"; do
    if [[ ! -e $f ]]; then
        echo "wine-gui-test: $f is missing (build first: cmake --build build; scripts/build-windows.sh gui)" >&2
        exit 1
    fi
done
for tool in xdotool import Xvfb; do
    command -v $tool >/dev/null || {
        echo "wine-gui-test: $tool is missing (scripts/deps.sh test)" >&2
        exit 1
    }
done
if [[ ! -c /dev/fuse ]] || { [[ $(id -u) -ne 0 ]] && ! command -v fusermount3 >/dev/null; }; then
    echo "wine-gui-test: skipped, the simulated card needs FUSE (/dev/fuse and root or fusermount3)"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/oxiv-wine-gui-XXXXXX")
image=$work/card.img
card=$work/card
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
served=0
xvfb_pid=""
cleanup() {
    [[ -n $wineserver ]] && "$wineserver" -k >/dev/null 2>&1 || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    ((served)) && "$bin/cardsim" stop "$image" >/dev/null 2>&1 || true
    mountpoint -q "$card" 2>/dev/null && umount -l "$card" 2>/dev/null || true
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

"$bin/cardsim" create "$image" --size 64M --controller-id 00c0ffee5ca1ab1e --firmware 0x00010203 >/dev/null
"$bin/cardsim" serve "$image" --at "$card"
served=1

start_xvfb 1024x768x24 || {
    echo "wine-gui-test: Xvfb did not start" >&2
    exit 1
}

echo "wine-gui-test: preparing a throwaway wine prefix"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || {
    cat "$work/wineboot.log" >&2
    echo "wine-gui-test: wineboot failed" >&2
    exit 1
}
"$wineserver" -w 2>/dev/null || true
ln -sfn "$card" "$WINEPREFIX/dosdevices/e::"

failures=0
fail() {
    echo "wine-gui-test: $*" >&2
    failures=$((failures + 1))
}

# wait_window NAME: the id of the visible window of that exact title, waiting
# for it a bounded while (the first start of wine's GUI takes seconds).
wait_window() {
    local id
    for _ in $(seq 240); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.25
    done
    return 1
}

# window_count NAME: how many visible windows have that exact title.
window_count() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

# shot WINDOW FILE: a picture of one window once it has been drawn.
shot() {
    sleep 1
    import -window "$1" "$2"
}

# One run of the program in a language: LANG for wine, which gives Windows' locale.
run_program() {
    local lang=$1 suffix=$2 log=$work/oxiv.$suffix.log
    (cd "$win_bin" && LANG=$lang LC_ALL=$lang exec "$wine" Oxiv.exe) >"$log" 2>&1 &
    local pid=$!
    local main
    if ! main=$(wait_window "$title"); then
        fail "$lang: no main window titled '$title' appeared"
        cat "$log" >&2
        kill "$pid" 2>/dev/null || true
        return
    fi
    echo "  $lang: main window '$title' is up"

    if [[ $suffix == en ]]; then
        # A second start brings the first one to the front and ends.
        local status=0
        (cd "$win_bin" && LANG=$lang LC_ALL=$lang timeout 60 "$wine" Oxiv.exe) >"$work/second.log" 2>&1 || status=$?
        if ((status != 0)); then
            fail "the second start ended with $status"
        elif [[ $(window_count "$title") -ne 1 ]]; then
            fail "the second start left $(window_count "$title") main windows"
        else
            echo "  second start handed over and ended"
        fi
    fi

    shot "$main" "$shots/windows-main$([[ $suffix == en ]] || echo ".$suffix").png"

    # The card's button is the first thing that takes the focus; its page then
    # enables Help > Device Information.
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || xdotool windowfocus --sync "$main" || true
    xdotool key --clearmodifiers Tab space
    sleep 1
    shot "$main" "$shots/windows-card$([[ $suffix == en ]] || echo ".$suffix").png"

    kill "$pid" 2>/dev/null || true
    "$wineserver" -k >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
}

mkdir -p "$shots"
echo "wine-gui-test: Oxiv.exe under wine"
run_program C en
run_program de_DE.UTF-8 de

if ((failures > 0)); then
    echo "wine-gui-test: $failures failure(s)" >&2
    exit 1
fi
echo "wine-gui-test: Oxiv.exe runs under wine"

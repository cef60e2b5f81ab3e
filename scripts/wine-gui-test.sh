#!/usr/bin/env bash
# Runs the Windows desktop program (scripts/build-windows.sh gui) under wine on
# a virtual X display, with a simulated card as drive E: (its raw device linked
# to cardsim's FUSE file, as scripts/wine-test.sh does for oxivcli.exe):
#   - the download model's tests (download_tests.exe) pass on wine's file system;
#   - Oxiv.exe starts and shows its main window with its title;
#   - a second start hands over to the first one and ends, and the first one's
#     window comes to the front: from under another window, and back from the
#     tray once it was closed;
#   - the program's own start-up, driven from inside (windows_screenshot.exe),
#     lists the card, opens its page and the device information (which only a
#     listed card's page offers), and takes their pictures with the texts they
#     show;
#   - the NSIS installer installs silently and the installed Oxiv.exe starts;
#   - the card dialogs show Qt's own texts in German, in the build's folder and
#     the installed one (german_tests.exe).
# Screenshots, English and German, go to docs/screenshots/windows-*.png with
# their NAME.txt; into another folder (OXIV_SCREENSHOT_DIR), their texts must be
# those of the committed pictures.
#   scripts/wine-gui-test.sh
#   OXIV_SCREENSHOT_DIR=$(mktemp -d) scripts/wine-gui-test.sh
#   OXIV_BUILD_DIR=build OXIV_WIN_GUI_BUILD_DIR=build-win-gui scripts/wine-gui-test.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${OXIV_BUILD_DIR:-$root/build}/bin
win_build=${OXIV_WIN_GUI_BUILD_DIR:-$root/build-win-gui}
win_bin=$win_build/bin
shots=${OXIV_SCREENSHOT_DIR:-$root/docs/screenshots}
committed_shots=$root/docs/screenshots
title="Quorvane Lumidra Camera Card Tool"
# shellcheck source=scripts/lib/screenshot-lib.sh
source "$root/scripts/lib/screenshot-lib.sh"
# shellcheck source=scripts/lib/shot-texts.sh
source "$root/scripts/lib/shot-texts.sh"
wine_name="wine-gui-test"
wine_build_mode="gui"
# shellcheck source=scripts/lib/wine-lib.sh
source "$root/scripts/lib/wine-lib.sh"

wine_need "$bin/cardsim" "$win_bin/Oxiv.exe" "$win_bin/download_tests.exe" "$win_bin/windows_screenshot.exe" "$wine"
for tool in xdotool Xvfb xlogo; do
    command -v $tool >/dev/null || {
        echo "wine-gui-test: $tool is missing (scripts/deps.sh test)" >&2
        exit 1
    }
done
wine_have_fuse || exit 0
xvfb_pid=""
cleanup() {
    wine_card_down
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
wine_card_up oxiv-wine-gui

start_xvfb 1024x768x24 || {
    echo "wine-gui-test: Xvfb did not start" >&2
    exit 1
}
wine_prefix_up

failures=0
fail() {
    echo "wine-gui-test: $*" >&2
    failures=$((failures + 1))
}

# The copy, its times and flush, the uncached read-back, the folder listing and
# the check before the wipe, through the Windows calls.
echo "wine-gui-test: the download model's tests under wine"
if (cd "$win_bin" && timeout 300 "$wine" download_tests.exe) >"$work/download_tests.log" 2>&1 &&
    tr -d '\r' <"$work/download_tests.log" | grep -qE '^\[  PASSED  \] [1-9][0-9]* test'; then
    tr -d '\r' <"$work/download_tests.log" | sed -n '/^\[==========\] .* ran/,$p' | grep -E '^\[  (PASSED|SKIPPED) ' |
        sed 's/^/  /'
else
    tr -d '\r' <"$work/download_tests.log" >&2
    fail "the download model's tests failed under wine"
fi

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

# wait_for COMMAND...: whether the command succeeds within a bounded while.
wait_for() {
    for _ in $(seq 120); do
        "$@" && return 0
        sleep 0.25
    done
    return 1
}

# on_top_of UPPER LOWER: whether window UPPER lies above window LOWER. Without a
# window manager the program's windows are the root's own children, which
# xdotool lists from the bottom of the stack up.
on_top_of() {
    [[ $(xdotool search --maxdepth 1 --onlyvisible --name '.' 2>/dev/null | grep -xE "$1|$2" | tr '\n' ' ') == "$2 $1 " ]]
}

no_window() { [[ $(window_count "$1") -eq 0 ]]; }

# second_start FOLDER CASE: a second Oxiv.exe, which must hand over to the first
# one and end, leaving one main window, visible.
second_start() {
    local status=0
    (cd "$1" && timeout 60 env "${program_env[@]}" "$wine" Oxiv.exe) >"$work/second.log" 2>&1 || status=$?
    if ((status != 0)); then
        fail "the second start ($2) ended with $status"
        cat "$work/second.log" >&2
        return 1
    fi
    if ! wait_window "$title" >/dev/null; then
        fail "the second start ($2) left no main window"
        return 1
    fi
    if [[ $(window_count "$title") -ne 1 ]]; then
        fail "the second start ($2) left $(window_count "$title") main windows"
        return 1
    fi
}

# A German locale of its own, for a machine that has none: wine gives the
# program Windows' locale from the Unix one.
german_locale() {
    mkdir -p "$work/locale"
    localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" >/dev/null 2>&1 || true
    program_env=(LOCPATH="$work/locale" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
}
program_env=(LANG=C LC_ALL=C)

# One run of the program from FOLDER in the locale of program_env; SUFFIX names
# its screenshots, none for "installed".
run_program() {
    local suffix=$1 lang=$2 folder=${3:-$win_bin}
    local log=$work/oxiv.$suffix.log
    (cd "$folder" && exec env "${program_env[@]}" "$wine" Oxiv.exe) >"$log" 2>&1 &
    local pid=$!
    local main
    if ! main=$(wait_window "$title"); then
        fail "$lang: no main window titled '$title' appeared"
        cat "$log" >&2
        for w in $(xdotool search --name '.' 2>/dev/null); do
            echo "  window $w: '$(xdotool getwindowname "$w")'" >&2
        done
        kill "$pid" 2>/dev/null || true
        return
    fi
    echo "  $lang: main window '$title' is up"

    if [[ $suffix == en ]]; then
        # A second start brings the first one to the front and ends: from under
        # a window that covers the whole screen...
        local cover="" cover_pid
        xlogo -geometry 1024x768+0+0 >/dev/null 2>&1 &
        cover_pid=$!
        # Wine may still raise a window it has just shown: the cover goes back on top.
        cover_on_top() { xdotool windowraise "$cover" 2>/dev/null && on_top_of "$cover" "$main"; }
        if ! cover=$(wait_window xlogo) || ! wait_for cover_on_top; then
            fail "no window came over the main window"
        elif second_start "$folder" "under another window"; then
            if wait_for on_top_of "$main" "$cover"; then
                echo "  a second start handed over, ended and raised the window from under another one"
            else
                fail "the second start left the main window under another one"
            fi
        fi
        kill "$cover_pid" 2>/dev/null || true
        wait "$cover_pid" 2>/dev/null || true
        # ...and back from the tray, where closing the window leaves the program.
        xdotool windowfocus --sync "$main" >/dev/null 2>&1 || true
        xdotool key --clearmodifiers alt+F4
        if ! wait_for no_window "$title"; then
            fail "closing the main window did not leave the program in the tray"
        elif second_start "$folder" "in the tray"; then
            echo "  a second start brought the closed window back from the tray"
        fi
        if ! main=$(wait_window "$title"); then
            kill "$pid" 2>/dev/null || true
            wine_server_restart
            wait "$pid" 2>/dev/null || true
            find "$WINEPREFIX/drive_c/users" -name 'oxiv-*.lock' -delete
            return
        fi
    fi

    kill "$pid" 2>/dev/null || true
    # The next start must find no server still shutting down (it then showed no
    # window at all), but one that is up.
    wine_server_restart
    wait "$pid" 2>/dev/null || true
    # The killed instance leaves its lock behind, and wine hands the next
    # Oxiv.exe the same process id, which makes the lock look alive.
    find "$WINEPREFIX/drive_c/users" -name 'oxiv-*.lock' -delete
    [[ $suffix == installed ]] || pictures "$suffix" "$lang"
}

# pictures SUFFIX LANG: the program's start-up in the locale of program_env,
# from the build's folder, driven from inside: windows-main, windows-card and
# windows-deviceinfo (.SUFFIX but for en), each with its texts. Into a folder
# of the run's first, so that a failed run leaves no half of them behind.
pictures() {
    local suffix=$1 lang=$2 out=$work/shots.$1 log=$work/pictures.$1.log status=0 name missing=()
    local ext=${suffix/#en/}
    mkdir -p "$out"
    # Not a Windows path: a Unix one, which wine finds on its drive Z:, where the
    # working directory lies too.
    (cd "$win_bin" && timeout 300 env "${program_env[@]}" "$wine" windows_screenshot.exe "$out" ${ext:+"$ext"}) >"$log" 2>&1 ||
        status=$?
    for name in windows-main windows-card windows-deviceinfo; do
        for f in "$name${ext:+.$ext}.png" "$name${ext:+.$ext}.txt"; do
            [[ -s $out/$f ]] || missing+=("$f")
        done
    done
    if ((status != 0 || ${#missing[@]} > 0)); then
        tr -d '\r' <"$log" >&2
        fail "$lang: the pictures were not taken (status $status${missing:+, no ${missing[*]}})"
        # A program timeout ended is not gone from wine yet.
        wine_server_restart
        return
    fi
    cp "$out"/* "$shots/"
    echo "  $lang: the card is listed, its page and the device information open: $(cd "$out" && echo *.png)"
}

mkdir -p "$shots"
echo "wine-gui-test: Oxiv.exe under wine"
[[ -n ${OXIV_WINE_GUI_ONLY_DE:-} ]] || run_program en English
german_locale
run_program de German

# The installer, silently, then the installed program from its installed place.
installer=$(ls "$win_build"/Oxiv-*-win64.exe 2>/dev/null | head -1 || true)
if [[ -z $installer ]]; then
    fail "no installer in $win_build (scripts/build-windows.sh gui)"
else
    echo "wine-gui-test: installing $(basename "$installer") silently"
    program_env=(LANG=C LC_ALL=C)
    # Under a server of its own that ends with the installer's last program
    # (the menu entries' too), so that all of them have ended when it has.
    wine_server_down
    "$wine" "$installer" /S >"$work/install.log" 2>&1 || fail "the installer ended with $?"
    wine_server_gone || fail "the installer's programs did not end"
    wine_server_up
    installed="$WINEPREFIX/drive_c/Program Files/Oxiv"
    for f in Oxiv.exe Uninstall.exe Qt5Widgets.dll platforms/qwindows.dll lang.de.qm Oxiv_manual.pdf; do
        [[ -f $installed/$f ]] || fail "the installer left out $f"
    done
    if ! find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk' | grep -q .; then
        fail "the installer made no Start-menu entry"
    fi
    if [[ -f $installed/Oxiv.exe ]]; then
        run_program installed installed "$installed"
    fi
fi

# Qt's own texts in German (the button boxes' "Abbrechen"), with the
# translations loaded as the program loads them in its folder: the build's and
# the installed one, so that a bundle without Qt's catalogue fails.
german_qt_texts() {
    local log=$work/german_tests.$2.log
    if [[ ! -f $1/german_tests.exe ]] && ! cp "$win_bin/german_tests.exe" "$1/"; then
        fail "$2: no german_tests.exe (scripts/build-windows.sh gui)"
        return
    fi
    if (cd "$1" && timeout 300 env LANG=C LC_ALL=C "$wine" german_tests.exe) >"$log" 2>&1 &&
        tr -d '\r' <"$log" | grep -qE '^\[  PASSED  \] 1 test'; then
        echo "  $2: the dialogs' Cancel reads Abbrechen in German"
    else
        tr -d '\r' <"$log" >&2
        fail "$2: the dialogs' Qt texts are not in German (Qt's qt_de.qm and the catalogues it names)"
    fi
}
echo "wine-gui-test: Qt's own texts in German"
german_qt_texts "$win_bin" "build"
if [[ -n ${installed:-} && -f ${installed:-}/Oxiv.exe ]]; then
    german_qt_texts "$installed" "installed"
    rm -f "$installed/german_tests.exe"
fi

# A folder other than the documentation's: the texts of the fresh pictures
# must be those of the committed ones.
if [[ $(cd "$shots" && pwd -P) != $(cd "$committed_shots" && pwd -P) ]]; then
    echo "wine-gui-test: the pictures' texts against the committed ones"
    if compare_shot_texts "$shots" "$committed_shots" 'windows-*'; then
        echo "  the pictures show the texts of the committed ones"
    else
        fail "the pictures named above show other texts than the committed ones: scripts/screenshots.sh windows"
    fi
fi

if ((failures > 0)); then
    echo "wine-gui-test: $failures failure(s)" >&2
    exit 1
fi
echo "wine-gui-test: Oxiv.exe runs under wine"

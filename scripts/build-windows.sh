#!/usr/bin/env bash
# Cross-builds the card library and oxivcli.exe for 64-bit Windows with mingw-w64.
# Installs the cross tools from Debian when missing. Any compiler, linker or
# CMake warning fails the build.
#   scripts/build-windows.sh            build into build-win/
#   OXIV_WIN_BUILD_DIR=dir scripts/build-windows.sh
#   scripts/build-windows.sh gui        the desktop program, its DLLs, the NSIS
#                                       installer and the ZIP into build-win-gui/
#                                       (Qt from scripts/build-qt-mingw.sh, the
#                                       manual from the native build in build/)
#   OXIV_WIN_GUI_BUILD_DIR=dir OXIV_BUILD_DIR=build scripts/build-windows.sh gui
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${OXIV_WIN_BUILD_DIR:-$root/build-win}
triple=x86_64-w64-mingw32
mode=${1:-cli}
[[ $mode == cli || $mode == gui ]] || { echo "Usage: $0 [cli|gui]" >&2; exit 2; }

missing=()
command -v ${triple}-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)
command -v ${triple}-windres >/dev/null 2>&1 || missing+=(binutils-mingw-w64-x86-64)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v make >/dev/null 2>&1 || missing+=(make)
if ((${#missing[@]} > 0)); then
    echo "Installing ${missing[*]}"
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

# Runs a step, shows its output, and fails on its failure or on any warning in it.
run_step() {
    local name=$1
    shift
    local log=$log_dir/$name.log
    if ! "$@" 2>&1 | tee "$log"; then
        echo "build-windows: $name failed" >&2
        exit 1
    fi
    if grep -qiE 'warning:|CMake Warning' "$log"; then
        echo "build-windows: $name produced warnings" >&2
        exit 1
    fi
}

# configure PRESET [cache entries]: the preset's configuration into $build.
configure() {
    local preset=$1
    shift
    (cd "$root" && cmake --preset "$preset" -B "$build" "$@")
}

if [[ $mode == gui ]]; then
    build=${OXIV_WIN_GUI_BUILD_DIR:-$root/build-win-gui}
    bash "$root/scripts/build-qt-mingw.sh"
    qt=$(bash "$root/scripts/build-qt-mingw.sh" --print-prefix)
    manual=${OXIV_BUILD_DIR:-$root/build}/bin/Oxiv_manual.pdf
    if [[ ! -f $manual ]]; then
        echo "build-windows: $manual is missing (build the native program first)" >&2
        exit 1
    fi
    # lrelease runs on this machine: the host's Qt tools of the same version.
    linguist=/usr/lib/$(gcc -print-multiarch)/cmake/Qt5LinguistTools
    run_step configure-gui configure windows-gui \
        -DOXIV_QT_MINGW_PREFIX="$qt" \
        -DQt5LinguistTools_DIR="$linguist" \
        -DOXIV_MANUAL_PDF="$manual"
    run_step build-gui cmake --build "$build" --parallel "$(nproc)"
    exe=$build/bin/Oxiv.exe
    for f in "$exe" "$build/bin/oxivcli.exe" "$build/bin/download_tests.exe" "$build/bin/windows_screenshot.exe" \
        "$build/bin/lang.de.qm" "$build/bin/Oxiv_manual.pdf" \
        "$build/bin/Qt5Widgets.dll" "$build/bin/platforms/qwindows.dll" "$build/bin/styles/qwindowsvistastyle.dll" \
        "$build/bin/libstdc++-6.dll" "$build/bin/libgcc_s_seh-1.dll" "$build/bin/libwinpthread-1.dll"; do
        if [[ ! -f $f ]]; then
            echo "build-windows: $f was not produced" >&2
            exit 1
        fi
    done
    headers=$(${triple}-objdump -p "$exe")
    if ! grep -q 'Magic.*020b' <<<"$headers" || ! grep -q 'Subsystem.*Windows GUI' <<<"$headers"; then
        echo "build-windows: $exe is not a 64-bit Windows GUI program" >&2
        exit 1
    fi
    if ! ${triple}-objdump -h "$exe" | grep -q '\.rsrc'; then
        echo "build-windows: $exe carries no resources (version, manifest)" >&2
        exit 1
    fi
    # An icon group (resource type 14) gives Explorer and the Start-menu entry the program's icon.
    if ! grep -qE '^[0-9a-f]+   Entry: ID: 0x00000e,' <<<"$headers"; then
        echo "build-windows: $exe carries no icon" >&2
        exit 1
    fi
    (cd "$build" && run_step package cpack -G "NSIS;ZIP")
    echo "build-windows: built $exe and $(cd "$build" && ls Oxiv-*-win64.exe Oxiv-*-win64.zip | tr '\n' ' ')"
    exit 0
fi

run_step configure configure windows

run_step build cmake --build "$build" --target card oxivcli --parallel "$(nproc)"

exe=$build/bin/oxivcli.exe
if [[ ! -f $exe ]]; then
    echo "build-windows: $exe was not produced" >&2
    exit 1
fi

# The executable must run without the compiler's runtime DLLs.
if command -v ${triple}-objdump >/dev/null 2>&1; then
    runtime_dlls=$(${triple}-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' |
        grep -iE '^(libstdc\+\+|libgcc|libwinpthread)' || true)
    if [[ -n $runtime_dlls ]]; then
        echo "build-windows: $exe depends on $runtime_dlls" >&2
        exit 1
    fi
fi

echo "build-windows: built $exe"

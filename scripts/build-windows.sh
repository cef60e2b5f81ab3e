#!/usr/bin/env bash
# Cross-builds the card library and oxivcli.exe for 64-bit Windows with mingw-w64.
# Installs the cross tools from Debian when missing. Any compiler, linker or
# CMake warning fails the build.
#   scripts/build-windows.sh            build into build-win/
#   OXIV_WIN_BUILD_DIR=dir scripts/build-windows.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${OXIV_WIN_BUILD_DIR:-$root/build-win}
triple=x86_64-w64-mingw32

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

run_step configure cmake -S "$root" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-Werror" \
    -DOXIV_BUILD_TESTS=OFF -DOXIV_BUILD_GUI=OFF -DOXIV_BUILD_SIM=OFF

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

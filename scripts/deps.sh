#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root).
# Usage: deps.sh [build|test|only] [further packages ...]
#   build: what the build and the main job need; test: also what the tests
#   need; only: nothing but the packages named after it.
set -euo pipefail
kind=${1:-build}
shift || true
packages=(
    build-essential cmake ninja-build pkg-config clang-format
    libgtest-dev libgmock-dev
    qtbase5-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev qttranslations5-l10n
    libxxhash-dev xxhash libssl-dev nlohmann-json3-dev zlib1g-dev
    libfuse3-dev fuse3 fusefat dosfstools mtools util-linux acl libudev-dev
    xvfb xauth x11-apps imagemagick
)
if [ "$kind" = only ]; then
    packages=()
fi
packages+=("$@")
if [ "$kind" = test ]; then
    packages+=(g++-mingw-w64-x86-64 mingw-w64-tools binutils-mingw-w64-x86-64 wine64 python3 e2fsprogs udev poppler-utils appstream desktop-file-utils)
    # The Windows desktop build: Qt from its Debian source package, the installer.
    packages+=(dpkg-dev patch nsis googletest xdotool locales)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

#!/usr/bin/env bash
# The main job: installs what is needed, builds, creates a simulated camera card
# with a few recorded photos, activates its security with oxivcli, shows the
# card's status, logs in and lists its files, and then runs the desktop program
# with the card plugged in. Run as root on Debian 12 (serving the card as a
# device needs FUSE and a loop device).
#
# Environment: OXIV_PIN (default 2468), OXIV_SCREENSHOT (default
# out/oxiv-main.png), OXIV_RUN_SECONDS (how long Oxiv runs under Xvfb; default
# 8; with a real DISPLAY it runs until you quit it from the tray).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh build

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXIV_BUILD_SIM=ON -DOXIV_BUILD_GUI=ON -DOXIV_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)"

export OXIV_BIN_DIR="$root/build/bin"
oxivcli="$OXIV_BIN_DIR/oxivcli"
# shellcheck source=scripts/cardsim-fixture.sh
source scripts/cardsim-fixture.sh
trap cardsim_down EXIT

if reason=$(cardsim_skip_reason loop mount); then :; else
    echo "The simulated card cannot be served here: $reason" >&2
    exit 1
fi

pin=${OXIV_PIN:-2468}
cardsim_up CAM01 --variant camera --label CAM01 --size 64M --loop
echo "Simulated camera card: $CARD_LOOP (image $CARD_IMAGE)"

step() { printf '\n$ %s\n' "$*"; "$@"; }
step "$oxivcli" "$CARD_LOOP" status
step "$oxivcli" "$CARD_LOOP" activate --pin "$pin" --retryCounter 5

# What the camera records while the security is active.
photos="$CARD_DIR/photos"
mkdir -p "$photos"
for i in 1 2 3; do
    convert-im6.q16 -size 640x480 "plasma:fractal" -seed "$i" "$photos/DSC_000$i.JPG" 2>/dev/null ||
        head -c 200000 /dev/urandom >"$photos/DSC_000$i.JPG"
done
"$(cardsim_bin)" record "$CARD_IMAGE" --to /DCIM/100CAMRA "$photos"/*
echo "The camera recorded: $(cd "$photos" && echo *)"

step "$oxivcli" "$CARD_LOOP" status
step "$oxivcli" "$CARD_LOOP" login --pin "$pin"
cardsim_mount 2>/dev/null
echo
echo "The card's files after the login (mounted at $CARD_MOUNT):"
find "$CARD_MOUNT" -type f -printf '  %P  %s bytes\n'
head -c 16 "$CARD_MOUNT/DCIM/100CAMRA/DSC_0001.JPG" | od -An -c | head -1
step "$oxivcli" "$CARD_LOOP" logout
echo "After logout the same file reads as:"
head -c 16 "$CARD_MOUNT/DCIM/100CAMRA/DSC_0001.JPG"
echo

if [ -x scripts/run-oxiv.sh ] && [ -x "$OXIV_BIN_DIR/Oxiv" ]; then
    echo
    echo "Starting the desktop program with the card plugged in ..."
    mkdir -p out
    bash scripts/run-oxiv.sh --screenshot "${OXIV_SCREENSHOT:-$root/out/oxiv-main.png}" --wait "${OXIV_RUN_SECONDS:-8}"
fi

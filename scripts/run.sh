#!/usr/bin/env bash
# The main job: installs what is needed, builds, creates a simulated camera card
# with a few recorded photos, activates its security with oxivcli, shows the
# card's status, logs in and lists its files, and then runs the desktop program
# with the card plugged in, as an unprivileged user (the caller of sudo, else a
# demo user "oxiv-demo"). Run as root on Debian 12 (serving the card as a device
# needs FUSE and a loop device).
#
# Environment: OXIV_PIN (default 2468), OXIV_SCREENSHOT (default
# out/oxiv-main.png), OXIV_RUN_SECONDS (how long Oxiv runs under Xvfb; default
# 8; with a real DISPLAY it runs until you quit it from the tray), QT_SCALE_FACTOR
# (passed on to the program, e.g. 2 for a HiDPI screen).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh build

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

export OXIV_BIN_DIR="$root/build/bin"
oxivcli="$OXIV_BIN_DIR/oxivcli"
# shellcheck source=scripts/lib/cardsim-fixture.sh
source scripts/lib/cardsim-fixture.sh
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

# The desktop program as a desktop user runs it: not root, but the user who
# called this through sudo, else a demo user made for it. As the seat's user,
# it gets the card's device and /dev/fuse through ACL entries (what the udev
# rules grant) and mounts the card's FAT itself; both are left as found.
# shellcheck source=scripts/lib/user-lib.sh
source scripts/lib/user-lib.sh
# shellcheck source=scripts/lib/screenshot-lib.sh
source scripts/lib/screenshot-lib.sh
# shellcheck source=scripts/lib/oxiv-session.sh
source scripts/lib/oxiv-session.sh
desktop_user=oxiv-demo
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && id -u "$SUDO_USER" >/dev/null 2>&1; then
    desktop_user=$SUDO_USER
else
    user_create "$desktop_user"
fi
cardsim_unmount
session=$(mktemp -d "${TMPDIR:-/tmp}/oxiv-session.XXXXXX")
finish() {
    set +e
    session_stop
    user_unmount "$session/view"
    user_take_back
    cardsim_down
    rm -rf "$session"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP
# The user must reach the file behind the loop device to trust it, and run the
# program from where it may read it.
chmod 755 "$CARD_DIR" "$session"
mkdir -p "$session/bin" "$session/home" "$session/runtime"
cp "$OXIV_BIN_DIR/Oxiv" "$OXIV_BIN_DIR"/lang.*.qm "$session/bin/"
chown "$desktop_user:" "$session/home" "$session/runtime"
chmod 700 "$session/runtime"
user_give_card "$desktop_user" "$CARD_LOOP" "$session/view"
echo
echo "Starting the desktop program as $desktop_user: $CARD_LOOP with an ACL entry for $desktop_user,"
echo "its files mounted by $desktop_user at $session/view"
# Without a display, a screen as large as the windows: QT_SCALE_FACTOR=2 doubles them.
scale=${QT_SCALE_FACTOR:-1}
session_display "$((800 * ${scale%.*}))x$((600 * ${scale%.*}))x24"
home="$session/home"
if [ "$desktop_user" = "${SUDO_USER:-}" ]; then
    home=$(getent passwd "$desktop_user" | cut -d: -f6)
fi
# Its own instance folder, so that an Oxiv the user already runs does not take
# the start; the bin folder as working directory for lang.*.qm.
(cd "$session/bin" && exec setpriv --reuid="$desktop_user" --regid="$(id -g "$desktop_user")" --init-groups \
    --inh-caps=-all env -i PATH=/usr/bin:/bin HOME="$home" LANG="${LANG:-C.UTF-8}" \
    DISPLAY="$DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} XDG_RUNTIME_DIR="$session/runtime" \
    ${QT_SCALE_FACTOR:+QT_SCALE_FACTOR="$QT_SCALE_FACTOR"} \
    QT_QPA_PLATFORM=xcb ./Oxiv) &
oxiv_pid=$!
# With the user's display it runs until the user quits it.
shot=""
[ "$session_headless" -eq 0 ] || shot="${OXIV_SCREENSHOT:-$root/out/oxiv-main.png}"
session_finish "${OXIV_RUN_SECONDS:-8}" "$shot"

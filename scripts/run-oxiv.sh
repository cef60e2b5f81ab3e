#!/usr/bin/env bash
# Starts Oxiv with a simulated camera card plugged in (cardsim served as a FUSE
# file, its FAT mounted with fusefat). Without a display it runs under Xvfb and
# writes a screenshot, then ends; with a display it runs until Oxiv exits.
#
# Usage: scripts/run-oxiv.sh [--build DIR] [--screenshot FILE] [--wait SECONDS] [-- cardsim create options]
#   default: --build build, --screenshot oxiv-main.png (only without a display), --wait 4
# Example: sudo scripts/run-oxiv.sh --build build-gui -- --label CAM01 --incompatibility 42
# Needs root (fusefat mount), /dev/fuse, and the packages xvfb, x11-apps, imagemagick, fusefat.
# A card that the caller already serves and mounts (CARD_DIR and CARD_MOUNT of
# cardsim-fixture.sh in the environment) is used as it is and left up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib/screenshot-lib.sh
source "$root/scripts/lib/screenshot-lib.sh"
# shellcheck source=scripts/lib/oxiv-session.sh
source "$root/scripts/lib/oxiv-session.sh"
build="$root/build"
shot=""
wait_seconds=4
create_args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --screenshot) shot="$2"; shift 2 ;;
    --wait) wait_seconds="$2"; shift 2 ;;
    --) shift; create_args=("$@"); break ;;
    *) echo "run-oxiv.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" && pwd)
export OXIV_BIN_DIR="$build/bin"
if [ ! -x "$OXIV_BIN_DIR/Oxiv" ]; then
    echo "run-oxiv.sh: no $OXIV_BIN_DIR/Oxiv; build it first (cmake --build $build --target Oxiv cardsim)" >&2
    exit 1
fi
[ ${#create_args[@]} -gt 0 ] || create_args=(--label CAM01)

# shellcheck source=scripts/lib/cardsim-fixture.sh
source "$root/scripts/lib/cardsim-fixture.sh"
runtime=$(mktemp -d)
cleanup() {
    local status=$?
    set +e
    session_stop
    [ "$own_card" -eq 1 ] && cardsim_down
    rm -rf "$runtime"
    exit "$status"
}
own_card=1
if [ -n "${CARD_DIR:-}" ] && [ -n "${CARD_MOUNT:-}" ]; then
    own_card=0
fi
trap cleanup EXIT
[ "$own_card" -eq 0 ] || cardsim_up oxiv "${create_args[@]}" --mount
echo "Card served at ${CARD_LOOP:-$CARD_FILE}, mounted on $CARD_MOUNT"

session_display 800x600x24
if [ "$session_headless" -eq 1 ] && [ -z "$shot" ]; then
    shot="$PWD/oxiv-main.png"
fi

# Its own instance folder, so that an Oxiv already running for this user does
# not take the start; the bin folder as working directory for lang.*.qm.
(cd "$OXIV_BIN_DIR" && XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb exec ./Oxiv) &
oxiv_pid=$!
session_finish "$wait_seconds" "$shot"

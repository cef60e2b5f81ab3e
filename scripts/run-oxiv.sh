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
# shellcheck source=scripts/screenshot-lib.sh
source "$root/scripts/screenshot-lib.sh"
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

# shellcheck source=cardsim-fixture.sh
source "$root/scripts/cardsim-fixture.sh"
xvfb_pid=""
oxiv_pid=""
runtime=$(mktemp -d)
cleanup() {
    local status=$?
    set +e
    if [ -n "$oxiv_pid" ]; then
        kill "$oxiv_pid" 2>/dev/null
        wait "$oxiv_pid" 2>/dev/null
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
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

headless=0
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    [ -n "$shot" ] || shot="$PWD/oxiv-main.png"
    start_xvfb 800x600x24 || { echo "run-oxiv.sh: Xvfb did not start" >&2; exit 1; }
fi

# Its own instance folder, so that an Oxiv already running for this user does
# not take the start; the bin folder as working directory for lang.*.qm.
(cd "$OXIV_BIN_DIR" && XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb exec ./Oxiv) &
oxiv_pid=$!

if [ "$headless" -eq 0 ] && [ -z "$shot" ]; then
    wait "$oxiv_pid" || true
    oxiv_pid=""
    exit 0
fi
# The first scan runs at once; give the window time to list the card.
sleep "$wait_seconds"
if ! kill -0 "$oxiv_pid" 2>/dev/null; then
    echo "run-oxiv.sh: Oxiv ended early" >&2
    exit 1
fi
xwd -root -silent | convert xwd:- "png:$shot"
echo "Screenshot written to $shot"

# Shell fixtures around cardsim: source this file (bash), then
#
#   cardsim_up NAME [create options] [--loop] [--mount]   # a served card in a temp dir
#   ...                                                   # test against it
#   cardsim_down                                          # tear down; safe twice, and from a trap
#
# cardsim_up exports CARD_NAME, CARD_DIR, CARD_IMAGE (the image), CARD_FILE (the
# FUSE file), CARD_LOOP (/dev/loopN with --loop, else empty), CARD_DEVICE (the
# loop device if any, else the FUSE file) and CARD_MOUNT (the read-only fusefat
# view with --mount, else empty). Serving needs /dev/fuse, --loop and --mount
# need root; cardsim_skip_reason tells what a machine lacks.
#
# CARDSIM names the cardsim binary; by default $OXIV_BIN_DIR/cardsim or the
# build's bin/cardsim.

_cardsim_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

cardsim_bin() {
    if [ -n "${CARDSIM:-}" ]; then
        printf '%s\n' "$CARDSIM"
    elif [ -n "${OXIV_BIN_DIR:-}" ] && [ -x "$OXIV_BIN_DIR/cardsim" ]; then
        printf '%s\n' "$OXIV_BIN_DIR/cardsim"
    else
        printf '%s\n' "$_cardsim_here/../../build/bin/cardsim"
    fi
}

# Prints why the machine cannot run a card with the given needs (fuse, loop,
# mount) and returns 1; returns 0 silently when it can.
cardsim_skip_reason() {
    local need
    if [ ! -x "$(cardsim_bin)" ]; then
        echo "cardsim is not built ($(cardsim_bin))"
        return 1
    fi
    for need in fuse "$@"; do
        case "$need" in
        fuse)
            if [ ! -c /dev/fuse ]; then
                echo "no /dev/fuse on this machine"
                return 1
            fi
            if [ "$(id -u)" -ne 0 ] && ! command -v fusermount3 >/dev/null 2>&1; then
                echo "FUSE without root needs fusermount3 (package fuse3)"
                return 1
            fi
            ;;
        loop)
            if [ "$(id -u)" -ne 0 ]; then
                echo "loop devices need root"
                return 1
            fi
            if [ ! -e /dev/loop-control ] || ! command -v losetup >/dev/null 2>&1; then
                echo "no loop devices (/dev/loop-control, losetup) on this machine"
                return 1
            fi
            ;;
        mount)
            if [ "$(id -u)" -ne 0 ]; then
                echo "mounting the card's FAT needs root"
                return 1
            fi
            if ! command -v fusefat >/dev/null 2>&1; then
                echo "fusefat is not installed (package fusefat)"
                return 1
            fi
            ;;
        *)
            echo "unknown need: $need"
            return 1
            ;;
        esac
    done
    return 0
}

_cardsim_mounted() {
    [ -n "$1" ] && grep -qF " $1 " /proc/self/mountinfo 2>/dev/null
}

# Re-reads the card through the loop device's block cache (root).
cardsim_refresh() {
    if [ -n "${CARD_LOOP:-}" ]; then
        blockdev --flushbufs "$CARD_LOOP"
    fi
}

# Mounts the card's FAT read-only with fusefat on $CARD_DIR/mnt (CARD_MOUNT).
cardsim_mount() {
    local source="${CARD_LOOP:-$CARD_FILE}"
    if [ -z "${CARD_DIR:-}" ]; then
        echo "cardsim_mount: no card is up" >&2
        return 1
    fi
    CARD_MOUNT="$CARD_DIR/mnt"
    mkdir -p "$CARD_MOUNT" || return 1
    # fusefat prints its debugging output on stdout.
    if ! fusefat -o "ro,fsname=$source" "$source" "$CARD_MOUNT" >/dev/null; then
        echo "cardsim_mount: fusefat cannot mount $source" >&2
        CARD_MOUNT=""
        return 1
    fi
    export CARD_MOUNT
}

cardsim_unmount() {
    local i
    if _cardsim_mounted "${CARD_MOUNT:-}"; then
        fusermount3 -u "$CARD_MOUNT" 2>/dev/null || umount "$CARD_MOUNT" 2>/dev/null || umount -l "$CARD_MOUNT" 2>/dev/null
        for i in 1 2 3 4 5 6 7 8 9 10; do
            _cardsim_mounted "$CARD_MOUNT" || break
            sleep 0.1
        done
    fi
    CARD_MOUNT=""
    return 0
}

cardsim_up() {
    local name="$1" loop=0 mount=0 arg bin reason
    local create_args=()
    if [ -z "$name" ] || [ "${name#-}" != "$name" ]; then
        echo "usage: cardsim_up NAME [create options] [--loop] [--mount]" >&2
        return 2
    fi
    shift
    for arg in "$@"; do
        case "$arg" in
        --loop) loop=1 ;;
        --mount) mount=1 ;;
        *) create_args+=("$arg") ;;
        esac
    done
    if [ -n "${CARD_DIR:-}" ]; then
        echo "cardsim_up: a card is already up ($CARD_DIR); call cardsim_down first" >&2
        return 1
    fi
    local needs=()
    [ "$loop" -eq 1 ] && needs+=(loop)
    [ "$mount" -eq 1 ] && needs+=(mount)
    if ! reason="$(cardsim_skip_reason "${needs[@]}")"; then
        echo "cardsim_up: $reason" >&2
        return 1
    fi
    bin="$(cardsim_bin)"
    CARD_NAME="$name"
    CARD_DIR="$(mktemp -d "${TMPDIR:-/tmp}/cardsim.$name.XXXXXX")" || return 1
    CARD_IMAGE="$CARD_DIR/$name.img"
    CARD_FILE="$CARD_DIR/$name.card"
    CARD_LOOP=""
    CARD_MOUNT=""
    export CARD_NAME CARD_DIR CARD_IMAGE CARD_FILE CARD_LOOP CARD_MOUNT CARD_DEVICE
    if ! "$bin" create "$CARD_IMAGE" "${create_args[@]}"; then
        cardsim_down
        return 1
    fi
    if [ "$loop" -eq 1 ]; then
        CARD_LOOP="$("$bin" serve "$CARD_IMAGE" --at "$CARD_FILE" --loop)" || { cardsim_down; return 1; }
    else
        "$bin" serve "$CARD_IMAGE" --at "$CARD_FILE" || { cardsim_down; return 1; }
    fi
    CARD_DEVICE="${CARD_LOOP:-$CARD_FILE}"
    if [ "$mount" -eq 1 ] && ! cardsim_mount; then
        cardsim_down
        return 1
    fi
    return 0
}

# Tears down in reverse order: fusefat view, server (loop device, FUSE file),
# then the temp dir. Always returns 0.
cardsim_down() {
    local bin pid i
    [ -n "${CARD_DIR:-}" ] || return 0
    bin="$(cardsim_bin)"
    cardsim_unmount
    if [ -n "${CARD_IMAGE:-}" ] && [ -S "$CARD_IMAGE.ctl" ]; then
        "$bin" stop "$CARD_IMAGE" >/dev/null 2>&1
    fi
    # A server that did not answer: end it by its pid, then clean up after it.
    if [ -f "${CARD_IMAGE:-}.pid" ]; then
        pid="$(cat "$CARD_IMAGE.pid" 2>/dev/null)"
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null
            for i in $(seq 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
        fi
    fi
    if [ -n "${CARD_LOOP:-}" ] && losetup "$CARD_LOOP" 2>/dev/null | grep -qF "$CARD_FILE"; then
        losetup -d "$CARD_LOOP" 2>/dev/null
    fi
    if _cardsim_mounted "${CARD_FILE:-}"; then
        fusermount3 -u -z "$CARD_FILE" 2>/dev/null || umount -l "$CARD_FILE" 2>/dev/null
    fi
    case "$CARD_DIR" in
    "${TMPDIR:-/tmp}"/cardsim.*) rm -rf -- "$CARD_DIR" ;;
    esac
    unset CARD_NAME CARD_DIR CARD_IMAGE CARD_FILE CARD_LOOP CARD_MOUNT CARD_DEVICE
    return 0
}

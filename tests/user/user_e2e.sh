#!/usr/bin/env bash
# Runs the end-to-end cases as an unprivileged user, as a desktop presents a
# card to its user: set up as root (cardsim serves the cards as loop devices),
# the camera card's device given to the user by an ACL entry as the udev rule
# grants it, the card's FAT mounted by the user with fusefat, and an archive
# card that the rule gives nobody, mounted by root and known to udev by
# oxiv-cardid's answer. The test program and oxivcli then run as the user.
#
# Usage: tests/user/user_e2e.sh --build DIR --tests PROGRAM [gtest options]
# Needs root, /dev/fuse, loop devices, fusefat, setfacl (package acl) and
# setpriv. Exit 0 passed, 1 failed, 77 the machine cannot run it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=""
tests=""
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --tests) tests="$2"; shift 2 ;;
    *) break ;;
    esac
done
[ -n "$build" ] && [ -x "$tests" ] || { echo "usage: user_e2e.sh --build DIR --tests PROGRAM" >&2; exit 2; }
export OXIV_BIN_DIR="$build/bin"
# shellcheck source=../../scripts/lib/cardsim-fixture.sh
source "$here/../../scripts/lib/cardsim-fixture.sh"
# shellcheck source=../../scripts/lib/user-lib.sh
source "$here/../../scripts/lib/user-lib.sh"

skip() {
    echo "user_e2e.sh: SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to set the cards up"
reason="$(cardsim_skip_reason loop mount)" || skip "$reason"
for tool in setfacl setpriv useradd; do
    command -v "$tool" >/dev/null || skip "$tool is missing (packages acl, util-linux, passwd)"
done

USER_NAME=oxiv-e2e
work=$(mktemp -d "${TMPDIR:-/tmp}/user-e2e.XXXXXX")
cards=()
cleanup() {
    local status=$? name
    set +e
    for name in "${cards[@]}"; do
        # shellcheck disable=SC1090
        source "$work/$name.env"
        [ -n "${USER_VIEW:-}" ] && user_unmount "$USER_VIEW"
        [ "$name" = archive ] && user_forget_card "$CARD_LOOP"
        cardsim_down
    done
    user_take_back
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

user_create "$USER_NAME" || exit 1
# The user runs copies of the programs: the build may lie where only root can go.
user_bin="$work/bin"
mkdir -p "$user_bin" "$work/home" "$work/backup" "$work/runtime"
cp "$OXIV_BIN_DIR/oxivcli" "$tests" "$user_bin/"
chown "$USER_NAME:" "$work/home" "$work/backup" "$work/runtime"
chmod 700 "$work/runtime"
chmod 755 "$work" "$user_bin"

# The camera card: activated, a photo recorded, then given to the user.
save_card() { # NAME: the fixture's variables, for the clean-up
    declare -p CARD_NAME CARD_DIR CARD_IMAGE CARD_FILE CARD_LOOP CARD_MOUNT CARD_DEVICE USER_VIEW |
        sed 's/^declare -x/declare -gx/; s/^declare --/declare -gx/' >"$work/$1.env"
    cards+=("$1")
}
USER_VIEW="$work/view"
cardsim_up camera --variant camera --label CAM01 --loop >/dev/null || exit 1
save_card camera
chmod 755 "$CARD_DIR"
"$OXIV_BIN_DIR/oxivcli" "$CARD_LOOP" activate --pin 2468 --retryCounter 5 || exit 1
head -c 300000 /dev/urandom >"$work/IMG_0001.JPG"
chmod 644 "$work/IMG_0001.JPG"
"$(cardsim_bin)" record "$CARD_IMAGE" --to /DCIM/100CAMRA "$work/IMG_0001.JPG" >/dev/null || exit 1
user_give_card "$USER_NAME" "$CARD_LOOP" "$USER_VIEW" || exit 1
camera_loop="$CARD_LOOP"
unset CARD_NAME CARD_DIR CARD_IMAGE CARD_FILE CARD_LOOP CARD_MOUNT CARD_DEVICE
USER_VIEW=""

# The archive card: no ACL; its view is root's, as the system mounts it.
cardsim_up archive --variant archive --label ARCHIVE --loop --mount >/dev/null || exit 1
save_card archive
archive_view="$CARD_MOUNT"
user_record_card "$CARD_LOOP" archive

# The sanitizer build's settings, with a copy of the suppressions the user can read.
sanitizer=()
if [ -n "${LSAN_OPTIONS:-}" ]; then
    cp "$here/../sanitizer/lsan.supp" "$work/lsan.supp" && chmod 644 "$work/lsan.supp"
    sanitizer+=(LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0")
fi
[ -n "${ASAN_OPTIONS:-}" ] && sanitizer+=(ASAN_OPTIONS="$ASAN_OPTIONS")
[ -n "${UBSAN_OPTIONS:-}" ] && sanitizer+=(UBSAN_OPTIONS="$UBSAN_OPTIONS")

status=0
user_run "$USER_NAME" env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" LANG=C LC_ALL=C \
    QT_QPA_PLATFORM=offscreen OXIV_BIN_DIR="$user_bin" "${sanitizer[@]}" \
    USER_E2E_DEVICE="$camera_loop" USER_E2E_VIEW="$work/view" USER_E2E_EXPECTED="$work/IMG_0001.JPG" \
    USER_E2E_BACKUP="$work/backup" USER_E2E_ARCHIVE_VIEW="$archive_view" \
    "$user_bin/$(basename "$tests")" "$@" || status=1
exit "$status"

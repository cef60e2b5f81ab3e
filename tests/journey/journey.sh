#!/usr/bin/env bash
# The whole user journey on the real programs, with simulated cards: a camera
# card (L), a microSD camera card (N) and an archive card, served by cardsim
# as loop devices with their FAT mounted read-only by fusefat, as the desktop
# program finds cards on Linux.
#
# Desktop program (tests/journey/journey_driver: the program's own start-up
# and main window, driven by object name), per camera card: activate, unplug,
# the camera records, plug in (read-only step), view files after login,
# download and wipe, then deactivate (L) or factory reset (N). Then the same
# journey with oxivcli on both cards. Every step is checked and photographed;
# at the end each backup is compared with what the camera recorded, byte for
# byte and with file times.
#
# Usage: tests/journey/journey.sh [--build DIR] [--driver PATH] [--shots DIR]
#   default: --build build, --driver BUILD/tests/journey_driver,
#            --shots docs/screenshots/journey
# Needs root, /dev/fuse, loop devices, fusefat and, without DISPLAY, Xvfb
# (packages fuse3, fusefat, xvfb, imagemagick). Exit status 0 passed,
# 1 failed, 2 bad command line, 77 the machine cannot run it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/screenshot-lib.sh
source "$root/scripts/lib/screenshot-lib.sh"
# shellcheck source=scripts/lib/shot-texts.sh
source "$root/scripts/lib/shot-texts.sh"
self="$root/tests/journey/journey.sh"
PIN=2580
# TZ fixed: cardsim records local times and the checks compute them again.
export TZ=UTC

# shellcheck source=scripts/lib/cardsim-fixture.sh
source "$root/scripts/lib/cardsim-fixture.sh"

# Loads one card's fixture variables, saved by card_up.
card_env() {
    # shellcheck disable=SC1090
    source "$JOURNEY_WORK/$1.env"
}

# Recording times of each camera card: photos, then videos. Days below 29 and
# even seconds: FAT keeps two-second steps, and the month shift of fusefat
# (see expected_mtime) stays a plain calendar shift.
photo_time() { [ "$1" = camL ] && echo "2024-05-14 09:12:34" || echo "2024-11-03 17:45:10"; }
video_time() { [ "$1" = camL ] && echo "2024-05-14 09:30:02" || echo "2024-11-03 18:01:58"; }

# The hook the driver calls: ACTION NAME, with JOURNEY_WORK set.
if [ "${1:-}" = "--hook" ]; then
    action="$2"
    card_env "$3"
    bin="$(cardsim_bin)"
    case "$action" in
    unplug)
        # Pulled: the card fails every access and the system drops its mount.
        "$bin" unplug "$CARD_IMAGE" && cardsim_unmount
        ;;
    record)
        # In the camera: powered there (no mount of ours), recorded, pulled again.
        exp="$JOURNEY_WORK/expected/$3"
        "$bin" plug "$CARD_IMAGE" &&
            "$bin" record "$CARD_IMAGE" --time "$(photo_time "$3")" --to /DCIM/100CAMRA \
                "$exp/DCIM/100CAMRA/"* >/dev/null &&
            "$bin" record "$CARD_IMAGE" --time "$(video_time "$3")" --to /DCIM/101VIDEO \
                "$exp/DCIM/101VIDEO/"* >/dev/null &&
            "$bin" unplug "$CARD_IMAGE"
        ;;
    plug)
        # Inserted again: the system mounts it as before.
        "$bin" plug "$CARD_IMAGE" && cardsim_mount >/dev/null
        ;;
    state)
        "$bin" state "$CARD_IMAGE"
        ;;
    *)
        echo "journey.sh: unknown hook $action" >&2
        exit 2
        ;;
    esac
    exit
fi

build="$root/build"
driver=""
shots="$root/docs/screenshots/journey"
compare=""
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --driver) driver="$2"; shift 2 ;;
    --shots) shots="$2"; shift 2 ;;
    # The committed pictures' texts that this run's must equal.
    --compare) compare="$2"; shift 2 ;;
    *) echo "journey.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" 2>/dev/null && pwd) || { echo "journey.sh: no build folder" >&2; exit 2; }
[ -n "$driver" ] || driver="$build/tests/journey_driver"
export OXIV_BIN_DIR="$build/bin"
oxivcli="$OXIV_BIN_DIR/oxivcli"

skip() {
    echo "journey.sh: SKIPPED: $*"
    exit 77
}
for program in "$driver" "$oxivcli" "$OXIV_BIN_DIR/cardsim"; do
    [ -x "$program" ] || { echo "journey.sh: $program is not built" >&2; exit 1; }
done
reason="$(cardsim_skip_reason loop mount)" || skip "$reason"
command -v losetup >/dev/null || skip "losetup is missing"
if [ -z "${DISPLAY:-}" ] && ! command -v Xvfb >/dev/null; then
    skip "no DISPLAY and no Xvfb (package xvfb)"
fi

failures=0
step=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }
expect_eq() { # WHAT EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

JOURNEY_WORK=$(mktemp -d "${TMPDIR:-/tmp}/journey.XXXXXX")
export JOURNEY_WORK
xvfb_pid=""
cards=()
cleanup() {
    local status=$? name
    set +e
    for name in "${cards[@]}"; do
        card_env "$name"
        cardsim_down
    done
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$JOURNEY_WORK"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Its own settings and instance folder: the backup-folder setting and the
# single-instance lock of the user's own Oxiv stay untouched.
export HOME="$JOURNEY_WORK/home" XDG_CONFIG_HOME="$JOURNEY_WORK/home/.config"
export XDG_RUNTIME_DIR="$JOURNEY_WORK/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$HOME/Pictures" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export LANG=C LC_ALL=C

# Serves a card and keeps its fixture variables in $JOURNEY_WORK/NAME.env.
card_up() {
    local name="$1"
    shift
    cardsim_up "$name" "$@" --loop --mount >/dev/null || return 1
    cards+=("$name")
    declare -p CARD_NAME CARD_DIR CARD_IMAGE CARD_FILE CARD_LOOP CARD_MOUNT CARD_DEVICE |
        sed 's/^declare -x/declare -gx/; s/^declare --/declare -gx/' >"$JOURNEY_WORK/$name.env"
    unset CARD_NAME CARD_DIR CARD_IMAGE CARD_FILE CARD_LOOP CARD_MOUNT CARD_DEVICE
}
card_up camL --form-factor L --label CAML --controller-id 00112233445566778899aabbccddeeff || exit 1
card_up camN --form-factor N --label CAMN --controller-id ffeeddccbbaa99887766554433221100 || exit 1
card_up archive --variant archive --label ARCHIVE || exit 1
mount_of() { (card_env "$1" && printf '%s\n' "$CARD_MOUNT"); }
loop_of() { (card_env "$1" && printf '%s\n' "$CARD_LOOP"); }
state_of() { bash "$self" --hook state "$1"; }

# What the camera records: photos and videos of known random content.
for name in camL camN; do
    exp="$JOURNEY_WORK/expected/$name"
    mkdir -p "$exp/DCIM/100CAMRA" "$exp/DCIM/101VIDEO"
    head -c 350000 /dev/urandom >"$exp/DCIM/100CAMRA/IMG_0001.JPG"
    head -c 420017 /dev/urandom >"$exp/DCIM/100CAMRA/IMG_0002.JPG"
    head -c 6291459 /dev/urandom >"$exp/DCIM/101VIDEO/MOV_0001.MP4"
done

if [ -z "${DISPLAY:-}" ]; then
    start_xvfb 1024x768x24 || { echo "journey.sh: Xvfb did not start" >&2; exit 1; }
fi

mkdir -p "$shots"
rm -f "$shots"/*.png "$shots"/*.txt
backup="$JOURNEY_WORK/backup"
# The second backup folder each desktop download also writes to.
backup2="$JOURNEY_WORK/backup2"
mkdir -p "$backup" "$backup2"

# Compares a backup with what was recorded: the same files, byte for byte,
# each with its recording time as the card's view showed it.
expected_mtime() { # NAME RELATIVE-PATH
    local t
    case "$2" in
    */100CAMRA/*) t="$(photo_time "$1")" ;;
    *) t="$(video_time "$1")" ;;
    esac
    # fusefat (the test driver of the card's FAT, not our code) shows every
    # date one month late; copies read through it carry that shift. Real
    # systems show the recorded time itself. The month is moved in the text:
    # date -d would read "+ 1" as a zone offset.
    local year=${t:0:4} month=$((10#${t:5:2} + 1))
    if [ "$month" -eq 13 ]; then
        year=$((year + 1))
        month=1
    fi
    date -d "$(printf '%04d-%02d-%s' "$year" "$month" "${t:8}")" +%s
}
check_backup() { # NAME FOLDER WHAT [checksums]
    local name="$1" folder="$2" what="$3" sums="${4:-}" exp="$JOURNEY_WORK/expected/$1" rel want got
    if [ ! -d "$folder" ]; then
        fail "$what: no backup folder $folder"
        return
    fi
    want="$(cd "$exp" && find . -type f | sort)"
    # fusefat shows the volume label as an empty file at the root; it is no recording.
    got="$(cd "$folder" && find . -type f ! \( -path './*' -empty -regex '\./[A-Z]*' \) \
        ! -path ./Oxiv-checksums.xxh128 | sort)"
    expect_eq "$what: the files recorded" "$want" "$got"
    if [ -n "$sums" ]; then
        # The desktop program's checksum list, as a user would check the backup.
        if (cd "$folder" && xxhsum -q -c Oxiv-checksums.xxh128); then
            ok "$what: xxhsum -c confirms every copy"
        else
            fail "$what: xxhsum -c does not confirm the copies"
        fi
        expect_eq "$what: one checksum line a file" "$(cd "$folder" && find . -type f ! -path ./Oxiv-checksums.xxh128 | wc -l)" \
            "$(wc -l <"$folder/Oxiv-checksums.xxh128")"
    fi
    while IFS= read -r rel; do
        [ -f "$folder/$rel" ] || continue
        cmp -s "$exp/$rel" "$folder/$rel" || fail "$what: $rel differs"
        expect_eq "$what: time of $rel" "$(expected_mtime "$name" "$rel")" "$(stat -c %Y "$folder/$rel")"
    done <<<"$want"
}

# ---- The desktop program --------------------------------------------------
echo "== Desktop program"
hook="JOURNEY_WORK=$JOURNEY_WORK bash $self --hook"
# On a real X display the graphics libraries' set-up is only found by its full
# stack, 30 frames (Qt and Mesa have no frame pointers); a sanitizer build's
# shorter stacks elsewhere keep the other tests fast.
asan_options=${ASAN_OPTIONS:+$ASAN_OPTIONS:}malloc_context_size=30
(cd "$OXIV_BIN_DIR" && ASAN_OPTIONS=$asan_options QT_QPA_PLATFORM=xcb "$driver" --hook "$hook" --shots "$shots" \
    --backup "$backup" --second-backup "$backup2" --pin "$PIN" --archive "$(mount_of archive)" \
    --card "camL=$(mount_of camL)=$JOURNEY_WORK/expected/camL=deactivate" \
    --card "camN=$(mount_of camN)=$JOURNEY_WORK/expected/camN=reset") 2>&1 |
    grep -v -e '^fat type' -e '^Fsioff' -e '^--- ' -e '^dataclusters' -e '^first data' \
        -e '^1st fat' -e '^2nd fat' -e '^fat_eoc'
driver_status=${PIPESTATUS[0]}
expect_eq "desktop journey" 0 "$driver_status"
# The backup a desktop download left in ROOT, as the driver noted it in NOTE.
check_desktop_backup() { # NAME NOTE ROOT WHAT
    local name="$1" note="$2" root="$3" what="$4" folder
    if [ ! -f "$note" ]; then
        fail "$name: the desktop journey left no $what"
        return
    fi
    folder="$(cat "$note")"
    case "$folder" in
    "$root"/lumidra_camera_export_*/20??-??-??_??-??) ok "$name: $what folder layout" ;;
    *) fail "$name: $what folder layout: $folder" ;;
    esac
    check_backup "$name" "$folder" "$name desktop $what" checksums
}
for name in camL camN; do
    check_desktop_backup "$name" "$backup/$name.path" "$backup" backup
    check_desktop_backup "$name" "$backup/$name.second.path" "$backup2" "second backup"
done

# ---- oxivcli ----------------------------------------------------------------
echo "== oxivcli"
# A terminal's worth of text as a picture, for the documentation.
transcript="$JOURNEY_WORK/transcript"
cli_shot() { # NAME
    step=$((step + 1))
    local file
    file="$(printf '%s/cli-%02d-%s.png' "$shots" "$step" "$1")"
    local text
    text="$(cat "$transcript")"
    # The text itself, not label:@file, which ImageMagick's policy forbids; % would be an escape.
    normalise_shot_text <"$transcript" >"${file%.png}.txt"
    if command -v convert >/dev/null &&
        convert -background black -fill '#d0d0d0' -font DejaVu-Sans-Mono -pointsize 13 -border 10 \
            -bordercolor black "label:${text//%/%%}" "$file" 2>/dev/null; then
        ok "screenshot $file"
    fi
    : >"$transcript"
}
# Runs oxivcli on a card as a user types it, into the transcript.
cli() { # NAME ARGS...
    local name="$1" out status
    shift
    out="$("$oxivcli" "$(loop_of "$name")" "$@" 2>&1)"
    status=$?
    {
        printf '$ oxivcli %s %s\n' "$(loop_of "$name")" "$*"
        [ -n "$out" ] && printf '%s\n' "$out"
    } >>"$transcript"
    printf '%s\n' "$out"
    return $status
}
cli_ok() { # WHAT NAME ARGS...
    local what="$1" out
    shift
    out="$(cli "$@")" && [ -z "$out" ] && ok "$what" || fail "$what: $out"
}
status_is() { # WHAT NAME STATE READONLY
    local text
    text="$(cli "$2" status)"
    expect_eq "$1: state" "Card state: $3" "$(sed -n 1p <<<"$text")"
    expect_eq "$1: read-only" "Read-only: $4" "$(sed -n 2p <<<"$text")"
}
cardsim_readonly() { state_of "$1" | sed -n 's/.*"readOnly":\([a-z]*\).*/\1/p'; }

for name in camL camN; do
    : >"$transcript"
    status_is "$name starts transparent" "$name" Transparent false
    cli_ok "$name activate" "$name" activate --pin "$PIN" --retryCounter 3
    status_is "$name activated" "$name" Locked true
    cli_shot "$name-activate"

    bash "$self" --hook unplug "$name" || fail "$name unplug"
    bash "$self" --hook record "$name" || fail "$name record"
    bash "$self" --hook plug "$name" || fail "$name plug"
    # A power cycle leaves the card writable; the read-only step is the user's here.
    status_is "$name plugged in" "$name" Locked false
    cli_ok "$name setReadOnly" "$name" setReadOnly
    expect_eq "$name read-only on the card" true "$(cardsim_readonly "$name")"
    cli_shot "$name-plugged-in"

    mnt="$(mount_of "$name")"
    if cmp -s "$JOURNEY_WORK/expected/$name/DCIM/100CAMRA/IMG_0001.JPG" "$mnt/DCIM/100CAMRA/IMG_0001.JPG"; then
        fail "$name: the recordings are visible before the login"
    else
        ok "$name: the recordings are protected before the login"
    fi
    cli_ok "$name login" "$name" login --pin "$PIN"
    status_is "$name logged in" "$name" Unlocked true
    { echo "\$ find $mnt -type f" && find "$mnt" -type f | sort; } >>"$transcript"
    cli_shot "$name-login"

    # The download by hand: copied with the times, compared, then wiped.
    cli_backup="$backup/cli-$name"
    mkdir -p "$cli_backup" && cp -r --preserve=timestamps "$mnt/." "$cli_backup/"
    check_backup "$name" "$cli_backup" "$name oxivcli backup"
    cli_ok "$name wipeContent" "$name" wipeContent
    status_is "$name wiped" "$name" Unlocked true
    # The view mounted afresh, as after the next insertion.
    (card_env "$name" && cardsim_unmount && cardsim_mount >/dev/null) || fail "$name remount"
    left="$(cd "$(mount_of "$name")" && find . -type f ! -empty | sort)"
    expect_eq "$name: nothing left after the wipe" "" "$left"
    cli_shot "$name-wipe"

    cli_ok "$name deactivate" "$name" deactivate --pin "$PIN"
    status_is "$name deactivated" "$name" Transparent true
    cli_shot "$name-deactivate"

    # A factory reset needs the security active.
    cli_ok "$name activate again" "$name" activate --pin "$PIN" --retryCounter 5
    cli_ok "$name factoryReset" "$name" factoryReset
    status_is "$name reset" "$name" Transparent true
    cli_shot "$name-factoryreset"
done

if [ -n "$compare" ]; then
    compare_shot_texts "$shots" "$compare" '*' '*-download-progress.png' || fail "the journey's pictures show other texts than the committed ones"
fi

if [ "$failures" -eq 0 ]; then
    echo "journey.sh: PASSED (screenshots in $shots)"
    exit 0
fi
echo "journey.sh: $failures check(s) FAILED" >&2
exit 1

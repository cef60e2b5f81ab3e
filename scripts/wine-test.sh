#!/usr/bin/env bash
# Runs the Windows build of oxivcli under wine against a simulated card (the
# drive's raw device linked to cardsim's FUSE file, never to a loop device) and
# checks that it prints and exits as the Linux build does. Then runs the
# refreshing commands and reports what they return under wine.
#   scripts/wine-test.sh
#   OXIV_BUILD_DIR=build OXIV_WIN_BUILD_DIR=build-win WINE=/usr/lib/wine/wine64 scripts/wine-test.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${OXIV_BUILD_DIR:-$root/build}/bin
exe=${OXIV_WIN_BUILD_DIR:-$root/build-win}/bin/oxivcli.exe
wine_name="wine-test"
# shellcheck source=scripts/lib/wine-lib.sh
source "$root/scripts/lib/wine-lib.sh"

wine_need "$bin/oxivcli" "$bin/cardsim" "$exe" "$wine"
wine_have_fuse || exit 0
trap wine_card_down EXIT
wine_card_up oxiv-wine
wine_prefix_up

# The name the Windows program sees as its invocation: wine maps / to drive Z.
win_name="Z:${exe//\//\\}"
failures=0
out=$work/out
mkdir -p "$out"

# linux|wine NAME ARGS...: runs one side, keeping stdout, stderr and the exit status.
run_side() {
    local side=$1 name=$2
    shift 2
    local status=0
    if [[ $side == linux ]]; then
        (exec -a "$win_name" "$bin/oxivcli" "$@") >"$out/$name.$side.out" 2>"$out/$name.$side.err" </dev/null ||
            status=$?
    else
        wine_run "$out/$name.$side.out" "$out/$name.$side.err" "$exe" "$@" || status=$?
        # Windows ends lines with CR LF; the text before them must be the same.
        sed -i 's/\r$//' "$out/$name.$side.out" "$out/$name.$side.err"
    fi
    echo "$status" >"$out/$name.$side.status"
}

# compare NAME ARGS...: ARGS with MP standing for the mount point of each side.
compare() {
    local name=$1
    shift
    local linux_args=() wine_args=() a
    for a in "$@"; do
        if [[ $a == MP ]]; then
            linux_args+=("$card")
            wine_args+=("e:")
        else
            linux_args+=("$a")
            wine_args+=("$a")
        fi
    done
    run_side linux "$name" "${linux_args[@]}"
    [[ -n ${BEFORE_WINE:-} ]] && eval "$BEFORE_WINE"
    run_side wine "$name" "${wine_args[@]}"
    local same=1 part
    for part in out err status; do
        if ! cmp -s "$out/$name.linux.$part" "$out/$name.wine.$part"; then
            same=0
            echo "wine-test: $name: $part differs" >&2
            diff <(od -c "$out/$name.linux.$part") <(od -c "$out/$name.wine.$part") | head -20 >&2 || true
        fi
    done
    if ((same)); then
        echo "  same: $name (exit $(cat "$out/$name.linux.status"))"
    else
        failures=$((failures + 1))
        wine_explain "oxivcli.exe ${wine_args[*]}" "$(cat "$out/$name.wine.status")" \
            "$out/$name.wine.out" "$out/$name.wine.err" "$exe" "${wine_args[@]}"
    fi
}

linux_cli() { "$bin/oxivcli" "$card" "$@" >/dev/null 2>&1; }
status_line() { "$bin/oxivcli" "$card" status | sed -n "$1p"; }

echo "wine-test: comparing oxivcli.exe under wine with the Linux build"
compare help --help
compare short-help -h
compare version --version
compare no-form MP Status
compare status MP status
compare controllerID MP controllerID
compare firmwareVersion MP firmwareVersion
BEFORE_WINE='linux_cli setReadWrite' compare setReadOnly MP setReadOnly
if [[ $(status_line 2) != "Read-only: true" ]]; then
    echo "wine-test: setReadOnly under wine left the card writable" >&2
    failures=$((failures + 1))
fi
linux_cli setReadWrite
BEFORE_WINE='linux_cli setReadOnly' compare setReadWrite MP setReadWrite
if [[ $(status_line 2) != "Read-only: false" ]]; then
    echo "wine-test: setReadWrite under wine left the card read-only" >&2
    failures=$((failures + 1))
fi

"$bin/oxivcli" "$card" activate --pin 1234 --retryCounter 5
compare status-locked MP status
compare wrong-pin-login MP login --pin 9999
if [[ $(status_line 3) != "Login Retry Counter: 3" ]]; then
    echo "wine-test: the wrong PINs did not both count ($(status_line 3))" >&2
    failures=$((failures + 1))
fi

# The refreshing commands end with FSCTL_DISMOUNT_VOLUME, which wine refuses on
# a file (error 87): the card does the command, the refresh reports failure.
report() {
    local name=$1 expect_state=$2
    shift 2
    local start=$SECONDS
    run_side wine "$name" "$@"
    local state
    state=$(status_line 1)
    echo "  wine: $name exit $(cat "$out/$name.wine.status") after $((SECONDS - start)) s," \
        "stderr: '$(tr -d '\n' <"$out/$name.wine.err")', stdout: '$(tr -d '\n' <"$out/$name.wine.out" | head -c 200)';" \
        "card afterwards: $state"
    if [[ $state != "Card state: $expect_state" ]]; then
        echo "wine-test: $name under wine left the card '$state', not $expect_state" >&2
        failures=$((failures + 1))
        wine_explain "oxivcli.exe $*" "$(cat "$out/$name.wine.status")" \
            "$out/$name.wine.out" "$out/$name.wine.err" "$exe" "$@"
    fi
}
echo "wine-test: refreshing commands under wine (reported, not compared)"
report login Unlocked e: login --pin 1234
report logout Locked e: logout

# A PIN beyond ASCII (a-umlaut, euro sign, U+1F600, 1: seven bytes short of
# eight characters in UTF-8, five UTF-16 units) must reach the card as its
# UTF-8, as the Linux build and the desktop program send it, whatever code
# pages wine gives the program: piped in, and as an argument with its admin PIN.
# Wine hands the Unix arguments over in the locale's encoding.
export LC_ALL=C.UTF-8
pin=$(printf '\303\244\342\202\254\360\237\230\2001')
printf '%s\n' "$pin" >"$work/pin.txt"
echo "wine-test: a PIN beyond ASCII under wine"
linux_cli factoryReset
linux_cli setReadWrite
if ! "$bin/oxivcli" "$card" activate --pin "$pin" --retryCounter 5; then
    echo "wine-test: the Linux build could not activate the card with the PIN" >&2
    exit 1
fi
INPUT=$work/pin.txt report login-piped-pin Unlocked e: login --pin -
linux_cli logout
report deactivate-pin Transparent e: deactivate --pin "$pin"

if ((failures > 0)); then
    echo "wine-test: $failures difference(s) between the Windows and the Linux build" >&2
    exit 1
fi
echo "wine-test: the Windows build prints and exits as the Linux build does"

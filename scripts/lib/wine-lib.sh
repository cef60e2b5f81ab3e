# shellcheck shell=bash
# Shared by the scripts that run the Windows build under wine against a
# simulated card (scripts/wine-test.sh, scripts/wine-gui-test.sh). Source it
# after setting bin (the native build's bin/, for cardsim) and wine_name (the
# name in messages).

wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver64}
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || true)

# wine_need FILE...: fails when one of the programs is missing.
wine_need() {
    local f
    for f in "$@"; do
        if [[ ! -e $f ]]; then
            echo "$wine_name: $f is missing (build first: cmake --build build; scripts/build-windows.sh${wine_build_mode:+ $wine_build_mode})" >&2
            exit 1
        fi
    done
}

# wine_have_fuse: false (with a note) where the simulated card cannot be served.
wine_have_fuse() {
    if [[ ! -c /dev/fuse ]] || { [[ $(id -u) -ne 0 ]] && ! command -v fusermount3 >/dev/null; }; then
        echo "$wine_name: skipped, the simulated card needs FUSE (/dev/fuse and root or fusermount3)"
        return 1
    fi
}

# wine_card_up PREFIX: a work folder (work), a served card (image, card) and a
# wine prefix of its own (exported WINEPREFIX and friends). wine_card_down
# takes all of it away again; put it into the EXIT trap.
wine_served=0
wine_card_up() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
    image=$work/card.img
    card=$work/card
    export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
    "$bin/cardsim" create "$image" --size 64M --controller-id 00c0ffee5ca1ab1e --firmware 0x00010203 >/dev/null
    "$bin/cardsim" serve "$image" --at "$card"
    wine_served=1
}

wine_card_down() {
    [[ -n ${work:-} ]] || return 0
    # The server first: it may still hold the card open.
    wine_server_down
    ((wine_served)) && "$bin/cardsim" stop "$image" >/dev/null 2>&1 || true
    mountpoint -q "$card" 2>/dev/null && umount -l "$card" 2>/dev/null || true
    rm -rf --one-file-system "$work"
}

# The server that wine starts for a program is Debian's wrapper's, with -p0: it
# shuts the prefix down the moment the program ends, and the next program boots
# it again (wineboot --init, services) or, started within the shutdown, joins a
# prefix on its way down. So the programs run against one server kept up (-p)
# from wine_server_up to wine_server_down, which every start finds booted and
# running.
wine_server_up() {
    if ! "$wineserver" -p; then
        echo "$wine_name: the wine server did not start" >&2
        exit 1
    fi
}

# wine_server_down: ends the server and every program of the prefix, and waits
# (a bounded while) until they are gone.
wine_server_down() {
    [[ -n $wineserver && -n ${WINEPREFIX:-} ]] || return 0
    "$wineserver" -k >/dev/null 2>&1 || true
    wine_server_gone
}

# wine_server_restart: a new kept server, where the programs of the old one
# are gone (killed).
wine_server_restart() {
    wine_server_down
    wine_server_up
}

# wine_server_gone: waits until the prefix's server has ended, which it does once
# its last program has; says so when it does not within two minutes.
wine_server_gone() {
    timeout 120 "$wineserver" -w 2>/dev/null && return 0
    echo "$wine_name: the wine server of $WINEPREFIX did not end within 120 s; its programs:" >&2
    ps -eo pid,etimes,args | grep -E '[w]ineserver|[.]exe' | sed 's/^/    /' >&2 || true
    return 1
}

# wine_prefix_up: a throwaway wine prefix with the card's FUSE file as the raw
# device of drive E:, booted once to the end (wineboot -i returns before the
# programs it starts have; the server ends after them), then served by the
# kept server.
wine_prefix_up() {
    echo "$wine_name: preparing a throwaway wine prefix"
    local status=0 f
    timeout 300 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || status=$?
    if ((status != 0)) || ! wine_server_gone; then
        cat "$work/wineboot.log" >&2
        echo "$wine_name: wineboot -i failed (status $status)" >&2
        exit 1
    fi
    for f in system.reg user.reg userdef.reg .update-timestamp drive_c/windows/system32/kernel32.dll; do
        if [[ ! -e $WINEPREFIX/$f ]]; then
            cat "$work/wineboot.log" >&2
            echo "$wine_name: wineboot -i left the prefix without $f" >&2
            exit 1
        fi
    done
    ln -sfn "$card" "$WINEPREFIX/dosdevices/e::"
    wine_server_up
}

# wine_run OUT ERR PROGRAM ARGS...: one start, standard input from
# ${INPUT:-/dev/null}, standard output and error into OUT and ERR (WINEDEBUG=-all
# keeps wine's own messages out of them); returns the start's status.
wine_run() {
    local out=$1 err=$2 status=0
    shift 2
    "$wine" "$@" >"$out" 2>"$err" <"${INPUT:-/dev/null}" || status=$?
    return "$status"
}

# wine_explain WHAT STATUS OUT ERR PROGRAM ARGS...: why a start did not do what
# was expected: its status and output, whether the server still runs, and the
# same start again with wine's own messages raised (it may act on the card again:
# the run has failed already).
wine_explain() {
    local what=$1 status=$2 out=$3 err=$4 rerun=$work/rerun.log again=0
    shift 4
    {
        echo "$wine_name: $what: the start ended with status $status"
        echo "  its standard output:"
        tr -d '\r' <"$out" | head -20 | sed 's/^/    /'
        echo "  its standard error:"
        tr -d '\r' <"$err" | head -20 | sed 's/^/    /'
        # -w returns at once where no server runs.
        if timeout 2 "$wineserver" -w 2>/dev/null; then
            echo "  the prefix's wine server is not running"
        else
            echo "  the prefix's wine server is running"
        fi
        # Wine's messages go to standard error, with the program's own.
        WINEDEBUG=err+all,+loaddll,+process,+seh timeout 120 "$wine" "$@" \
            >/dev/null 2>"$rerun" <"${INPUT:-/dev/null}" || again=$?
        echo "  started again with WINEDEBUG=err+all,+loaddll,+process,+seh: status $again; wine's last words:"
        tr -d '\r' <"$rerun" | grep -v ':trace:process:\(Nt\|Get\|Expand\)' | tail -40 | sed 's/^/    /'
    } >&2
}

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
    # wineserver first: it may still hold the card open.
    [[ -n $wineserver ]] && "$wineserver" -k >/dev/null 2>&1 || true
    ((wine_served)) && "$bin/cardsim" stop "$image" >/dev/null 2>&1 || true
    mountpoint -q "$card" 2>/dev/null && umount -l "$card" 2>/dev/null || true
    rm -rf --one-file-system "$work"
}

# wine_prefix_up: a throwaway wine prefix with the card's FUSE file as the raw
# device of drive E:.
wine_prefix_up() {
    echo "$wine_name: preparing a throwaway wine prefix"
    "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || {
        cat "$work/wineboot.log" >&2
        echo "$wine_name: wineboot failed" >&2
        exit 1
    }
    "$wineserver" -w 2>/dev/null || true
    ln -sfn "$card" "$WINEPREFIX/dosdevices/e::"
}

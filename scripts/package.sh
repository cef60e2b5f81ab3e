#!/usr/bin/env bash
# Builds the Debian package (build-pkg/oxiv_*.deb) and checks it on this machine:
# its content, lintian, installing it, starting both programs from it, the udev
# helper on a card and on a plain file, and removing it again. Run as root on
# Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="build-pkg"

bash scripts/deps.sh build dpkg-dev desktop-file-utils appstream lintian

echo "== Package build"
# The simulated card is built for the check below; it is not packaged. Debian's
# hardening flags (fortified functions, stack protector, read-only relocations
# bound at start), as its own packages are built with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset package \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build --preset package -j "$(nproc)"
rm -f "$build"/oxiv_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/oxiv_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "cpack made no single oxiv_*.deb" >&2
    exit 1
fi
deb=${debs[0]}
echo "built $deb"

fail() {
    echo "package check failed: $*" >&2
    exit 1
}

echo "== Package content"
expected="./etc/xdg/autostart/oxiv.desktop
./usr/bin/Oxiv
./usr/bin/oxivcli
./usr/lib/oxiv/Oxiv
./usr/lib/oxiv/Oxiv_manual.de.pdf
./usr/lib/oxiv/Oxiv_manual.pdf
./usr/lib/oxiv/lang.de.qm
./usr/lib/udev/oxiv-cardid
./usr/lib/udev/rules.d/70-oxiv-card.rules
./usr/lib/udev/rules.d/74-oxiv-card-late.rules
./usr/share/applications/oxiv.desktop
./usr/share/doc/oxiv/changelog.gz
./usr/share/doc/oxiv/copyright
./usr/share/icons/hicolor/16x16/apps/oxiv.png
./usr/share/icons/hicolor/22x22/apps/oxiv.png
./usr/share/icons/hicolor/24x24/apps/oxiv.png
./usr/share/icons/hicolor/32x32/apps/oxiv.png
./usr/share/icons/hicolor/48x48/apps/oxiv.png
./usr/share/icons/hicolor/64x64/apps/oxiv.png
./usr/share/icons/hicolor/128x128/apps/oxiv.png
./usr/share/icons/hicolor/256x256/apps/oxiv.png
./usr/share/icons/hicolor/scalable/apps/oxiv.svg
./usr/share/man/man1/Oxiv.1.gz
./usr/share/man/man1/oxivcli.1.gz
./usr/share/metainfo/com.quorvane.oxiv.metainfo.xml"
# Files and links only; exactly these, so that nothing else (cardsim, tests) slips in.
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$actual" != "$(sort <<<"$expected")" ]; then
    diff <(sort <<<"$expected") <(printf '%s\n' "$actual") >&2 || true
    fail "unexpected file list (- expected, + packaged)"
fi
dpkg-deb -f "$deb" Package Version Maintainer Recommends Depends
[ "$(dpkg-deb -f "$deb" Package)" = oxiv ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Quorvane <support@quorvane.com>" ] || fail "maintainer"
dpkg-deb -f "$deb" Recommends | grep -qw qttranslations5-l10n || fail "qttranslations5-l10n not recommended"
dpkg-deb -f "$deb" Depends | grep -qw libqt5widgets5 || fail "no Qt dependency from dpkg-shlibdeps"

echo "== lintian"
# As Debian checks its packages: no error and no warning. As root here, which
# lintian only warns about; it reads the package and runs nothing of it.
lintian --allow-root --fail-on error,warning "$deb" || fail "lintian (above)"

work=$(mktemp -d)
oxiv_pid=""
cleanup() {
    if [ -n "$oxiv_pid" ]; then
        kill "$oxiv_pid" 2>/dev/null || true
        wait "$oxiv_pid" 2>/dev/null || true
    fi
    if declare -F cardsim_down >/dev/null; then
        cardsim_down
    fi
    if dpkg-query -W oxiv >/dev/null 2>&1; then
        dpkg --purge oxiv >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/oxiv.desktop" "$work/root/etc/xdg/autostart/oxiv.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.quorvane.oxiv.metainfo.xml"
grep -qx 'Exec=Oxiv --background' "$work/root/etc/xdg/autostart/oxiv.desktop" || fail "autostart Exec line"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './conffiles' || fail "no conffiles"

echo "== Install"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --reinstall "$root/$deb" >/dev/null
[ -x /usr/lib/udev/oxiv-cardid ] || fail "oxiv-cardid not installed"
version=$(/usr/bin/oxivcli --version)
echo "oxivcli --version: $version"
[[ "$version" == v* ]] || fail "oxivcli --version printed '$version'"
# The manual page is the help turned into roff: one entry for every command.
page=$(zcat /usr/share/man/man1/oxivcli.1.gz)
commands=$(/usr/bin/oxivcli --help | sed -n 's/^\([A-Za-z]\+\)\( [^:]*\)\?: .*/\1/p')
[ "$(wc -w <<<"$commands")" -ge 10 ] || fail "oxivcli --help lists too few commands: $commands"
for command in $commands; do
    grep -q '^\\fB'"$command"'\\fR\( \|$\)' <<<"$page" ||
        fail "the manual page of oxivcli has no entry for $command"
done

echo "== oxiv-cardid"
# A card as the simulated card serves it (a regular file, as the card library takes it).
export CARDSIM="$root/$build/bin/cardsim"
# shellcheck source=scripts/lib/cardsim-fixture.sh
source scripts/lib/cardsim-fixture.sh
if reason=$(cardsim_skip_reason); then
    loop=()
    if cardsim_skip_reason loop >/dev/null && command -v udevadm >/dev/null; then
        loop=(--loop)
    fi
    cardsim_up pkgcard --size 8M "${loop[@]}" >/dev/null
    for device in "$CARD_FILE" ${CARD_LOOP:+"$CARD_LOOP"}; do
        out=$(/usr/lib/udev/oxiv-cardid "$device") || fail "oxiv-cardid on the served card $device: status $?"
        [ "$out" = OXIV_CARD=camera ] || fail "oxiv-cardid on the served card $device printed '$out'"
        echo "served camera card $device: $out"
    done
    # The rules as udev runs them, on the loop device (the installed rules only take
    # SD card readers, so copies that also take loop devices, for this run only).
    checks=(/run/udev/rules.d/70-oxiv-card.rules /run/udev/rules.d/74-oxiv-card-late.rules)
    if [ -n "$CARD_LOOP" ] && [ ! -e "${checks[0]}" ] && [ ! -e "${checks[1]}" ]; then
        mkdir -p /run/udev/rules.d
        sed -e 's/^KERNEL!="sd\*|mmcblk\*"/KERNEL!="sd*|mmcblk*|loop*"/' \
            -e 's/^\(KERNEL=="sd\*", ATTRS{removable}=="1", GOTO="oxiv_card_medium"\)$/\1\nKERNEL=="loop*", GOTO="oxiv_card_medium"/' \
            /usr/lib/udev/rules.d/70-oxiv-card.rules >"${checks[0]}"
        sed 's/^KERNEL!="sd\*|mmcblk\*"/KERNEL!="sd*|mmcblk*|loop*"/' /usr/lib/udev/rules.d/74-oxiv-card-late.rules \
            >"${checks[1]}"
        udevadm test --action=add "/sys/class/block/$(basename "$CARD_LOOP")" >"$work/udev.log" 2>&1 || true
        udevadm test --action=remove "/sys/class/block/$(basename "$CARD_LOOP")" >/dev/null 2>&1 || true
        rm -f "${checks[@]}"
        if ! grep -qx 'OXIV_CARD=camera' "$work/udev.log" || ! grep -q '^CURRENT_TAGS=.*:uaccess:' "$work/udev.log"; then
            grep -i oxiv "$work/udev.log" >&2 || true
            fail "udev did not tag the camera card for uaccess"
        fi
        echo "udev rule: OXIV_CARD=camera, tagged uaccess"
    fi
    cardsim_down
else
    echo "skipped the served card: $reason"
fi
# A FAT32 image with the archive card's identification in sector 13.
truncate -s 40M "$work/archive.img"
mkfs.fat -F 32 -R 32 "$work/archive.img" >/dev/null
printf 'Quorvane-KOV-SD-ccv2' | dd of="$work/archive.img" bs=1 seek=$((13 * 512)) conv=notrunc status=none
printf 'KOVN' | dd of="$work/archive.img" bs=1 seek=$((13 * 512 + 32)) conv=notrunc status=none
out=$(/usr/lib/udev/oxiv-cardid "$work/archive.img") || fail "oxiv-cardid on an archive image: status $?"
[ "$out" = OXIV_CARD=archive ] || fail "oxiv-cardid on an archive image printed '$out'"
echo "archive image: $out"
head -c $((64 * 512)) /dev/urandom >"$work/plain.bin"
status=0
out=$(/usr/lib/udev/oxiv-cardid "$work/plain.bin") || status=$?
[ "$status" -eq 1 ] && [ -z "$out" ] || fail "oxiv-cardid on a plain file: status $status, output '$out'"
echo "plain file: not a card (status 1)"

echo "== Oxiv --background"
# From another folder, so that the wrapper has to find the translations; with a
# runtime folder of its own, so that no other instance of this user counts.
mkdir -m 700 "$work/runtime" "$work/home"
(cd / && exec env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
    LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LANGUAGE=de Oxiv --background) >"$work/oxiv.log" 2>&1 &
oxiv_pid=$!
sleep 3
if ! kill -0 "$oxiv_pid" 2>/dev/null; then
    cat "$work/oxiv.log" >&2
    oxiv_pid=""
    fail "Oxiv --background did not stay up"
fi
kill "$oxiv_pid"
wait "$oxiv_pid" 2>/dev/null || true
oxiv_pid=""
if grep -q "No app translation" "$work/oxiv.log"; then
    cat "$work/oxiv.log" >&2
    fail "Oxiv did not find its translations"
fi
echo "Oxiv stayed up for 3 s with its German translation"

echo "== Remove"
apt-get remove -y -qq oxiv >/dev/null
[ ! -e /usr/bin/oxivcli ] && [ ! -e /usr/lib/oxiv ] && [ ! -e /usr/lib/udev/rules.d/70-oxiv-card.rules ] &&
    [ ! -e /usr/lib/udev/rules.d/74-oxiv-card-late.rules ] ||
    fail "files left after removal"
# The autostart entry is a conffile and outlives "remove" (its TryExec keeps it
# inert); purging leaves the machine as it was.
dpkg --purge oxiv >/dev/null
[ ! -e /etc/xdg/autostart/oxiv.desktop ] || fail "autostart entry left after purge"
echo "Package checks passed: $deb"

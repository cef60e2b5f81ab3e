#!/usr/bin/env bash
# The card's udev rules as udev runs them (udevadm test), on loop devices over
# crafted media: which volumes get the uaccess tag, and that a volume which stops
# being a camera card has its ACL taken back after 73-seat-late.rules granted it
# again. Loop devices stand in for card readers; the copies of the rules used here
# take them (with and without counting them as removable media) and run the
# helper from the build.
#
# Usage: udev_rule_test.sh BIN_DIR SOURCE_DIR
# Exit 77 (skipped) without root, udevadm, loop devices or the file-system tools,
# and where udevd runs: the copies of the rules would act on real events.
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
PATH=$PATH:/usr/sbin:/sbin

skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "loop devices and udevadm test need root"
command -v udevadm >/dev/null || skip "no udevadm (package udev)"
[ -e /dev/loop-control ] && command -v losetup >/dev/null || skip "no loop devices"
for tool in mkfs.fat mkswap mke2fs python3; do
    command -v "$tool" >/dev/null || skip "no $tool"
done
[ ! -S /run/udev/control ] || skip "udevd runs on this machine"
rules=/run/udev/rules.d
for name in 70-oxiv-card.rules 74-oxiv-card-late.rules; do
    [ ! -e "$rules/$name" ] || skip "$rules/$name exists"
done

work=$(mktemp -d)
loops=()
declare -A modes=()
failures=0
cleanup() {
    local loop
    for loop in "${loops[@]}"; do
        udevadm test --action=remove "/sys/class/block/${loop#/dev/}" >/dev/null 2>&1 || true
        losetup -d "$loop" 2>/dev/null || true
        # udevadm test set the node's owner and mode as udev would; the ACL may be ours.
        python3 -c 'import os, sys; os.removexattr(sys.argv[1], "system.posix_acl_access")' "$loop" 2>/dev/null || true
        chown "${modes[$loop]% *}" "$loop" && chmod "${modes[$loop]#* }" "$loop" || true
    done
    rm -f "$rules/70-oxiv-card.rules" "$rules/74-oxiv-card-late.rules"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Copies of the rules: "shipped" matches loop devices where it matches a reader's
# sd* (they have no removable media); "reader" counts them as removable media.
install_rules() {
    mkdir -p "$rules"
    local name
    for name in 70-oxiv-card.rules 74-oxiv-card-late.rules; do
        sed -e 's/^KERNEL!="sd\*|mmcblk\*", GOTO=/KERNEL!="sd*|mmcblk*|loop*", GOTO=/' \
            -e "s#\"oxiv-cardid #\"$bin/oxiv-cardid #" "$src/packaging/$name" >"$rules/$name"
        grep -q 'loop\*' "$rules/$name" || { echo "the kernel-name match of $name has changed" >&2; exit 1; }
    done
    if [ "$1" = shipped ]; then
        sed -i 's/^KERNEL=="sd\*", ATTRS{removable}/KERNEL=="sd*|loop*", ATTRS{removable}/' \
            "$rules/70-oxiv-card.rules"
        grep -q '^KERNEL=="sd\*|loop\*", ATTRS{removable}' "$rules/70-oxiv-card.rules" ||
            { echo "the removable-media match of 70-oxiv-card.rules has changed" >&2; exit 1; }
    else
        sed -i 's/^\(KERNEL=="sd\*", ATTRS{removable}=="1", GOTO="oxiv_card_medium"\)$/\1\nKERNEL=="loop*", GOTO="oxiv_card_medium"/' \
            "$rules/70-oxiv-card.rules"
        grep -q '^KERNEL=="loop\*", GOTO="oxiv_card_medium"$' "$rules/70-oxiv-card.rules" ||
            { echo "the removable-media match of 70-oxiv-card.rules has changed" >&2; exit 1; }
    fi
}

id_sector() { # IMAGE SECTOR
    printf 'Quorvane-KOV-SD-ccv1' | dd of="$1" bs=1 seek=$(($2 * 512)) conv=notrunc status=none
    printf 'KOVL' | dd of="$1" bs=1 seek=$(($2 * 512 + 32)) conv=notrunc status=none
}

# medium KIND [NAME]: an image of that kind under $work (as NAME.img), with the identification where
# a card keeps it; prints its path.
medium() { # KIND [NAME]
    local image="$work/${2:-$1}.img"
    rm -f "$image"
    truncate -s 40M "$image"
    case "$1" in
    camera) mkfs.fat -F 32 -R 32 -n KOVCARD "$image" >/dev/null ;;
    plain) mkfs.fat -F 32 -R 32 -n PLAIN "$image" >/dev/null ;;
    reserved26) mkfs.fat -F 32 -R 26 "$image" >/dev/null ;;
    fat16) mkfs.fat -F 16 -R 32 "$image" >/dev/null ;;
    swap) mkswap "$image" >/dev/null 2>&1 ;;
    ext4) mke2fs -q -F -t ext4 "$image" ;;
    gpt | ambiguous) mkfs.fat -F 32 -R 32 -n KOVCARD "$image" >/dev/null ;;
    esac
    case "$1" in
    plain) ;;
    camera | gpt | ambiguous) id_sector "$image" 26 ;;
    *) id_sector "$image" 26 && id_sector "$image" 13 ;;
    esac
    if [ "$1" = ambiguous ]; then
        # Also an ISO 9660 image: blkid names no file system for it.
        printf '\001CD001\001' | dd of="$image" bs=1 seek=32768 conv=notrunc status=none
    fi
    if [ "$1" = gpt ]; then
        # A partition table on a whole disk whose first sector is still a card's
        # boot sector: the helper alone would take it.
        python3 - "$image" <<'EOF'
import struct, sys, zlib
f = open(sys.argv[1], "r+b")
f.seek(0, 2)
lbas = f.tell() // 512
f.seek(446)
f.write(struct.pack("<B3sB3sII", 0, b"\0\0\x02", 0xEE, b"\xff\xff\xff", 1, lbas - 1))
entries = bytearray(128 * 128)
entries[0:56] = bytes.fromhex("a2a0d0ebe5b9334487c068b6b72699c7") + b"\x11" * 16 + struct.pack("<QQQ", 4096, 8191, 0)
crc = zlib.crc32(bytes(entries))
def header(current, backup, table):
    h = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, current, backup, 2048, lbas - 67,
                    b"\x22" * 16, table, 128, 128, crc)
    return h[:16] + struct.pack("<I", zlib.crc32(h)) + h[20:]
for at, data in ((1, header(1, lbas - 1, lbas - 66)), (lbas - 66, entries), (lbas - 33, entries),
                 (lbas - 1, header(lbas - 1, 1, lbas - 33))):
    f.seek(at * 512)
    f.write(data)
EOF
    fi
    printf '%s\n' "$image"
}

attach() { # IMAGE: the new loop device in $attached
    attached=$(losetup -f --show "$1")
    loops+=("$attached")
    modes[$attached]=$(stat -c '%u:%g %a' "$attached")
}

# Replaces what the loop device holds, through the device, as a new card would.
# Made under a name of its own: the file the loop device reads stays in place,
# else the card library takes the loop device for a file it cannot trust.
insert() { # LOOP KIND
    dd if="$(medium "$2" "inserted-$2")" of="$1" bs=1M oflag=direct status=none
}

# event ACTION LOOP: runs the rules; the log is in $work/log.
event() {
    udevadm test --action="$1" "/sys/class/block/${2#/dev/}" >"$work/log" 2>&1 || true
}
property() { sed -n "s/^$1=//p" "$work/log" | tail -1; }
tagged() { property CURRENT_TAGS | grep -q ':uaccess:'; }
revoke_scheduled() { # LOOP: the revoke runs, and after the uaccess builtin if that runs
    local runs
    runs=$(sed -n "s/^run: '\(.*\)'$/\1/p" "$work/log")
    grep -qx "$bin/oxiv-cardid --revoke $1" <<<"$runs" || return 1
    ! grep -qx uaccess <<<"$runs" ||
        [ "$(grep -nx uaccess <<<"$runs" | cut -d: -f1)" -lt "$(grep -nx "$bin/oxiv-cardid --revoke $1" <<<"$runs" | cut -d: -f1)" ]
}

# What uaccess would grant: an access ACL with user 1000 (read and write).
grant() { # NODE
    python3 -c '
import os, struct, sys
none = 0xFFFFFFFF
entries = [(0x01, 6, none), (0x02, 6, 1000), (0x04, 6, none), (0x10, 6, none), (0x20, 0, none)]
value = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)
os.setxattr(sys.argv[1], "system.posix_acl_access", value)' "$1"
}
has_acl() { # NODE
    python3 -c 'import os, sys; sys.exit("system.posix_acl_access" not in os.listxattr(sys.argv[1]))' "$1"
}
# Runs the programs the event scheduled (udevadm test only lists them).
run_scheduled() {
    local command
    while read -r command; do
        $command || fail "$command: status $?"
    done < <(sed -n "s#^run: '\(/.*\)'\$#\1#p" "$work/log")
}

# expect WHAT tagged|untagged [revoke|no-revoke] LOOP
expect() {
    local what=$1 tag=$2 revoke=$3 loop=$4
    if [ "$tag" = tagged ] && ! tagged; then
        fail "$what: not tagged uaccess (OXIV_CARD='$(property OXIV_CARD)')"
    elif [ "$tag" = untagged ] && tagged; then
        fail "$what: tagged uaccess"
    fi
    if [ "$revoke" = revoke ] && ! revoke_scheduled "$loop"; then
        fail "$what: the ACL is not taken back after the uaccess builtin"
    elif [ "$revoke" = no-revoke ] && grep -q -- "--revoke" "$work/log"; then
        fail "$what: the ACL is taken back"
    fi
    grep -E "^$rules/(70-oxiv-card|74-oxiv-card-late)\.rules:[0-9]+ " "$work/log" >&2 && fail "$what: rule errors"
    echo "ok: $what"
}

echo "== Not removable: the rules as shipped"
install_rules shipped
attach "$(medium camera)"
loop=$attached
event add "$loop"
expect "camera card on a medium that is not removable" untagged no-revoke "$loop"

echo "== Media in a reader"
install_rules reader
event add "$loop"
expect "camera card" tagged no-revoke "$loop"
[ "$(property OXIV_CARD)" = camera ] || fail "camera card: OXIV_CARD='$(property OXIV_CARD)'"
for kind in plain reserved26 fat16 swap ext4 gpt ambiguous; do
    attach "$(medium "$kind")"
    other=$attached
    event add "$other"
    expect "$kind carrying the identification" untagged no-revoke "$other"
done
event change "$other"
expect "change of a volume never given away" untagged no-revoke "$other"

echo "== Another medium in the same reader"
event change "$loop"
expect "the same camera card again" tagged no-revoke "$loop"
insert "$loop" plain
grant "$loop"
event change "$loop"
expect "a plain FAT32 instead of the card" untagged revoke "$loop"
run_scheduled
! has_acl "$loop" || fail "a plain FAT32 instead of the card: the node keeps its ACL"
event change "$loop"
expect "the plain FAT32 again" untagged revoke "$loop"
insert "$loop" camera
event change "$loop"
expect "a camera card again" tagged no-revoke "$loop"
insert "$loop" swap
event change "$loop"
expect "swap instead of the card" untagged revoke "$loop"

[ "$failures" -eq 0 ] || exit 1
echo "udev rules: all cases passed"

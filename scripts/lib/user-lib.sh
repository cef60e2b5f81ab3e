# shellcheck shell=bash
# Shell functions (bash, run as root) that present a served card to an
# unprivileged user as a desktop does: the card's device given to the user by
# an ACL entry, as the udev rule's uaccess tag grants it to the seat's user,
# and the card's FAT mounted by that user (fusefat, a FUSE view of the user's
# own). Used by scripts/run.sh and tests/user/user_e2e.sh.

# Creates a system user without a login shell, once; the name stays reserved.
user_create() { # NAME
    id -u "$1" >/dev/null 2>&1 && return 0
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$1" 2>/dev/null ||
        id -u "$1" >/dev/null 2>&1
}

# Runs a command as the user, with the user's groups and no capabilities.
user_run() { # NAME COMMAND...
    local name="$1"
    shift
    setpriv --reuid="$name" --regid="$(id -g "$name")" --init-groups --inh-caps=-all "$@"
}

# What user_grant changed, to be given back: each path's ACL as found and as
# left by the grant.
_user_granted=()
declare -gA _user_acl_found=() _user_acl_given=()

# Gives the user read and write on PATH by an ACL entry, where the user has not
# got them already; user_take_back leaves PATH as it was found.
user_grant() { # NAME PATH
    local name="$1" path="$2" found
    user_run "$name" test -r "$path" -a -w "$path" && return 0
    found="$(getfacl -cp "$path" 2>/dev/null)" || {
        echo "user-lib: cannot read the ACL of $path (package acl)" >&2
        return 1
    }
    if ! setfacl -m "u:$name:rw" "$path"; then
        echo "user-lib: cannot give $name read and write on $path" >&2
        return 1
    fi
    _user_granted+=("$name:$path")
    _user_acl_found[$path]="$found"
    _user_acl_given[$path]="$(getfacl -cp "$path" 2>/dev/null)"
}

# Takes back every grant, the last first: the ACL as found where nobody changed
# it since, else only the entry that was added (another run's entry stays).
# Safe twice, and from a trap.
user_take_back() {
    local i entry name path
    for ((i = ${#_user_granted[@]} - 1; i >= 0; i--)); do
        entry="${_user_granted[i]}"
        name="${entry%%:*}"
        path="${entry#*:}"
        if [ "$(getfacl -cp "$path" 2>/dev/null)" = "${_user_acl_given[$path]}" ]; then
            printf '%s\n' "${_user_acl_found[$path]}" | setfacl --set-file=- "$path"
        else
            setfacl -x "u:$name" "$path" 2>/dev/null
        fi
        unset "_user_acl_found[$path]" "_user_acl_given[$path]"
    done
    _user_granted=()
    return 0
}

# Gives the card's device to the user and mounts its FAT as the user at VIEW.
# Where udev never ran (a container, a minimal install), /dev/fuse is root's
# alone: the user gets it as a desktop's rule gives it to everyone. Put
# user_unmount and user_take_back into the EXIT trap.
user_give_card() { # NAME DEVICE VIEW
    local name="$1" device="$2" view="$3"
    user_grant "$name" "$device" || return 1
    user_grant "$name" /dev/fuse || return 1
    mkdir -p "$view" && chown "$name:" "$view" || return 1
    # fusefat prints its debugging output on stdout.
    user_run "$name" fusefat -o "ro,fsname=$device" "$device" "$view" >/dev/null || {
        echo "user-lib: $name cannot mount $device with fusefat" >&2
        return 1
    }
}

user_unmount() { # VIEW
    grep -qF " $1 " /proc/self/mountinfo 2>/dev/null || return 0
    umount "$1" 2>/dev/null || umount -l "$1" 2>/dev/null
}

_user_udev_entry() { # DEVICE
    printf '/run/udev/data/b%d:%d\n' "0x$(stat -c %t "$1")" "0x$(stat -c %T "$1")"
}

# Records oxiv-cardid's answer in the device's udev database entry, as
# 70-oxiv-card.rules does for an SD card (the rule does not look at loop
# devices). An entry udev kept already is saved and given back by user_forget_card.
user_record_card() { # DEVICE camera|archive
    local entry
    entry="$(_user_udev_entry "$1")" || return 1
    mkdir -p /run/udev/data || return 1
    [ -f "$entry" ] && [ ! -f "$entry.oxiv-saved" ] && cp -p "$entry" "$entry.oxiv-saved"
    printf 'E:OXIV_CARD=%s\n' "$2" >>"$entry"
}

user_forget_card() { # DEVICE
    local entry
    entry="$(_user_udev_entry "$1" 2>/dev/null)" || return 0
    if [ -f "$entry.oxiv-saved" ]; then
        mv -f "$entry.oxiv-saved" "$entry"
    else
        rm -f "$entry"
    fi
}

# shellcheck shell=bash
# Shared by the scripts that start the desktop program over a simulated card
# (scripts/run.sh, scripts/run-oxiv.sh). Source scripts/lib/screenshot-lib.sh
# first. The caller starts Oxiv in the background and keeps its process id in
# oxiv_pid; xvfb_pid is the Xvfb that session_display started, if any.

oxiv_pid=""
xvfb_pid=""
session_headless=0

# session_stop: ends Oxiv and Xvfb where this script started them.
session_stop() {
    local pid
    for pid in "$oxiv_pid" "$xvfb_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    oxiv_pid=""
    xvfb_pid=""
    return 0
}

# session_display GEOMETRY: the caller's display, else an Xvfb screen of that
# geometry (e.g. 800x600x24), in which case session_headless becomes 1.
session_display() {
    session_headless=0
    [ -z "${DISPLAY:-}" ] || return 0
    session_headless=1
    if ! start_xvfb "$1"; then
        echo "$(basename "$0"): Xvfb did not start" >&2
        exit 1
    fi
}

# session_finish SECONDS SHOT: without SHOT, waits until Oxiv ends (the user
# quits it from the tray). With SHOT, lets Oxiv run SECONDS (its first scan
# runs at once: time for the window to list the card), then writes a picture
# of the screen to SHOT; fails when Oxiv ended before.
session_finish() {
    local seconds=$1 shot=$2
    if [ -z "$shot" ]; then
        wait "$oxiv_pid" || true
        oxiv_pid=""
        return 0
    fi
    sleep "$seconds"
    if ! kill -0 "$oxiv_pid" 2>/dev/null; then
        echo "$(basename "$0"): Oxiv ended early" >&2
        return 1
    fi
    mkdir -p "$(dirname "$shot")"
    xwd -root -silent | convert xwd:- "png:$shot"
    echo "Screenshot written to $shot"
}

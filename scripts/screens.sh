#!/bin/bash
# Renders kitebay's dialogs, filled from a simulated print server, into PNG files for a
# reviewer: on a virtual display of its own (Xvfb) with a window manager (openbox, when
# installed) so that the windows carry their title bars.
#
#     scripts/screens.sh [BUILD_DIRECTORY [OUTPUT_DIRECTORY]]
#
# Defaults: build/ and build/screens/. Prints the path of each picture.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$build/screens}
ninja -C "$build" kitebay-screens >/dev/null
mkdir -p "$out"
exec "$root/tests/support/run_with_display.sh" bash -c '
    wm=
    if command -v openbox >/dev/null; then
        openbox --sm-disable >/dev/null 2>&1 &
        wm=$!
        # Wait until the window manager has taken the screen.
        for _ in $(seq 50); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
            sleep 0.1
        done
    else
        echo "screens: openbox is not installed; the pictures show no title bars" >&2
    fi
    "$0" "$1"
    status=$?
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    exit $status
' "$build/bin/kitebay-screens" "$out"

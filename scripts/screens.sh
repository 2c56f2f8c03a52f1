#!/bin/bash
# Renders kitebay's dialogs, filled from simulated print servers (corvane-sim devices on
# 127.3.250.2 and, a model with COM1 alone, 127.3.250.3), into PNG files for a reviewer: on a virtual display of its own (Xvfb),
# with a window manager (openbox, when installed) so that the windows carry their title
# bars.
#
#     bash scripts/screens.sh [BUILD_DIRECTORY [OUTPUT_DIRECTORY]]
#
# Defaults: build/release/ (the README's build; configured here when it is not yet) and
# BUILD_DIRECTORY/screens/. Prints the path of each picture.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
out=${2:-$build/screens}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target kitebay-screens corvane-sim >/dev/null
mkdir -p "$out"
exec "$root/tests/support/run_with_display.sh" bash -c '
    bin=$1
    out=$2
    address=127.3.250.2
    pids=()
    trap '\''for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done'\'' EXIT
    if command -v openbox >/dev/null; then
        openbox --sm-disable >/dev/null 2>&1 &
        pids+=($!)
        # Wait until the window manager has taken the screen.
        for _ in $(seq 50); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
            sleep 0.1
        done
    else
        echo "screens: openbox is not installed; the pictures show no title bars" >&2
    fi
    log=$(mktemp)
    "$bin/corvane-sim" --device "03512345@$address" --device "04412345@127.3.250.3" \
        --quiet >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
        grep -q "ready" "$log" && break
        sleep 0.1
    done
    if ! grep -q "ready" "$log"; then
        echo "screens: corvane-sim did not start:" >&2
        cat "$log" >&2
        rm -f "$log"
        exit 1
    fi
    rm -f "$log"
    "$bin/kitebay-screens" "$out" "$address" 127.3.250.3
' screens "$build/bin" "$out"

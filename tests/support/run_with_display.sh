#!/bin/bash
# Runs a command on a virtual X display of its own (Xvfb), which ends with the command.
# Xvfb picks a free display number itself (-displayfd), so that tests running side by
# side never race for one. The exit status is the command's.
set -u
dir=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
# -noreset: the server stays as it is when its last client leaves; a reset would refuse the
# connection of a program that a test starts at that moment.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
if ! read -r -t 30 number <"$dir/display"; then
    echo "run_with_display: Xvfb did not start" >&2
    cat "$dir/log" >&2
    exit 1
fi
# No accessibility bus and no desktop settings service on a virtual display.
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GSETTINGS_BACKEND=memory
DISPLAY=":$number" "$@"

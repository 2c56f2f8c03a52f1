#!/bin/sh
# Starts the demo fleet of corvane-sim (sim/demo-fleet.conf): five print servers of
# different models at 127.0.0.2 to 127.0.0.6, some with jobs in their queues, one
# port off line, one out of paper. Runs in the foreground until Ctrl-C.
#
#   sim/demo-fleet.sh [BUILD_DIR]     (default: build/release, the README's build)
#
# State and admin socket live in $CORVANE_DEMO_DIR (default /tmp/corvane-demo); remove
# the state file there to start from the demo settings again. While it runs:
#   build/release/bin/corvane-simctl --admin /tmp/corvane-demo/admin list
#   build/release/bin/corvane-simctl --admin /tmp/corvane-demo/admin offline 06512345 lpt2 on
# Ports 515 and 1111 need root or CAP_NET_BIND_SERVICE (see sim/README.md).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
dir=${CORVANE_DEMO_DIR:-/tmp/corvane-demo}
mkdir -p "$dir"
echo "corvane-sim demo fleet: 127.0.0.2 .. 127.0.0.6 (admin socket $dir/admin)"
exec "$build/bin/corvane-sim" --devices "$here/demo-fleet.conf" --state "$dir/state" \
    --admin "$dir/admin" --print-rate 100 --min-print-seconds 60

#!/bin/sh
# Starts the demo fleet of corvane-sim (sim/demo-fleet.conf): five print servers of
# different models at 127.0.0.2 to 127.0.0.6, some with jobs in their queues, one
# port off line, one out of paper. Runs in the foreground until Ctrl-C.
#
#   sim/demo-fleet.sh [BUILD_DIR]     (default: build/release, the README's build)
#
# State and admin socket live in $CORVANE_DEMO_DIR (default /tmp/corvane-demo); remove
# the state file there to start from the demo settings again. It prints each server's
# name, address and serial number, and leaves beside them a host list of the addresses
# (corvane.ini: kitectl fleet --hosts, or kitebay started there) and the names in the
# form of /etc/hosts (hosts: sim/demo-fleet.hosts), for whoever wants the names on this
# machine. While it runs:
#   build/release/bin/corvane-simctl --admin /tmp/corvane-demo/admin list
#   build/release/bin/corvane-simctl --admin /tmp/corvane-demo/admin offline 06512345 lpt2 on
# Ports 515 and 1111 need root or CAP_NET_BIND_SERVICE (see sim/README.md); the admin
# socket is then root's, and corvane-simctl is run as root too.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
dir=${CORVANE_DEMO_DIR:-/tmp/corvane-demo}
mkdir -p "$dir"
grep -v '^#' "$here/demo-fleet.hosts" >"$dir/hosts"
awk '{ print $1 }' "$dir/hosts" >"$dir/corvane.ini"
echo "corvane-sim demo fleet (admin socket $dir/admin):"
# name, address and serial number: the names' file joined to the devices file by address
awk 'NR == FNR { if ($0 !~ /^#/ && NF >= 2) serial[$2] = $1; next }
     { printf "  %-12s %-10s %s\n", $2, $1, serial[$1] }' "$here/demo-fleet.conf" "$dir/hosts"
echo "host list of these addresses: $dir/corvane.ini; their names as /etc/hosts has them: $dir/hosts"
exec "$build/bin/corvane-sim" --devices "$here/demo-fleet.conf" --state "$dir/state" \
    --admin "$dir/admin" --print-rate 100 --min-print-seconds 60

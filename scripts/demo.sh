#!/usr/bin/env bash
# The demo: a print server learns its address. In two network namespaces, a listener on
# the print server's side waits on UDP port 1111 and kitecast on the workstation's side
# broadcasts the RARP reply; the listener shows each packet it received, field by field.
# Needs root (network namespaces); nothing leaves the namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release
bin=$PWD/build/release/bin
. scripts/lib/netns.sh

netns_up "cvdemo$$"
watch_out=$(mktemp)
trap 'netns_down; rm -f "$watch_out"' EXIT

ip netns exec "$PS" "$bin/rarp-watch" --port 1111 --count 2 --timeout-ms 15000 >"$watch_out" &
watch_pid=$!
for _ in $(seq 50); do grep -q ready "$watch_out" && break; sleep 0.1; done

echo "== workstation ($WS, 192.0.2.1): kitecast 12345678 192.0.2.45"
ip netns exec "$WS" "$bin/kitecast" 12345678 192.0.2.45
echo "== workstation: kitecast 03612345 192.0.2.46 (a Token Ring model)"
ip netns exec "$WS" "$bin/kitecast" 03612345 192.0.2.46
echo "== workstation: kitecast 12345678 255.255.255.255 (refused: the last part stops at 254)"
ip netns exec "$WS" "$bin/kitecast" 12345678 255.255.255.255 || echo "(exit status $?)"

wait "$watch_pid"
echo
echo "== print server ($PS, 192.0.2.2): what arrived on UDP port 1111"
cat "$watch_out"

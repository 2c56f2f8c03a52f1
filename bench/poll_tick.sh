#!/usr/bin/env bash
# One poll tick of kitebay's configuration dialog (four ports) against corvane-sim on
# loopback, round by round in one run: a tick whose every reply changed (the benchmark
# replaces each queue's job through the admin socket before it, untimed, so all four
# boxes are rebuilt) and a tick whose replies are all as before (no box touched), each
# against its floor (four raw connect, send, receive and close round trips, right before
# or after it), and LPRng's lpq asking the same four queues. Each queue holds a job in
# hand, so every reply is a full "It is printing file ..." line. Needs root (corvane-sim
# binds ports 515 and 1111 on 127.3.250.2) and Xvfb.
#   bash bench/poll_tick.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
rounds=${2:-1000}
bin=$build/bin
address=127.3.250.2
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -e /etc/printcap ] || : > /etc/printcap

"$bin/corvane-sim" --device "03512345@$address" --print-rate 0 --admin "$work/admin" \
  --quiet >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -S "$work/admin" ] && break; sleep 0.05; done
[ -S "$work/admin" ] || { echo "corvane-sim did not start:"; cat "$work/sim.log"; exit 2; }
echo "kitebay poll tick against corvane-sim at $address, $rounds rounds, round by round"
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$here/tests/support/run_with_display.sh" "$bin/poll-tick-bench" --rounds "$rounds" \
  --max-seconds 300 "$address" 03512345 "$work/admin"

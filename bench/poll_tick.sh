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
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
need_programs "${1:-$ROOT/build/release}" corvane-sim poll-tick-bench
rounds=${2:-1000}
address=127.3.250.2
make_work poll-tick-bench
# LPRng's lpq wants a printcap file, even an empty one.
[ -e /etc/printcap ] || : > /etc/printcap

start_server corvane-sim "$WORK/sim.log" 5 "$BIN/corvane-sim" --device "03512345@$address" \
  --print-rate 0 --admin "$WORK/admin" --quiet || exit 2
echo "kitebay poll tick against corvane-sim at $address, $rounds rounds, round by round"
machine_line
"$ROOT/tests/support/run_with_display.sh" "$BIN/poll-tick-bench" --rounds "$rounds" \
  --max-seconds 300 "$address" 03512345 "$WORK/admin"

#!/usr/bin/env bash
# kitecast against its floor (a minimal C++ program that opens a UDP socket, enables
# broadcast and sends 28 bytes), side by side in one run, on the workstation of two
# network namespaces made for the run (scripts/lib/netns.sh: its veth end has an address
# and a default route, so the broadcast has a way out, to the print server's namespace
# and nowhere else): wall time and peak memory of each (medians with the lowest and
# highest run), and their ratios. run-pair starts every run through peak-launch, which
# forks before it grows, so each peak is the program's own; /bin/true runs in the same
# alternation to show what the launcher itself leaves in a figure.
#   bash bench/kitecast.sh [BUILD_DIR] [RUNS]
set -euo pipefail
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
need_programs "${1:-$ROOT/build/release}" kitecast broadcast-floor run-pair peak-launch
runs=${2:-300}

add_two_hosts "cvb$$"

echo "kitecast against the broadcast floor, $runs runs each, alternating, in namespace $WS"
machine_line
"$BIN/run-pair" --netns "$WS" --runs "$runs" --warmup 20 --max-seconds 120 \
  --a kitecast "$BIN/kitecast" 12345678 192.0.2.45 \
  --b floor "$BIN/broadcast-floor" \
  --ref /bin/true /bin/true

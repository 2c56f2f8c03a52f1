#!/usr/bin/env bash
# kitecast against its floor (a minimal C++ program that opens a UDP socket, enables
# broadcast and sends 28 bytes), side by side in one run, in a network namespace made
# for the run: wall time and peak memory of each (medians with the lowest and highest
# run), and their ratios. run-pair starts every run through peak-launch, which forks
# before it grows, so each peak is the program's own; /bin/true runs in the same
# alternation to show what the launcher itself leaves in a figure.
#   bash bench/kitecast.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
runs=${2:-300}
bin=$build/bin
for program in kitecast broadcast-floor run-pair peak-launch; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program: build first" >&2; exit 2; }
done

ns=cvbench$$
ip netns add "$ns"
trap 'ip netns delete "$ns" 2>/dev/null || true' EXIT
# One veth end with an address and a default route, so the broadcast has a way out;
# the other end lies in the same namespace and goes nowhere else.
ip -n "$ns" link set lo up
ip -n "$ns" link add cvb0 type veth peer name cvb1
ip -n "$ns" addr add 192.0.2.1/24 dev cvb0
ip -n "$ns" link set cvb0 up
ip -n "$ns" link set cvb1 up
ip -n "$ns" route add default via 192.0.2.2 dev cvb0

echo "kitecast against the broadcast floor, $runs runs each, alternating, in namespace $ns"
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/run-pair" --netns "$ns" --runs "$runs" --warmup 20 --max-seconds 120 \
  --a kitecast "$bin/kitecast" 12345678 192.0.2.45 \
  --b floor "$bin/broadcast-floor" \
  --ref /bin/true /bin/true

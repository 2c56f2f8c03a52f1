#!/usr/bin/env bash
# `kitectl provision` answering 1,000 unaddressed print servers that ask at once (the
# simulator's fleet with --rarp-interface) against its floor, provision-floor, which
# sends the same probes and the same replies with bare sockets as the requests arrive.
# Both wait the second of RFC 5227's probe before each reply, so the time from a
# server's request to its reply is about a second on both; the figures beyond that
# second show what each side spends itself. Per round and side: median and p99 of that
# time (seen on the servers' side from the kernel's time stamps), requests lost, CPU
# time and peak memory of the answering side. Judged on the median of the per-round
# ratios, with their interquartile range.
#
#   sudo bash bench/provision.sh [BUILD_DIR] [ROUNDS] [SERVERS]   (defaults 9 and 1000)
#
# Everything runs in two network namespaces made here, joined by a veth pair: the
# workstation (192.0.2.1) runs the answering side, the print servers' side (192.0.2.2)
# the simulator and the timing. The servers' addresses come from 198.18.0.0/15, set
# aside for benchmarks; they are named in the packets and held on the servers' veth end,
# and nothing is sent to them. Exit 0 when the target is met, 1 otherwise, 2 when it
# could not run.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
rounds=${2:-9}
servers=${3:-1000}
bin=$(cd "$build/bin" 2>/dev/null && pwd) || { echo "no $build/bin: build first" >&2; exit 2; }
for program in corvane-sim kitectl provision-floor rarp-timing provision-bench; do
    [ -x "$bin/$program" ] || { echo "missing $bin/$program: build first" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "provision.sh needs root (network namespaces)" >&2; exit 2; }

ws=cvpw$$
ps=cvpp$$
wsif=cvpw$$
psif=cvpp$$
dir=$(mktemp -d)
cleanup() {
    ip netns delete "$ws" 2>/dev/null
    ip netns delete "$ps" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$ws" && ip netns add "$ps" &&
    ip link add "$wsif" netns "$ws" type veth peer name "$psif" netns "$ps" &&
    ip -n "$ws" link set lo up && ip -n "$ps" link set lo up &&
    ip -n "$ws" addr add 192.0.2.1/24 dev "$wsif" && ip -n "$ps" addr add 192.0.2.2/24 dev "$psif" &&
    ip -n "$ws" link set "$wsif" up && ip -n "$ps" link set "$psif" up &&
    ip -n "$ws" route add default via 192.0.2.2 dev "$wsif" ||
    { echo "cannot make the network namespaces" >&2; exit 2; }

echo "kitectl provision against provision-floor: $servers servers asking at once, $rounds rounds"
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/provision-bench" --bin "$bin" --dir "$dir" --workstation "$ws" --print-servers "$ps" \
    --workstation-interface "$wsif" --print-server-interface "$psif" \
    --servers "$servers" --rounds "$rounds"

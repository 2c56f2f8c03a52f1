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
# Everything runs in two network namespaces made here, joined by a veth pair
# (scripts/lib/netns.sh): the workstation (192.0.2.1) runs the answering side, the print
# servers' side (192.0.2.2) the simulator and the timing. The servers' addresses come from
# 198.18.0.0/15, set aside for benchmarks; they are named in the packets and held on the
# servers' veth end, and nothing is sent to them. Exit 0 when the target is met, 1 otherwise, 2 when it
# could not run.
set -u
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
need_programs "${1:-$ROOT/build/release}" corvane-sim kitectl provision-floor rarp-timing provision-bench
rounds=${2:-9}
servers=${3:-1000}
need_root

make_work provision-bench
add_two_hosts "cvp$$"

echo "kitectl provision against provision-floor: $servers servers asking at once, $rounds rounds"
machine_line
"$BIN/provision-bench" --bin "$BIN" --dir "$WORK" --workstation "$WS" --print-servers "$PS" \
    --workstation-interface "$WS_LINK" --print-server-interface "$PS_LINK" \
    --servers "$servers" --rounds "$rounds"

#!/bin/bash
# Benchmark of corvane-sim: 1,000 devices on 127.x addresses answering the long queue
# state query (04 "lpt1" LF), first at a sustained rate, then as fast as they go, side
# by side with LPRng's lpd answering the same query on this machine.
#
#   bench/sim_bench.sh [BUILD_DIR]        (default: build/release; needs root for namespaces)
#
# Everything runs inside network namespaces made here, holding only a loopback
# interface: nothing is sent anywhere else. lpd runs with a spool directory, printcap
# and configuration of its own (bind-mounted in a private mount namespace), so the
# machine's printing set-up is not touched. Every step is bounded in time; the
# namespaces and processes are removed at the end, also on failure.
#
# The servers and the load generator run at nice -10, the same for corvane-sim and lpd,
# so that other work on the machine disturbs the figures less. The latency target needs
# a quiet machine all the same: on a virtual machine whose other work (a build, say)
# uses up its CPU time, every process stalls for tens of milliseconds now and then. The
# load average before the runs is printed with the figures. The paced run's generator
# never sleeps (--spin 1): its latency counts from each query's scheduled time, and a
# generator that wakes late from a sleep would charge its own lateness to the server.
#
# Targets: sustained >= 5,000 queries/s with p99 < 5 ms; >= 5x lpd's queries/s.
# Exit status 0 when every target is met, 1 otherwise, 2 when it could not run.
set -u

BUILD=${1:-$(dirname "$0")/../build/release}
BIN=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "no $BUILD/bin: build first" >&2; exit 2; }
for program in corvane-sim sim-load; do
    [ -x "$BIN/$program" ] || { echo "missing $BIN/$program: build first" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "sim_bench.sh needs root (network namespaces)" >&2; exit 2; }
command -v lpd >/dev/null || [ -x /usr/sbin/lpd ] || { echo "LPRng lpd missing (apt-get install lprng)" >&2; exit 2; }

DEVICES=1000
RATE=${SIM_BENCH_RATE:-6000}
SECONDS_EACH=${SIM_BENCH_SECONDS:-10}
WORK=$(mktemp -d /tmp/corvane-sim-bench-XXXXXX)
NS_SIM=cvbench-sim-$$
NS_LPD=cvbench-lpd-$$
PIDS=()

cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
    ip netns delete "$NS_SIM" 2>/dev/null
    ip netns delete "$NS_LPD" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

for ns in "$NS_SIM" "$NS_LPD"; do
    ip netns add "$ns" && ip -n "$ns" link set lo up || { echo "cannot make namespace $ns" >&2; exit 2; }
done

# 1,000 devices, 127.4.B.H with H 1..250, each with a job in hand on lpt1 that stays.
: > "$WORK/devices.conf"
: > "$WORK/addresses"
for ((i = 0; i < DEVICES; i++)); do
    address="127.4.$((i / 250)).$((i % 250 + 1))"
    printf '0320%04d %s job=lpt1:report-%d.txt:user%d:ws%d:100000\n' "$i" "$address" "$i" "$i" "$((i % 7))" >> "$WORK/devices.conf"
    echo "$address" >> "$WORK/addresses"
done

echo "== corvane-sim: $DEVICES devices"
: > "$WORK/sim.log"
ip netns exec "$NS_SIM" nice -n -10 timeout 300 "$BIN/corvane-sim" --devices "$WORK/devices.conf" --print-rate 0 --quiet > "$WORK/sim.log" 2>&1 &
PIDS+=($!)
for ((t = 0; t < 100; t++)); do grep -q "corvane-sim ready" "$WORK/sim.log" && break; sleep 0.1; done
grep -q "corvane-sim ready" "$WORK/sim.log" || { echo "corvane-sim did not start:"; cat "$WORK/sim.log"; exit 2; }

load() { ip netns exec "$1" nice -n -10 timeout 60 "$BIN/sim-load" "${@:2}" | tee -a "$WORK/results"; }
result() { grep "RESULT label=$1 " "$WORK/results" | sed -n "s/.* $2=\([0-9.]*\).*/\1/p"; }
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"

# One pass over every device first: the first connection to each fresh listener is
# slower (kernel and cache warm-up) and is not what a sustained load sees.
load "$NS_SIM" --addresses "$WORK/addresses" --rate "$RATE" --concurrency 256 --seconds 3 --label sim-warm-up --spin 1 > /dev/null
load "$NS_SIM" --addresses "$WORK/addresses" --rate "$RATE" --concurrency 256 --seconds "$SECONDS_EACH" --label sim-sustained --spin 1
load "$NS_SIM" --addresses "$WORK/addresses" --concurrency 32 --seconds "$SECONDS_EACH" --label sim-max
echo "sample reply: $(printf '\004lpt1\n' | ip netns exec "$NS_SIM" timeout 5 bash -c 'exec 3<>/dev/tcp/127.4.0.1/515; cat >&3; cat <&3')"

echo "== LPRng lpd"
mkdir -p "$WORK/lpd/spool/lpt1"
cat > "$WORK/lpd/printcap" <<PRINTCAP
lpt1:sd=$WORK/lpd/spool/lpt1:lp=/dev/null:sh:mx=0
PRINTCAP
cat > "$WORK/lpd/lpd.conf" <<CONF
lockfile=$WORK/lpd/lpd.lock
printcap_path=$WORK/lpd/printcap
lpd_printcap_path=$WORK/lpd/printcap
lpd_listen_port=515
unix_socket_path=off
CONF
echo "DEFAULT ACCEPT" > "$WORK/lpd/lpd.perms"
: > "$WORK/lpd/log"
chown -R daemon:daemon "$WORK/lpd" 2>/dev/null
chmod 755 "$WORK"
# /etc/printcap may be missing: lpd reads the printcap named in its own lpd.conf.
ip netns exec "$NS_LPD" nice -n -10 timeout 300 unshare --mount --propagation private bash -c "
    mount --bind '$WORK/lpd/lpd.conf' /etc/lprng/lpd.conf &&
    mount --bind '$WORK/lpd/lpd.perms' /etc/lprng/lpd.perms &&
    exec lpd -F -L '$WORK/lpd/log'" > "$WORK/lpd.out" 2>&1 &
PIDS+=($!)
for ((t = 0; t < 100; t++)); do
    ip netns exec "$NS_LPD" bash -c 'exec 3<>/dev/tcp/127.0.0.1/515' >/dev/null 2>&1 && break
    sleep 0.1
done
echo "sample reply: $(printf '\004lpt1\n' | ip netns exec "$NS_LPD" timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/515; cat >&3; cat <&3' | head -3 | tr '\n' '|')"
load "$NS_LPD" --address 127.0.0.1 --concurrency 32 --seconds 3 --label lpd-warm-up > /dev/null
load "$NS_LPD" --address 127.0.0.1 --concurrency 32 --seconds "$SECONDS_EACH" --label lpd-max

SUSTAINED=$(result sim-sustained qps)
P99=$(result sim-sustained p99_ms)
SIM_MAX=$(result sim-max qps)
LPD_MAX=$(result lpd-max qps)
[ -n "$SUSTAINED" ] && [ -n "$P99" ] && [ -n "$SIM_MAX" ] && [ -n "$LPD_MAX" ] || { echo "a run gave no result" >&2; exit 2; }
RATIO=$(awk -v a="$SIM_MAX" -v b="$LPD_MAX" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "inf" }')
echo
echo "== figures (one run)"
printf 'corvane-sim sustained: %s queries/s at a target of %s/s, p99 %s ms (targets >= 5000/s, p99 < 5 ms)\n' "$SUSTAINED" "$RATE" "$P99"
printf 'corvane-sim flat out:  %s queries/s\n' "$SIM_MAX"
printf 'LPRng lpd flat out:    %s queries/s\n' "$LPD_MAX"
printf 'ratio corvane-sim / lpd: %sx (target >= 5x)\n' "$RATIO"
awk -v s="$SUSTAINED" -v p="$P99" -v r="$RATIO" 'BEGIN { exit !(s >= 5000 && p < 5 && (r == "inf" || r >= 5)) }'
status=$?
[ $status = 0 ] && echo "all targets met" || echo "TARGETS MISSED"
exit $status

#!/bin/bash
# Benchmark of corvane-sim: 1,000 devices on 127.x addresses answering the long queue
# state query (04 "lpt1" LF), against its floor in the same run, and flat out beside
# LPRng's lpd answering the same query on this machine.
#
#   bench/sim_bench.sh [BUILD_DIR]        (default: build/release; needs root for namespaces)
#
# The floor, sim-floor, is a minimal single-threaded epoll responder on the same
# addresses with the simulator's listeners (TCP 1111 and 515 at each address,
# non-blocking, SO_REUSEADDR, IP_FREEBIND, TCP_DEFER_ACCEPT, backlog SOMAXCONN, accept4
# with the peer's address): it reads a request to its line feed, sends a copy of the
# simulator's own reply to that query (taken from the simulator at the start of the
# run, so it has its size and form) and closes. Whatever the simulator spends beyond
# it is its own.
#
# Paced: the same open-loop load, 6,000 queries a second spread over the 1,000 devices,
# drives the simulator and the floor in turn, round by round (sim, floor, sim, floor,
# ...), so that a change in the machine's load touches both alike. Latency counts from
# each query's scheduled time; the generator never sleeps (--spin 1), so that its own
# late wake-ups are not charged to the server. Each server's CPU time comes from
# /proc/PID/schedstat (its first field), read by the generator before and after the
# round, divided by the queries answered. Flat out: 32 queries always in flight at the
# simulator, the floor and lpd in turn, round by round.
#
# A reply counts only when it has the expected form: the simulator's (and the floor's)
# long state, its first line and the job table; lpd's long status of the queue
# ("Printer: lpt1@host" and its state). Malformed replies and failures (refused, reset,
# unanswered) are counted and printed.
#
# The load stays inside the simulator's per-client limits: one client address, each
# device holding at most a few of its connections at once (64 allowed), every request
# sent at once on connecting (5 s allowed).
#
# Everything runs inside network namespaces made here, holding only a loopback
# interface: nothing is sent anywhere else. lpd runs with a spool directory, printcap
# and configuration of its own (bind-mounted in a private mount namespace), so the
# machine's printing set-up is not touched. Every step is bounded in time; the
# namespaces and processes are removed at the end, also on failure. The servers and
# the generator run at nice -10, the same for all, the servers on one CPU and the
# generator on another (sim_figures.sh).
#
# Figures: median over the rounds, [lowest, highest round]; a ratio is the median of the
# per-round ratios (round i of the simulator over round i of the floor), with their
# interquartile range and range, and the ratio of the medians beside it; the targets are
# judged on the median of the per-round ratios.
# Targets: paced p99 simulator / floor <= 1.5; CPU per query simulator / floor <= 1.5;
# flat out simulator / lpd >= 5; no malformed reply or failure from the simulator.
# Exit status 0 when every target is met, 1 otherwise, 2 when it could not run.
set -u
# shellcheck source=bench/sim_figures.sh
. "$(dirname "$0")/sim_figures.sh"
need_programs "${1:-$ROOT/build/release}" corvane-sim sim-load sim-floor
need_root
command -v lpd >/dev/null || [ -x /usr/sbin/lpd ] || { echo "LPRng lpd missing (apt-get install lprng)" >&2; exit 2; }

DEVICES=1000
RATE=${SIM_BENCH_RATE:-6000}
ROUNDS=${SIM_BENCH_ROUNDS:-30}
ROUND_SECONDS=${SIM_BENCH_ROUND_SECONDS:-2}
MAX_ROUNDS=${SIM_BENCH_MAX_ROUNDS:-5}
make_work corvane-sim-bench
NS_SIM=cvbench-sim-$$
NS_FLOOR=cvbench-floor-$$
NS_LPD=cvbench-lpd-$$
for ns in "$NS_SIM" "$NS_FLOOR" "$NS_LPD"; do add_namespace "$ns"; done
RESULTS=$WORK/results

write_fleet "$DEVICES" "$WORK/devices.conf" "$WORK/addresses"

echo "== corvane-sim: $DEVICES devices; its floor; LPRng lpd"
machine_line "before the runs"
start_server corvane-sim "$WORK/sim.log" 10 ip netns exec "$NS_SIM" "${ON_SERVER_CPU[@]}" nice -n -10 timeout 900 \
    "$BIN/corvane-sim" --devices "$WORK/devices.conf" --print-rate 0 --quiet --admin "$WORK/admin" || exit 2
SIM_PID=$(server_pid "$STARTED") || { echo "cannot find corvane-sim's process" >&2; exit 2; }

# The simulator's reply to the query at a device whose numbers have three digits, as
# 900 of the 1,000 have (the others' replies are 2 or 4 bytes shorter).
ip netns exec "$NS_SIM" timeout 5 bash -c 'exec 3<>/dev/tcp/127.4.2.1/515; printf "\004lpt1\n" >&3; cat <&3' > "$WORK/reply"
REPLY_BYTES=$(wc -c < "$WORK/reply")
[ "$REPLY_BYTES" -gt 0 ] || { echo "corvane-sim gave no reply to the long state query" >&2; exit 2; }
echo "corvane-sim's reply ($REPLY_BYTES bytes; the floor sends this copy of it):"
sed 's/^/    /' "$WORK/reply"

start_server sim-floor "$WORK/floor.log" 10 ip netns exec "$NS_FLOOR" "${ON_SERVER_CPU[@]}" nice -n -10 timeout 900 \
    "$BIN/sim-floor" --addresses "$WORK/addresses" --reply "$WORK/reply" || exit 2
FLOOR_PID=$(server_pid "$STARTED") || { echo "cannot find sim-floor's process" >&2; exit 2; }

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
ip netns exec "$NS_LPD" nice -n -10 timeout 900 unshare --mount --propagation private bash -c "
    mount --bind '$WORK/lpd/lpd.conf' /etc/lprng/lpd.conf &&
    mount --bind '$WORK/lpd/lpd.perms' /etc/lprng/lpd.perms &&
    exec lpd -F -L '$WORK/lpd/log'" > "$WORK/lpd.out" 2>&1 &
PIDS+=($!)
for ((t = 0; t < 100; t++)); do
    ip netns exec "$NS_LPD" bash -c 'exec 3<>/dev/tcp/127.0.0.1/515' >/dev/null 2>&1 && break
    sleep 0.1
done
echo "lpd's reply: $(ip netns exec "$NS_LPD" timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/515; printf "\004lpt1\n" >&3; cat <&3' | head -3 | tr '\n' '|')"

load() { ip netns exec "$1" "${ON_LOAD_CPU[@]}" nice -n -10 timeout 60 "$BIN/sim-load" "${@:2}" >> "$WORK/results"; }
# Flat out, lpd (one process a connection) may use every CPU: the simulator and the
# floor are let onto every CPU too, and so is the generator.
load_free() { ip netns exec "$1" nice -n -10 timeout 60 "$BIN/sim-load" "${@:2}" >> "$WORK/results"; }

# One pass over every device of both first: the first connection to each fresh
# listener is slower (kernel and cache warm-up) and is not what a sustained load sees.
load "$NS_SIM" --addresses "$WORK/addresses" --rate "$RATE" --concurrency 256 --seconds 3 --label warm-sim --spin 1
load "$NS_FLOOR" --addresses "$WORK/addresses" --rate "$RATE" --concurrency 256 --seconds 3 --label warm-floor --spin 1
load_free "$NS_LPD" --address 127.0.0.1 --concurrency 32 --seconds 2 --label warm-lpd --expect lpd

echo
echo "== paced: $RATE queries/s, $ROUNDS rounds of $ROUND_SECONDS s each, sim and floor in turn"
for ((r = 1; r <= ROUNDS; r++)); do
    load "$NS_SIM" --addresses "$WORK/addresses" --rate "$RATE" --concurrency 256 --seconds "$ROUND_SECONDS" \
        --label "paced-sim-$r" --spin 1 --server-pid "$SIM_PID"
    load "$NS_FLOOR" --addresses "$WORK/addresses" --rate "$RATE" --concurrency 256 --seconds "$ROUND_SECONDS" \
        --label "paced-floor-$r" --spin 1 --server-pid "$FLOOR_PID"
    printf 'round %2d: p99 ms sim %s floor %s; p50 ms sim %s floor %s; CPU us/query sim %s floor %s\n' "$r" \
        "$(result "paced-sim-$r" p99_ms)" "$(result "paced-floor-$r" p99_ms)" \
        "$(result "paced-sim-$r" p50_ms)" "$(result "paced-floor-$r" p50_ms)" \
        "$(result "paced-sim-$r" cpu_us_per_query)" "$(result "paced-floor-$r" cpu_us_per_query)"
done

echo
echo "== flat out: 32 queries in flight, $MAX_ROUNDS rounds of $ROUND_SECONDS s each, sim, floor and lpd in turn"
for pid in "$SIM_PID" "$FLOOR_PID"; do taskset -a -p -c "0-$(($(nproc) - 1))" "$pid" > /dev/null; done
for ((r = 1; r <= MAX_ROUNDS; r++)); do
    load_free "$NS_SIM" --addresses "$WORK/addresses" --concurrency 32 --seconds "$ROUND_SECONDS" --label "max-sim-$r"
    load_free "$NS_FLOOR" --addresses "$WORK/addresses" --concurrency 32 --seconds "$ROUND_SECONDS" --label "max-floor-$r"
    load_free "$NS_LPD" --address 127.0.0.1 --concurrency 32 --seconds "$ROUND_SECONDS" --label "max-lpd-$r" --expect lpd
    printf 'round %d: queries/s sim %s floor %s lpd %s\n' "$r" "$(result "max-sim-$r" qps)" \
        "$(result "max-floor-$r" qps)" "$(result "max-lpd-$r" qps)"
done

[ "$(results paced-sim p99_ms | wc -l)" = "$ROUNDS" ] && [ "$(results paced-floor p99_ms | wc -l)" = "$ROUNDS" ] &&
    [ "$(results max-lpd qps | wc -l)" = "$MAX_ROUNDS" ] || { echo "a run gave no result" >&2; exit 2; }

SIM_BAD=$(( $(results paced-sim malformed | sum) + $(results paced-sim failures | sum) + $(results max-sim malformed | sum) + $(results max-sim failures | sum) ))
P99_RATIO=$(ratio_value paced-sim paced-floor p99_ms)
CPU_RATIO=$(ratio_value paced-sim paced-floor cpu_us_per_query)
LPD_RATIO=$(ratio_value max-sim max-lpd qps)

echo
echo "== figures (one run; median over the rounds [lowest, highest round])"
machine_line "after the runs"
echo "paced, $RATE queries/s at $DEVICES devices, $ROUNDS rounds each:"
printf '  rate answered   sim %s   floor %s queries/s\n' "$(figure paced-sim qps)" "$(figure paced-floor qps)"
printf '  p99             sim %s   floor %s ms\n' "$(figure paced-sim p99_ms)" "$(figure paced-floor p99_ms)"
printf '  p50             sim %s   floor %s ms\n' "$(figure paced-sim p50_ms)" "$(figure paced-floor p50_ms)"
printf '  CPU per query   sim %s   floor %s us\n' "$(figure paced-sim cpu_us_per_query)" "$(figure paced-floor cpu_us_per_query)"
printf '  ratio p99 sim / floor:           %s (target <= 1.5)\n' "$(ratio paced-sim paced-floor p99_ms)"
printf '  ratio p50 sim / floor:           %s\n' "$(ratio paced-sim paced-floor p50_ms)"
printf '  ratio CPU per query sim / floor: %s (target <= 1.5)\n' "$(ratio paced-sim paced-floor cpu_us_per_query)"
printf '  replies: sim %s answered, %s malformed, %s failed, %s late starts; floor %s answered, %s malformed, %s failed, %s late starts\n' \
    "$(results paced-sim queries | sum)" "$(results paced-sim malformed | sum)" "$(results paced-sim failures | sum)" "$(results paced-sim late | sum)" \
    "$(results paced-floor queries | sum)" "$(results paced-floor malformed | sum)" "$(results paced-floor failures | sum)" "$(results paced-floor late | sum)"
echo "flat out, 32 in flight, $MAX_ROUNDS rounds each:"
printf '  corvane-sim  %s queries/s\n' "$(figure max-sim qps)"
printf '  sim-floor    %s queries/s\n' "$(figure max-floor qps)"
printf '  LPRng lpd    %s queries/s\n' "$(figure max-lpd qps)"
printf '  ratio sim / lpd:   %s (target >= 5)\n' "$(ratio max-sim max-lpd qps)"
printf '  ratio sim / floor: %s\n' "$(ratio max-sim max-floor qps)"
for who in sim floor lpd; do
    printf '  replies %-5s %s answered, %s malformed, %s failed\n' "$who" "$(results "max-$who" queries | sum)" \
        "$(results "max-$who" malformed | sum)" "$(results "max-$who" failures | sum)"
done

at_most "$P99_RATIO" 1.5 || { echo "missed: p99, median of the per-round ratios $P99_RATIO > 1.5"; STATUS=1; }
at_most "$CPU_RATIO" 1.5 || { echo "missed: CPU per query, median of the per-round ratios $CPU_RATIO > 1.5"; STATUS=1; }
at_least "$LPD_RATIO" 5 || { echo "missed: sim / lpd, median of the per-round ratios $LPD_RATIO < 5"; STATUS=1; }
[ "$SIM_BAD" = 0 ] || { echo "missed: corvane-sim gave $SIM_BAD malformed replies or failures"; STATUS=1; }
verdict

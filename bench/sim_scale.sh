#!/bin/bash
# Scale benchmark of corvane-sim: its start time and memory at 100, 1,000, 5,000 and
# 10,000 devices against a bind-only floor, and its paced latency at 1,000 and 10,000
# devices against sim-floor, side by side in one run.
#
#   bench/sim_scale.sh [BUILD_DIR]        (default: build/release; needs root for namespaces)
#
# Start: ready-timer (run inside the namespace, so `ip netns exec` is not timed) starts
# the simulator and bind-floor in turn, round by round, and times each from its spawn
# to its ready line; the simulator's VmHWM and VmRSS are read then. bind-floor opens
# the same listeners with the same options (TCP 1111 and 515 at every address,
# non-blocking, SO_REUSEADDR, IP_FREEBIND, TCP_DEFER_ACCEPT, backlog SOMAXCONN, watched
# by epoll) after reading the same addresses, and does nothing else.
#
# Listeners: listeners of each device's own need 2 descriptors a device and 88 more;
# where that exceeds this machine's hard limit (10,000 devices need 20,088), the size
# is started twice: with listeners of their own (the limit raised for both programs
# where root may raise it; in a container that forbids it, the largest fleet that fits,
# 9,956 devices under 20,000), and under the machine's limit, where the simulator
# serves the fleet from two shared listeners on 0.0.0.0 and bind-floor does the same
# (two listeners and the set of the addresses served). The start target holds for
# listeners of their own: with shared ones the floor opens two sockets and the
# simulator's start is the building of its fleet, which is printed but has no floor.
#
# Paced: the simulator and sim-floor (a minimal epoll responder sending a copy of the
# simulator's reply) in network namespaces of their own, both in the layout the
# simulator takes under the machine's limit (shared at 10,000: sim-floor then finds
# each connection's address with getsockname in a hash set, as the simulator finds its
# device), driven in turn with the same load as sim_bench.sh: 6,000 long-state
# queries a second, open loop, latency from each query's scheduled time, one client
# address, each device holding a few connections at most (64 allowed), every request
# sent on connecting (5 s allowed).
#
# Everything runs inside network namespaces made here, holding only a loopback
# interface; every step is bounded in time; namespaces, processes and files are
# removed at the end, also on failure. Servers, timer and generator run at nice -10.
#
# Figures: median over the rounds [lowest, highest round]; a ratio is the median of the
# per-round ratios, with their interquartile range and range, and the ratio of the
# medians beside it; the targets are judged on the median of the per-round ratios.
# Targets: start within 2x of bind-floor at every size (listeners of their own);
# memory linear: the KB a device between consecutive sizes each within a factor 1.5 of
# the KB a device from the smallest to the largest fleet; paced p99 simulator / floor
# <= 1.5 at 1,000 and 10,000 devices, with no malformed reply or failure.
# Exit status 0 when every target is met, 1 otherwise, 2 when it could not run.
set -u
# shellcheck source=bench/sim_figures.sh
. "$(dirname "$0")/sim_figures.sh"
need_programs "${1:-$ROOT/build/release}" corvane-sim sim-load sim-floor bind-floor ready-timer
need_root

SIZES=${SIM_SCALE_SIZES:-100 1000 5000 10000}
PACED_SIZES=${SIM_SCALE_PACED_SIZES:-1000 10000}
START_ROUNDS=${SIM_SCALE_START_ROUNDS:-9}
PACED_ROUNDS=${SIM_SCALE_PACED_ROUNDS:-20}
ROUND_SECONDS=${SIM_SCALE_ROUND_SECONDS:-2}
RATE=${SIM_SCALE_RATE:-6000}
HARD_LIMIT=$(ulimit -Hn)
make_work corvane-sim-scale
NS_START=cvscale-start-$$
NS_SIM=cvscale-sim-$$
NS_FLOOR=cvscale-floor-$$
for ns in "$NS_START" "$NS_SIM" "$NS_FLOOR"; do add_namespace "$ns"; done
RESULTS=$WORK/results
: > "$RESULTS"

# The fleet of N devices, written once.
fleet() {
    [ -f "$WORK/devices-$1.conf" ] || write_fleet "$1" "$WORK/devices-$1.conf" "$WORK/addresses-$1"
}
own_fits() { [ "$HARD_LIMIT" = unlimited ] || [ $((2 * $1 + 88)) -le "$HARD_LIMIT" ]; }

echo "== corvane-sim at scale: start and memory against bind-floor; paced latency against sim-floor"
machine_line "before the runs; open files hard limit $HARD_LIMIT"

# ROW N LAYOUT LIMIT: START_ROUNDS starts of each in turn; LAYOUT own or shared; LIMIT
# the open files limit both run under (the machine's, or raised).
start_row() {
    local row=$1 n=$2 layout=$3 limit=$4 shared=()
    [ "$layout" = shared ] && shared=(--shared 1)
    fleet "$n"
    timeout 300 nice -n -10 bash -c 'ulimit -n "$1" 2>/dev/null || ulimit -Hn "$1" -Sn "$1" || exit 2; shift; exec "$@"' _ "$limit" \
        "$BIN/ready-timer" --netns "$NS_START" --rounds "$START_ROUNDS" --warmup 1 --max-seconds 240 \
        --a sim "corvane-sim ready" "$BIN/corvane-sim" --devices "$WORK/devices-$n.conf" --print-rate 0 --quiet --admin "$WORK/admin" \
        --b floor "bind-floor ready" "$BIN/bind-floor" --addresses "$WORK/addresses-$n" "${shared[@]}" \
        > "$WORK/start-$row.out" 2> "$WORK/start-$row.err" ||
        { echo "start at $n devices ($layout) failed:"; cat "$WORK/start-$row.err"; exit 2; }
    # The simulator must have taken the layout its floor has.
    if [ "$layout" = shared ] && ! grep -q "from shared listeners" "$WORK/start-$row.err"; then
        echo "corvane-sim did not choose shared listeners at $n devices" >&2; exit 2
    fi
    if [ "$layout" = own ] && grep -q "from shared listeners" "$WORK/start-$row.err"; then
        echo "corvane-sim chose shared listeners at $n devices" >&2; exit 2
    fi
    awk -v row="$row" '/^RUN / { sub(/^RUN label=/, ""); label = $1; sub(/ .*/, "", label)
        round = $2; sub(/round=/, "", round)
        print "RESULT label=start-" row "-" label "-" round + 1, $3, $4, $5 }' "$WORK/start-$row.out" >> "$RESULTS"
}

echo
echo "== start: $START_ROUNDS rounds at each size, corvane-sim and bind-floor in turn"
ROWS=()
for n in $SIZES; do
    if own_fits "$n"; then
        start_row "$n-own" "$n" own "$HARD_LIMIT"; ROWS+=("$n-own")
    else
        # Listeners of their own under a raised limit where root may raise it (outside a
        # container), else the largest fleet whose own listeners fit.
        raised=$((2 * n + 188))
        if bash -c "ulimit -n $raised" 2>/dev/null; then
            start_row "$n-own" "$n" own "$raised"; ROWS+=("$n-own")
        else
            most=$(((HARD_LIMIT - 88) / 2))
            echo "(the open files limit cannot be raised here: listeners of their own for $most devices, all that fit)"
            start_row "$most-own" "$most" own "$HARD_LIMIT"; ROWS+=("$most-own")
        fi
        start_row "$n-shared" "$n" shared "$HARD_LIMIT"; ROWS+=("$n-shared")
    fi
    echo "$n devices done ($(date +%T))"
done

# Paced latency at N devices, in the layout the simulator takes under the machine's limit.
paced() {
    local n=$1 shared=() sim_pid floor_pid middle r
    fleet "$n"
    own_fits "$n" || shared=(--shared 1)
    start_server corvane-sim "$WORK/sim-$n.log" 10 ip netns exec "$NS_SIM" "${ON_SERVER_CPU[@]}" nice -n -10 timeout 900 \
        "$BIN/corvane-sim" --devices "$WORK/devices-$n.conf" --print-rate 0 --quiet --admin "$WORK/admin" || exit 2
    local sim_wrapper=$STARTED
    sim_pid=$(server_pid "$sim_wrapper") || { echo "cannot find corvane-sim's process" >&2; exit 2; }
    # The reply of the middle device: its numbers have as many digits as most devices'.
    middle=$(sed -n "$((n / 2 + 1))p" "$WORK/addresses-$n")
    ip netns exec "$NS_SIM" timeout 5 bash -c "exec 3<>/dev/tcp/$middle/515; printf '\004lpt1\n' >&3; cat <&3" > "$WORK/reply-$n"
    [ -s "$WORK/reply-$n" ] || { echo "corvane-sim gave no reply at $middle" >&2; exit 2; }
    start_server sim-floor "$WORK/floor-$n.log" 10 ip netns exec "$NS_FLOOR" "${ON_SERVER_CPU[@]}" nice -n -10 timeout 900 \
        "$BIN/sim-floor" --addresses "$WORK/addresses-$n" --reply "$WORK/reply-$n" "${shared[@]}" || exit 2
    local floor_wrapper=$STARTED
    floor_pid=$(server_pid "$floor_wrapper") || { echo "cannot find sim-floor's process" >&2; exit 2; }
    local layout="listeners of their own"
    [ ${#shared[@]} -gt 0 ] && layout="shared listeners (sim-floor too)"
    echo "$n devices, $layout; reply $(wc -c < "$WORK/reply-$n") bytes"
    load() { ip netns exec "$1" "${ON_LOAD_CPU[@]}" nice -n -10 timeout 60 "$BIN/sim-load" "${@:2}" >> "$RESULTS"; }
    load "$NS_SIM" --addresses "$WORK/addresses-$n" --rate "$RATE" --concurrency 256 --seconds 3 --label "warm-sim-$n" --spin 1
    load "$NS_FLOOR" --addresses "$WORK/addresses-$n" --rate "$RATE" --concurrency 256 --seconds 3 --label "warm-floor-$n" --spin 1
    for ((r = 1; r <= PACED_ROUNDS; r++)); do
        load "$NS_SIM" --addresses "$WORK/addresses-$n" --rate "$RATE" --concurrency 256 --seconds "$ROUND_SECONDS" \
            --label "paced-$n-sim-$r" --spin 1 --server-pid "$sim_pid"
        load "$NS_FLOOR" --addresses "$WORK/addresses-$n" --rate "$RATE" --concurrency 256 --seconds "$ROUND_SECONDS" \
            --label "paced-$n-floor-$r" --spin 1 --server-pid "$floor_pid"
    done
    # Both go before the next size takes the same addresses.
    stop_servers "$sim_wrapper" "$floor_wrapper"
}

echo
echo "== paced: $RATE queries/s, $PACED_ROUNDS rounds of $ROUND_SECONDS s each, corvane-sim and sim-floor in turn"
for n in $PACED_SIZES; do paced "$n"; done

for row in "${ROWS[@]}"; do
    [ "$(rounds_of "start-$row-sim")" -ge 3 ] || { echo "start at $row gave too few results" >&2; exit 2; }
done
for n in $PACED_SIZES; do
    [ "$(rounds_of "paced-$n-sim")" = "$PACED_ROUNDS" ] && [ "$(rounds_of "paced-$n-floor")" = "$PACED_ROUNDS" ] ||
        { echo "a paced run at $n devices gave no result" >&2; exit 2; }
done

echo
echo "== figures (one run; median over the rounds [lowest, highest round])"
machine_line "after the runs"
echo "start, spawn to ready line, $START_ROUNDS rounds each; corvane-sim's memory once ready:"
printf '  %-15s %-30s %-30s %-78s %-34s %s\n' devices "corvane-sim ms" "bind-floor ms" "ratio" "VmRSS KB" "VmHWM KB"
for row in "${ROWS[@]}"; do
    n=${row%-*}; layout=${row#*-}
    label="$n $layout"
    [ "$layout" = own ] && ! own_fits "$n" && label="$n own (raised limit)"
    [ "$layout" = shared ] && label="$n shared"
    printf '  %-15s %-30s %-30s %-78s %-34s %s\n' "$label" "$(figure "start-$row-sim" ms)" "$(figure "start-$row-floor" ms)" \
        "$(ratio "start-$row-sim" "start-$row-floor" ms)" "$(figure "start-$row-sim" vmrss_kb)" "$(median "start-$row-sim" vmhwm_kb)"
    value=$(ratio_value "start-$row-sim" "start-$row-floor" ms)
    if [ "$layout" = own ]; then
        at_most "$value" 2 || { echo "  missed: start at $n devices is $value times bind-floor's, median of the per-round ratios (target <= 2)"; STATUS=1; }
    else
        SHARED_NOTE="  shared: bind-floor opens two listeners and keeps the set of addresses, so the ratio is the simulator's building of its fleet; no target"
    fi
done
[ -n "${SHARED_NOTE:-}" ] && echo "$SHARED_NOTE"
echo "  (bind-floor's VmRSS: $(for row in "${ROWS[@]}"; do printf '%s %s KB; ' "$row" "$(median "start-$row-floor" vmrss_kb)"; done))"

# Memory a device between consecutive sizes (listeners of their own throughout; with
# shared ones beside where a size has them).
OWN_ROWS=()
for row in "${ROWS[@]}"; do [ "${row#*-}" = own ] && OWN_ROWS+=("$row"); done
if [ ${#OWN_ROWS[@]} -ge 2 ]; then
    first=${OWN_ROWS[0]}; last=${OWN_ROWS[-1]}
    overall=$(awk -v a="$(median "start-$first-sim" vmrss_kb)" -v b="$(median "start-$last-sim" vmrss_kb)" \
        -v n="${first%-*}" -v m="${last%-*}" 'BEGIN { printf "%.2f", (b - a) / (m - n) }')
    echo "memory a device (median VmRSS, listeners of their own): ${first%-*} to ${last%-*} devices $overall KB"
    for ((i = 1; i < ${#OWN_ROWS[@]}; i++)); do
        a=${OWN_ROWS[i - 1]}; b=${OWN_ROWS[i]}
        slope=$(awk -v x="$(median "start-$a-sim" vmrss_kb)" -v y="$(median "start-$b-sim" vmrss_kb)" \
            -v n="${a%-*}" -v m="${b%-*}" 'BEGIN { printf "%.2f", (y - x) / (m - n) }')
        echo "  ${a%-*} to ${b%-*} devices: $slope KB a device"
        awk -v s="$slope" -v o="$overall" 'BEGIN { exit !(o > 0 && s <= 1.5 * o && s >= o / 1.5) }' ||
            { echo "  missed: $slope KB a device between ${a%-*} and ${b%-*} is not within 1.5x of $overall"; STATUS=1; }
    done
fi
for row in "${ROWS[@]}"; do
    if [ "${row#*-}" = shared ]; then
        echo "  at ${row%-*} devices with shared listeners: VmRSS $(median "start-$row-sim" vmrss_kb) KB, $(awk -v a="$(median "start-$row-sim" vmrss_kb)" -v n="${row%-*}" 'BEGIN { printf "%.2f", a / n }') KB a device all told"
    fi
done

echo "paced, $RATE queries/s, $PACED_ROUNDS rounds each:"
for n in $PACED_SIZES; do
    layout=own; own_fits "$n" || layout="shared (both)"
    echo "  $n devices, listeners $layout:"
    printf '    p99             sim %s   floor %s ms\n' "$(figure "paced-$n-sim" p99_ms)" "$(figure "paced-$n-floor" p99_ms)"
    printf '    p50             sim %s   floor %s ms\n' "$(figure "paced-$n-sim" p50_ms)" "$(figure "paced-$n-floor" p50_ms)"
    printf '    CPU per query   sim %s   floor %s us\n' "$(figure "paced-$n-sim" cpu_us_per_query)" "$(figure "paced-$n-floor" cpu_us_per_query)"
    printf '    ratio p99 sim / floor:           %s (target <= 1.5)\n' "$(ratio "paced-$n-sim" "paced-$n-floor" p99_ms)"
    printf '    ratio p50 sim / floor:           %s\n' "$(ratio "paced-$n-sim" "paced-$n-floor" p50_ms)"
    printf '    ratio CPU per query sim / floor: %s\n' "$(ratio "paced-$n-sim" "paced-$n-floor" cpu_us_per_query)"
    bad=$(( $(results "paced-$n-sim" malformed | sum) + $(results "paced-$n-sim" failures | sum) ))
    printf '    replies: sim %s answered, %s malformed, %s failed; floor %s answered, %s malformed, %s failed\n' \
        "$(results "paced-$n-sim" queries | sum)" "$(results "paced-$n-sim" malformed | sum)" "$(results "paced-$n-sim" failures | sum)" \
        "$(results "paced-$n-floor" queries | sum)" "$(results "paced-$n-floor" malformed | sum)" "$(results "paced-$n-floor" failures | sum)"
    value=$(ratio_value "paced-$n-sim" "paced-$n-floor" p99_ms)
    at_most "$value" 1.5 || { echo "    missed: p99, median of the per-round ratios $value > 1.5"; STATUS=1; }
    [ "$bad" = 0 ] || { echo "    missed: corvane-sim gave $bad malformed replies or failures"; STATUS=1; }
done
verdict

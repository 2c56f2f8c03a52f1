#!/usr/bin/env bash
# `kitectl fleet` over corvane-sim devices with four ports each (model 35: identity,
# settings and four queue states per device), at 1,000 and 10,000 devices, in text and
# with --json, side by side in every round with
#  - its floor, fleet-floor: the same round trips with bare non-blocking sockets and one
#    epoll loop, all in flight at once, reading no answer and writing nothing;
#  - fleet-engine-alone: the device client's fleet engine asking the same servers and
#    nothing else, so that what kitectl spends beyond the engine shows;
#  - in every 1,000-device round, LPRng's lpq asking the four queues of a sample of
#    devices one after another (scaled to the fleet), as a comparison without a target.
# Then what one silent server (accepts, never answers) adds to a 1,000-device run.
#
#   sudo bash bench/kitectl_fleet.sh [BUILD_DIR] [ROUNDS]     (ROUNDS 3 to 31, default 21)
#
# Everything runs in network namespaces made here that hold only their loopback
# interface. corvane-sim serves 10,000 devices on 127.5.x.y under the machine's open
# files hard limit (shared listeners where listeners of their own do not fit, see
# sim/README.md "Large fleets"); the silent server needs a port 1111 of its own, so it is
# measured in a second namespace with a 1,000-device simulator. Each round runs its
# commands through run-pair (which enters the namespace itself, so that `ip netns exec`
# does not weigh in the figures) one after another, and takes each one's wall time, user
# CPU time and peak memory (wait4's rusage, through peak-launch). Every target is judged
# on the median of the per-round ratios, printed with their interquartile range, never
# on the ratio of two medians. Every loop is bounded in count and time; corvane-sim and
# the clients run at nice -10, so that other work on the machine disturbs them less.
#
# Targets: wall time within 2x of the floor (text and JSON, both sizes); at 10,000
# devices user CPU within 2x of the floor in text and 3x with --json, and peak memory
# within 2x in both; linear growth (10,000 devices within 1.5x of 10 times 1,000); a
# silent server costs at most one time limit. Exit 0 when all are met, 1 otherwise
# (naming each one missed and why), 2 when it could not run.
set -u
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
need_programs "${1:-$ROOT/build/release}" corvane-sim kitectl fleet-floor fleet-engine-alone run-pair peak-launch
rounds=${2:-21}
need_root
need_range ROUNDS "$rounds" 3 31

devices=10000
sizes=(1000 10000)
lpq_sample=${KITECTL_BENCH_LPQ_SAMPLE:-20}
silent_timeout=2
# corvane-sim gets the most open files allowed here; kitectl, the engine and the floor
# the same smaller budget, so that all keep as many exchanges in flight.
nofile=$(ulimit -Hn)
[ "$nofile" = unlimited ] && nofile=1048576
client_nofile=8192
make_work kitectl-fleet-bench
ns=cvctl-bench-$$
ns_silent=cvctl-silent-$$
add_namespace "$ns"
add_namespace "$ns_silent"

# 10,000 model-35 devices, 127.5.B.H with H 1..250, a job in hand on LPT1 of each (a full
# "It is printing file ..." reply); the first N addresses make the fleet of size N.
write_fleet "$devices" "$WORK/devices.conf" "$WORK/addresses" 35 127.5 ps
for n in "${sizes[@]}"; do head -n "$n" "$WORK/addresses" > "$WORK/hosts-$n"; done
head -n 1000 "$WORK/devices.conf" > "$WORK/devices-1000.conf"
silent=127.5.250.1
{ cat "$WORK/hosts-1000"; echo "$silent"; } > "$WORK/hosts-silent"

# start_sim NAMESPACE DEVICES_FILE LOG
start_sim() {
    start_server corvane-sim "$3" 60 ip netns exec "$1" prlimit --nofile="$nofile:$nofile" nice -n -10 timeout 1200 \
        "$BIN/corvane-sim" --devices "$2" --print-rate 0 --quiet
}
start_sim "$ns" "$WORK/devices.conf" "$WORK/sim.log" || exit 2
layout="listeners of their own"
grep -q "shared listeners" "$WORK/sim.log" && layout="shared listeners"
start_sim "$ns_silent" "$WORK/devices-1000.conf" "$WORK/sim-silent.log" || exit 2
ip netns exec "$ns_silent" timeout 1200 "$BIN/fleet-floor" --silent "$silent" 1200 > "$WORK/silent.log" 2>&1 &
PIDS+=($!)

echo "kitectl fleet against corvane-sim ($devices devices of model 35, $layout, namespace $ns)"
machine_line "before the runs; open files: simulator $nofile, clients $client_nofile"

# One round of commands in turn: run-pair's lines "LABEL RUNS WALL_MS PEAK_KIB ... USER_MS"
# become "LABEL WALL_MS USER_MS PEAK_KIB" on standard output.
round() {
    local out
    out=$(prlimit --nofile=$client_nofile:$client_nofile nice -n -10 timeout 300 "$BIN/run-pair" --netns "$1" \
        --runs 1 --warmup 0 "${@:2}" 2>&1) || { echo "$out" >&2; return 1; }
    echo "$out" | awk 'NF == 12 && $1 != "command" { print $1, $3, $9, $4 }'
}
# The floor waits as long as an answer takes (60 s in all); kitectl and the engine get a
# time limit long enough that a machine under load does not end a round with a server
# given up.
limit=30
fleet_round() {
    local hosts=$WORK/hosts-$1
    round "$ns" --a text "$BIN/kitectl" fleet --hosts "$hosts" --timeout $limit \
        --b floor "$BIN/fleet-floor" "$hosts" \
        --ref json "$BIN/kitectl" fleet --hosts "$hosts" --timeout $limit --json \
        --ref engine "$BIN/fleet-engine-alone" "$hosts" $limit
}

# lpq, one process per queue, one after another, over the sample of devices: the time in
# milliseconds.
have_lpq=0
if command -v lpq > /dev/null; then
    have_lpq=1
    [ -e /etc/printcap ] || : > /etc/printcap
    head -n "$lpq_sample" "$WORK/addresses" > "$WORK/lpq-sample"
fi
lpq_round() {
    ip netns exec "$ns" nice -n -10 timeout 300 bash -c '
        start=$(date +%s%N)
        while read -r a; do
            for q in lpt1 lpt2 com1 com2; do lpq -P "$q@$a" > /dev/null 2>&1 || exit 1; done
        done < "$1"
        echo $(( ($(date +%s%N) - start) / 1000000 ))' _ "$WORK/lpq-sample"
}

# Results, a line a measurement: "SIZE ROUND LABEL WALL_MS USER_MS PEAK_KIB".
results=$WORK/results
: > "$results"
: > "$WORK/lpq"
# Warm-up: every listener answers once before anything is timed.
fleet_round 10000 > /dev/null || { echo "warm-up failed" >&2; exit 2; }
for n in "${sizes[@]}"; do
    for ((k = 1; k <= rounds; k++)); do
        fleet_round "$n" | awk -v n="$n" -v k="$k" '{ print n, k, $0 }' >> "$results" ||
            { echo "round $k at $n devices failed" >&2; exit 2; }
        if [ "$n" = 1000 ] && [ $have_lpq = 1 ]; then
            lpq_round >> "$WORK/lpq" || { echo "lpq failed" >&2; exit 2; }
        fi
    done
    echo "$n devices: $rounds rounds done ($(date +%T))"
done

# One silent server among 1,000: it costs one time limit, not one per exchange. The
# fleet with the silent server exits 3 (one server did not answer), as it should.
printf '#!/bin/sh\n"%s" fleet --hosts "%s" --timeout %s\n[ $? = 3 ]\n' "$BIN/kitectl" "$WORK/hosts-silent" "$silent_timeout" > "$WORK/silent-fleet"
chmod +x "$WORK/silent-fleet"
for ((k = 1; k <= 3; k++)); do
    round "$ns_silent" --a silent "$WORK/silent-fleet" --b plain "$BIN/kitectl" fleet --hosts "$WORK/hosts-1000" \
        --timeout "$silent_timeout" | awk -v k="$k" '{ print "silent", k, $0 }' >> "$results" ||
        { echo "silent round failed" >&2; exit 2; }
done

# FIELD (4 wall, 5 user, 6 peak) of LABEL at SIZE, round by round.
values() { awk -v n="$1" -v l="$2" -v f="$3" '$1 == n && $3 == l { print $f }' "$results"; }
# Per-round ratios of FIELD, LABEL A over LABEL B at SIZE; or SIZE A over SIZE B of LABEL
# (sizes_ratio).
ratios() { paste <(values "$1" "$2" "$4") <(values "$1" "$3" "$4") | awk '$2 > 0 { print $1 / $2 }'; }
sizes_ratio() { paste <(values "$1" "$3" "$4") <(values "$2" "$3" "$4") | awk '$2 > 0 { print $1 / $2 }'; }
# "median [lowest, highest]" of FIELD, SCALE dividing it, FORMAT for each number.
figure() { values "$1" "$2" "$3" | stats | awk -v s="$4" -v f="$5" '{ printf f " [" f ", " f "]", $1 / s, $4 / s, $5 / s }'; }
# "median [IQR q1, q3]" of the per-round ratios; median() the median alone.
ratio_figure() { ratios "$@" | stats | awk '{ printf "%.2f [%.2f, %.2f]", $1, $2, $3 }'; }
ratio_median() { ratios "$@" | stats | awk '{ print $1 }'; }

echo
echo "== figures: median [lowest, highest] of $rounds rounds; ratios: median of the per-round ratios [interquartile range]"
echo "machine: load average $(load_average) after the runs"
for n in "${sizes[@]}"; do
    printf '\n%s devices\n' "$n"
    printf '  %-22s %-28s %-24s %s\n' "" "wall ms" "user CPU ms" "peak MB"
    for label in text json engine floor; do
        case $label in
            text) name="kitectl fleet" ;; json) name="kitectl fleet --json" ;;
            engine) name="fleet engine alone" ;; floor) name="fleet-floor" ;;
        esac
        printf '  %-22s %-28s %-24s %s\n' "$name" "$(figure "$n" "$label" 4 1 %.0f)" \
            "$(figure "$n" "$label" 5 1 %.1f)" "$(figure "$n" "$label" 6 1024 %.1f)"
    done
    for label in text json engine; do
        printf '  %-22s wall %s   user CPU %s   peak memory %s\n' "$label / floor" \
            "$(ratio_figure "$n" "$label" floor 4)" "$(ratio_figure "$n" "$label" floor 5)" \
            "$(ratio_figure "$n" "$label" floor 6)"
    done
    printf '  %-22s user CPU %s   peak memory %s\n' "text / engine" \
        "$(ratio_figure "$n" text engine 5)" "$(ratio_figure "$n" text engine 6)"
    check "$(ratio_median "$n" text floor 4)" 2 "kitectl fleet wall time at $n devices, to the floor's"
    check "$(ratio_median "$n" json floor 4)" 2 "kitectl fleet --json wall time at $n devices, to the floor's"
done
check "$(ratio_median 10000 text floor 5)" 2 "kitectl fleet user CPU at 10000 devices, to the floor's"
check "$(ratio_median 10000 json floor 5)" 3 "kitectl fleet --json user CPU at 10000 devices, to the floor's"
for label in text json; do
    if ! at_most "$(ratio_median 10000 "$label" floor 6)" 2; then
        missed "$(printf "kitectl fleet (%s) peak memory at 10000 devices is %.2f times the floor's (at most 2); the fleet engine alone takes %.2f times the floor's" \
            "$label" "$(ratio_median 10000 "$label" floor 6)" "$(ratio_median 10000 engine floor 6)")"
    fi
done

growth=$(sizes_ratio 10000 1000 text 4 | stats | awk '{ printf "%.2f [%.2f, %.2f]", $1, $2, $3 }')
printf '\ngrowth: kitectl fleet wall time at 10,000 over 1,000 devices, per round: %s (linear 10)\n' "$growth"
check "$(sizes_ratio 10000 1000 text 4 | stats | awk '{ print $1 }')" 15 "linear growth (10,000 devices within 1.5x of 10 times 1,000)"

sm=$(values silent silent 4 | stats | awk '{ print $1 }')
pm=$(values silent plain 4 | stats | awk '{ print $1 }')
extra=$(paste <(values silent silent 4) <(values silent plain 4) | awk '{ print $1 - $2 }' | stats | awk '{ printf "%.0f", $1 }')
printf '\nsilent server: 1,000 devices %.0f ms, with one silent server %.0f ms: +%s ms (median of 3 rounds) at a time limit of %d s\n' \
    "$pm" "$sm" "$extra" "$silent_timeout"
check "$extra" "$((silent_timeout * 1100))" "a silent server costs one time limit (ms added)"

# lpq against the same rounds at 1,000 devices: a comparison, no target (the one-thread
# simulator bounds any client near 40x on a machine of two CPUs).
if [ $have_lpq = 1 ]; then
    read -r lm _ _ llo lhi <<< "$(stats < "$WORK/lpq")"
    scale() { awk -v t="$1" -v s="$lpq_sample" 'BEGIN { printf "%.0f", t * 1000 / s }'; }
    km=$(values 1000 text 4 | stats | awk '{ print $1 }')
    fm=$(values 1000 floor 4 | stats | awk '{ print $1 }')
    printf '\nlpq: the %d queues of %d devices one after another, in each 1,000-device round: %.0f ms [%.0f, %.0f];\n' \
        $((lpq_sample * 4)) "$lpq_sample" "$lm" "$llo" "$lhi"
    printf '     scaled to the 1,000 devices %s ms: kitectl fleet is %sx faster, the floor %sx (no target)\n' "$(scale "$lm")" \
        "$(awk -v l="$(scale "$lm")" -v k="$km" 'BEGIN { printf "%.0f", l / k }')" \
        "$(awk -v l="$(scale "$lm")" -v f="$fm" 'BEGIN { printf "%.0f", l / f }')"
else
    echo "LPRng's lpq not available: no lpq figures"
fi
echo
verdict

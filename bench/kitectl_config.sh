#!/usr/bin/env bash
# `kitectl config` over corvane-sim devices with four ports each (model 35), side by side
# in every round with what it is measured against:
#  - `config plan` of the fleet's own export (every field of every server managed, all in
#    sync) and `config export`, at 1,000 and 10,000 devices, against `kitectl fleet
#    --json` of the same fleet;
#  - `config apply --yes` changing one field (the parallel speed, S1 and S2 in turn) on
#    1,000 devices, every server at once (--parallel 1000), against set-floor: the same
#    SETs with bare non-blocking sockets, all in flight at once, nothing read before or
#    after.
#
#   sudo bash bench/kitectl_config.sh [BUILD_DIR] [ROUNDS] [SIZE]
#
# ROUNDS 3 to 31 (default 11); SIZE 1000 or 10000 (default): the largest fleet read, so
# that a short run can stop at 1,000 devices.
#
# Everything runs in a network namespace made here that holds only its loopback
# interface; corvane-sim serves 10,000 devices on 127.6.x.y (see bench/kitectl_fleet.sh).
# Each round runs its commands through run-pair (which enters the namespace itself) one
# after another and takes each one's wall time, user CPU time and peak memory (wait4's
# rusage, through peak-launch). Every target is judged on the median of the per-round
# ratios, printed with their interquartile range.
#
# Targets: plan and export within 1.3x of fleet --json's wall time and 1.5x of its user
# CPU and peak memory, at both sizes; apply within 2x of the floor's wall time. Exit 0
# when all are met, 1 otherwise (naming each one missed), 2 when it could not run.
set -u -o pipefail
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
need_programs "${1:-$ROOT/build/release}" corvane-sim kitectl set-floor run-pair peak-launch
rounds=${2:-11}
devices=${3:-10000}
need_root
need_range ROUNDS "$rounds" 3 31
case $devices in
    1000) sizes=(1000) ;;
    10000) sizes=(1000 10000) ;;
    *) echo "SIZE: 1000 or 10000" >&2; exit 2 ;;
esac
nofile=$(ulimit -Hn)
[ "$nofile" = unlimited ] && nofile=1048576
client_nofile=$((nofile < 32768 ? nofile : 32768))
make_work kitectl-config-bench
ns=cvcfg-bench-$$
add_namespace "$ns"

write_fleet "$devices" "$WORK/devices.conf" "$WORK/addresses" 35 127.6 ps
for n in "${sizes[@]}"; do head -n "$n" "$WORK/addresses" > "$WORK/hosts-$n"; done
start_server corvane-sim "$WORK/sim.log" 60 ip netns exec "$ns" prlimit --nofile="$nofile:$nofile" \
    nice -n -10 timeout 3600 "$BIN/corvane-sim" --devices "$WORK/devices.conf" --print-rate 0 --quiet || exit 2

echo "kitectl config against corvane-sim ($devices devices of model 35, namespace $ns)"
machine_line "before the runs; open files: simulator $nofile, clients $client_nofile"

limit=30
in_ns() { ip netns exec "$ns" prlimit --nofile=$client_nofile:$client_nofile "$@"; }
# Each size's settings file is the fleet's own export: every field managed, all in sync.
# A settings file is read up to 1 MiB, which 10,000 servers' entries pass: there the file
# is the defaults of the first server's entry (its speed and ports), in sync with each.
for n in "${sizes[@]}"; do
    in_ns "$BIN/kitectl" config export --hosts "$WORK/hosts-$n" --timeout $limit --output "$WORK/site-$n.yaml" ||
        { echo "the export of $n devices failed" >&2; exit 2; }
    if [ "$(stat -c %s "$WORK/site-$n.yaml")" -gt 1048576 ]; then
        { echo "defaults:"; awk '/^    parallel_speed:/ { on = 1 } on && /^  [^ ]/ { exit }
            on { print substr($0, 3) }' "$WORK/site-$n.yaml"; } > "$WORK/site-$n.defaults"
        mv "$WORK/site-$n.defaults" "$WORK/site-$n.yaml"
    fi
done
# apply sets every server's parallel speed to S2; the floor sets it back to S1 (code 1), so
# that apply finds the one field to change in every round.
printf 'defaults:\n  parallel_speed: S2\n' > "$WORK/apply.yaml"

# run-pair's lines "LABEL RUNS WALL_MS PEAK_KIB ... USER_MS" become "LABEL WALL_MS USER_MS
# PEAK_KIB".
round() {
    local out
    out=$(prlimit --nofile=$client_nofile:$client_nofile nice -n -10 timeout 600 "$BIN/run-pair" --netns "$ns" \
        --runs 1 --warmup 0 "$@" 2>&1) || { echo "$out" >&2; return 1; }
    echo "$out" | awk 'NF == 12 && $1 != "command" { print $1, $3, $9, $4 }'
}
read_round() {
    local hosts=$WORK/hosts-$1
    round --a plan "$BIN/kitectl" config plan "$WORK/site-$1.yaml" --hosts "$hosts" --timeout $limit \
        --b fleet "$BIN/kitectl" fleet --hosts "$hosts" --timeout $limit --json \
        --ref export "$BIN/kitectl" config export --hosts "$hosts" --timeout $limit
}
apply_round() {
    round --a apply "$BIN/kitectl" config apply "$WORK/apply.yaml" --hosts "$WORK/hosts-1000" --yes \
        --parallel 1000 --timeout $limit \
        --b floor "$BIN/set-floor" "$WORK/hosts-1000" 1
}

results=$WORK/results
: > "$results"
read_round 1000 > /dev/null || { echo "warm-up failed" >&2; exit 2; }
for n in "${sizes[@]}"; do
    for ((k = 1; k <= rounds; k++)); do
        read_round "$n" | awk -v n="$n" -v k="$k" '{ print n, k, $0 }' >> "$results" ||
            { echo "round $k at $n devices failed" >&2; exit 2; }
    done
    echo "$n devices: $rounds rounds of plan, export and fleet done ($(date +%T))"
done
for ((k = 1; k <= rounds; k++)); do
    apply_round | awk -v k="$k" '{ print "apply", k, $0 }' >> "$results" || { echo "apply round $k failed" >&2; exit 2; }
done
echo "1000 devices: $rounds rounds of apply done ($(date +%T))"

values() { awk -v n="$1" -v l="$2" -v f="$3" '$1 == n && $3 == l { print $f }' "$results"; }
ratios() { paste <(values "$1" "$2" "$4") <(values "$1" "$3" "$4") | awk '$2 > 0 { print $1 / $2 }'; }
figure() { values "$1" "$2" "$3" | stats | awk -v s="$4" -v f="$5" '{ printf f " [" f ", " f "]", $1 / s, $4 / s, $5 / s }'; }
ratio_figure() { ratios "$@" | stats | awk '{ printf "%.2f [%.2f, %.2f]", $1, $2, $3 }'; }
ratio_median() { ratios "$@" | stats | awk '{ print $1 }'; }

echo
echo "== figures: median [lowest, highest] of $rounds rounds; ratios: median of the per-round ratios [interquartile range]"
machine_line "after the runs"
for n in "${sizes[@]}"; do
    printf '\n%s devices\n' "$n"
    printf '  %-28s %-28s %-24s %s\n' "" "wall ms" "user CPU ms" "peak MB"
    for label in plan export fleet; do
        case $label in
            plan) name="kitectl config plan" ;; export) name="kitectl config export" ;;
            fleet) name="kitectl fleet --json" ;;
        esac
        printf '  %-28s %-28s %-24s %s\n' "$name" "$(figure "$n" "$label" 4 1 %.0f)" \
            "$(figure "$n" "$label" 5 1 %.1f)" "$(figure "$n" "$label" 6 1024 %.1f)"
    done
    for label in plan export; do
        printf '  %-28s wall %s   user CPU %s   peak memory %s\n' "$label / fleet --json" \
            "$(ratio_figure "$n" "$label" fleet 4)" "$(ratio_figure "$n" "$label" fleet 5)" \
            "$(ratio_figure "$n" "$label" fleet 6)"
        check "$(ratio_median "$n" "$label" fleet 4)" 1.3 "config $label wall time at $n devices, to fleet --json's"
        check "$(ratio_median "$n" "$label" fleet 5)" 1.5 "config $label user CPU at $n devices, to fleet --json's"
        check "$(ratio_median "$n" "$label" fleet 6)" 1.5 "config $label peak memory at $n devices, to fleet --json's"
    done
done
printf '\n1000 devices, one field changed on each\n'
printf '  %-28s %-28s %-24s %s\n' "" "wall ms" "user CPU ms" "peak MB"
printf '  %-28s %-28s %-24s %s\n' "kitectl config apply" "$(figure apply apply 4 1 %.0f)" \
    "$(figure apply apply 5 1 %.1f)" "$(figure apply apply 6 1024 %.1f)"
printf '  %-28s %-28s %-24s %s\n' "set-floor" "$(figure apply floor 4 1 %.0f)" \
    "$(figure apply floor 5 1 %.1f)" "$(figure apply floor 6 1024 %.1f)"
printf '  %-28s wall %s\n' "apply / floor" "$(ratio_figure apply apply floor 4)"
check "$(ratio_median apply apply floor 4)" 2 "config apply wall time at 1000 devices, to the floor's"
echo
verdict

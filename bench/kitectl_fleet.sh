#!/usr/bin/env bash
# `kitectl fleet` over corvane-sim devices with four ports each (model 35: identity,
# settings and four queue states per device), side by side in one run with
#  - its floor, fleet-floor: the same round trips with bare non-blocking sockets and one
#    epoll loop, all in flight at once;
#  - LPRng's lpq asking the same queues one after another (timed over a sample of
#    devices in every 1,000-device round and scaled to the whole fleet, as the output
#    says).
# Also: kitectl's peak memory, its wall time at 100, 1,000 and 5,000 devices, and what
# one silent server (accepts, never answers) adds to a 1,000-device run.
#
#   sudo bash bench/kitectl_fleet.sh [BUILD_DIR] [ROUNDS]
#
# Everything runs in a network namespace made here that holds only its loopback
# interface; corvane-sim serves 5,000 devices on 127.5.x.y with a raised open-files limit.
# Each pair is run by run-pair (which enters the namespace itself, so that `ip netns
# exec` does not weigh in the figures), alternately, one round at a time; the medians
# and the spread (lowest and highest) of the rounds are printed. Every loop is bounded
# in count and time. corvane-sim, kitectl, the floor and lpq all run at nice -10, so that
# other work on the machine disturbs the figures less. Targets: kitectl within 2x of the floor at 1,000 devices; at least
# 50x faster than lpq; peak memory under 64 MB at 1,000; linear growth; a silent server
# costs no more than the time limit once. Exit 0 when all are met, 1 otherwise, 2 when
# it could not run.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
rounds=${2:-7}
bin=$(cd "$build/bin" 2>/dev/null && pwd) || { echo "no $build/bin: build first" >&2; exit 2; }
for program in corvane-sim kitectl fleet-floor run-pair; do
    [ -x "$bin/$program" ] || { echo "missing $bin/$program: build first" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "kitectl_fleet.sh needs root (a network namespace)" >&2; exit 2; }
[ "$rounds" -ge 1 ] && [ "$rounds" -le 50 ] || { echo "ROUNDS: 1 to 50" >&2; exit 2; }

devices=5000
sizes=(100 1000 5000)
lpq_sample=${KITECTL_BENCH_LPQ_SAMPLE:-20}
silent_timeout=2
# corvane-sim holds two listeners per device: it gets the most open files allowed here;
# kitectl and the floor get the same smaller budget, so both keep as many in flight.
nofile=$(ulimit -Hn)
[ "$nofile" = unlimited ] && nofile=1048576
prlimit --nofile=65536:65536 true 2>/dev/null && nofile=65536
client_nofile=8192
work=$(mktemp -d /tmp/kitectl-fleet-bench-XXXXXX)
ns=cvctl-bench-$$
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    ip netns delete "$ns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns" && ip -n "$ns" link set lo up || { echo "cannot make namespace $ns" >&2; exit 2; }

# 5,000 model-35 devices, 127.5.B.H with H 1..250, a job in hand on LPT1 of each (a full
# "It is printing file ..." reply); the first N addresses make the fleet of size N.
: > "$work/devices.conf"
: > "$work/addresses"
for ((i = 0; i < devices; i++)); do
    address="127.5.$((i / 250)).$((i % 250 + 1))"
    printf '0350%04d %s job=lpt1:report-%d.ps:user%d:ws%d:100000\n' "$i" "$address" "$i" "$i" "$((i % 7))" >> "$work/devices.conf"
    echo "$address" >> "$work/addresses"
done
for n in "${sizes[@]}"; do head -n "$n" "$work/addresses" > "$work/hosts-$n"; done
silent=127.5.250.1
{ cat "$work/hosts-1000"; echo "$silent"; } > "$work/hosts-silent"

ip netns exec "$ns" prlimit --nofile=$nofile:$nofile nice -n -10 timeout 900 "$bin/corvane-sim" \
    --devices "$work/devices.conf" --print-rate 0 --quiet > "$work/sim.log" 2>&1 &
pids+=($!)
for ((t = 0; t < 600; t++)); do grep -q "corvane-sim ready" "$work/sim.log" && break; sleep 0.1; done
grep -q "corvane-sim ready" "$work/sim.log" || { echo "corvane-sim did not start:"; cat "$work/sim.log"; exit 2; }
ip netns exec "$ns" timeout 900 "$bin/fleet-floor" --silent "$silent" 900 > "$work/silent.log" 2>&1 &
pids+=($!)

echo "kitectl fleet against corvane-sim ($devices devices of model 35 in namespace $ns)"
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"

# One round of a pair of command lines (words without blanks): "wallA rssA wallB rssB".
pair() {
    local out
    # shellcheck disable=SC2086 # each command line is split into its words
    out=$(prlimit --nofile=$client_nofile:$client_nofile nice -n -10 timeout 300 "$bin/run-pair" --netns "$ns" \
        --runs 1 --warmup 0 --a A $1 --b B $2 2>&1) || { echo "$out" >&2; return 1; }
    echo "$out" | awk '$1 == "A" { a = $3 " " $4 } $1 == "B" { b = $3 " " $4 } END { print a, b }'
}
# median, lowest and highest of column $1 of a file
stats() { sort -g -k"$1","$1" "$2" | awk -v c="$1" '{ v[NR] = $c } END { printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

kitectl_cmd() { echo "$bin/kitectl" fleet --hosts "$1" --timeout "$2"; }

# lpq, one process per queue, one after another, over the sample of devices: the time in
# milliseconds. Run in every 1,000-device round, right after the pair, so that its
# figure is taken side by side with theirs.
have_lpq=0
if command -v lpq > /dev/null; then
    have_lpq=1
    [ -e /etc/printcap ] || : > /etc/printcap
    head -n "$lpq_sample" "$work/addresses" > "$work/lpq-sample"
fi
lpq_round() {
    ip netns exec "$ns" nice -n -10 timeout 300 bash -c '
        start=$(date +%s%N)
        while read -r a; do
            for q in lpt1 lpt2 com1 com2; do lpq -P "$q@$a" > /dev/null 2>&1 || exit 1; done
        done < "$1"
        echo $(( ($(date +%s%N) - start) / 1000000 ))' _ "$work/lpq-sample"
}

status=0
# Warm-up: every listener answers once before anything is timed.
pair "$(kitectl_cmd "$work/hosts-5000" 5)" "$bin/fleet-floor $work/hosts-5000" > /dev/null || { echo "warm-up failed" >&2; exit 2; }

declare -A median floor_median
: > "$work/lpq"
for n in "${sizes[@]}"; do
    r=$rounds
    [ "$n" != 1000 ] && r=$(( rounds < 3 ? rounds : 3 ))
    : > "$work/pairs-$n"
    for ((k = 0; k < r; k++)); do
        pair "$(kitectl_cmd "$work/hosts-$n" 5)" "$bin/fleet-floor $work/hosts-$n" >> "$work/pairs-$n" || { echo "round failed at $n devices" >&2; exit 2; }
        if [ "$n" = 1000 ] && [ $have_lpq = 1 ]; then
            lpq_round >> "$work/lpq" || { echo "lpq failed" >&2; exit 2; }
        fi
    done
    read -r km klo khi <<< "$(stats 1 "$work/pairs-$n")"
    read -r fm flo fhi <<< "$(stats 3 "$work/pairs-$n")"
    read -r mm mlo mhi <<< "$(stats 2 "$work/pairs-$n")"
    median[$n]=$km
    floor_median[$n]=$fm
    ratio=$(awk -v a="$km" -v b="$fm" 'BEGIN { printf "%.2f", a / b }')
    printf '\n%5d devices, %d rounds (median [lowest, highest])\n' "$n" "$r"
    printf '  kitectl fleet   %8.1f ms [%.1f, %.1f]   peak %6.1f MB [%.1f, %.1f]\n' "$km" "$klo" "$khi" \
        "$(awk -v v="$mm" 'BEGIN { print v / 1024 }')" "$(awk -v v="$mlo" 'BEGIN { print v / 1024 }')" "$(awk -v v="$mhi" 'BEGIN { print v / 1024 }')"
    printf '  fleet-floor     %8.1f ms [%.1f, %.1f]\n' "$fm" "$flo" "$fhi"
    printf '  ratio kitectl / floor = %s\n' "$ratio"
    if [ "$n" = 1000 ]; then
        awk -v r="$ratio" 'BEGIN { exit !(r <= 2) }' || { echo "  TARGET MISSED: within 2x of the floor"; status=1; }
        awk -v m="$mm" 'BEGIN { exit !(m < 65536) }' || { echo "  TARGET MISSED: peak memory under 64 MB"; status=1; }
    fi
done
printf '\ngrowth: %.1f us per device at 100, %.1f at 1,000, %.1f at 5,000 (wall 5,000 / 1,000 = %.2f, linear 5.0)\n' \
    "$(awk -v v="${median[100]}" 'BEGIN { print v * 10 }')" "$(awk -v v="${median[1000]}" 'BEGIN { print v }')" \
    "$(awk -v v="${median[5000]}" 'BEGIN { print v / 5 }')" "$(awk -v a="${median[5000]}" -v b="${median[1000]}" 'BEGIN { print a / b }')"
awk -v a="${median[5000]}" -v b="${median[1000]}" 'BEGIN { exit !(a / b <= 7.5) }' || { echo "TARGET MISSED: linear growth (5,000 within 1.5x of 5 x 1,000)"; status=1; }

# One silent server among 1,000: it costs one time limit, not one per exchange.
# The fleet with the silent server exits 3 (one server did not answer), as it should.
printf '#!/bin/sh\n%s\n[ $? = 3 ]\n' "$(kitectl_cmd "$work/hosts-silent" $silent_timeout)" > "$work/silent-fleet"
chmod +x "$work/silent-fleet"
: > "$work/silent"
for ((k = 0; k < 3; k++)); do
    pair "$work/silent-fleet" "$(kitectl_cmd "$work/hosts-1000" $silent_timeout)" >> "$work/silent" || { echo "silent round failed" >&2; exit 2; }
done
read -r sm _ _ <<< "$(stats 1 "$work/silent")"
read -r pm _ _ <<< "$(stats 3 "$work/silent")"
extra=$(awk -v a="$sm" -v b="$pm" 'BEGIN { printf "%.0f", a - b }')
printf '\nsilent server: 1,000 devices %.1f ms, with one silent server %.1f ms: +%s ms at a time limit of %d s\n' "$pm" "$sm" "$extra" "$silent_timeout"
awk -v e="$extra" -v t="$silent_timeout" 'BEGIN { exit !(e <= t * 1000 * 1.1) }' || { echo "TARGET MISSED: a silent server costs one time limit"; status=1; }

# lpq against the same rounds at 1,000 devices.
if [ $have_lpq = 1 ]; then
    read -r lm llo lhi <<< "$(stats 1 "$work/lpq")"
    scale() { awk -v t="$1" -v s="$lpq_sample" 'BEGIN { printf "%.0f", t * 1000 / s }'; }
    printf '\nlpq: the %d queues of %d devices one after another, in each 1,000-device round: %.0f ms [%.0f, %.0f]\n' \
        $((lpq_sample * 4)) "$lpq_sample" "$lm" "$llo" "$lhi"
    printf '     scaled to the 1,000 devices: %s ms [%s, %s]\n' "$(scale "$lm")" "$(scale "$llo")" "$(scale "$lhi")"
    speedup=$(awk -v l="$(scale "$lm")" -v k="${median[1000]}" 'BEGIN { printf "%.0f", l / k }')
    printf 'kitectl fleet is %sx faster than lpq for the same queues (target >= 50x)\n' "$speedup"
    printf 'the floor is %sx faster than lpq: no client can beat the servers'"'"' own answering\n' \
        "$(awk -v l="$(scale "$lm")" -v f="${floor_median[1000]}" 'BEGIN { printf "%.0f", l / f }')"
    awk -v s="$speedup" 'BEGIN { exit !(s >= 50) }' || { echo "TARGET MISSED: 50x faster than lpq"; status=1; }
else
    echo "LPRng's lpq not available: no lpq figures"
fi
echo
[ $status = 0 ] && echo "all targets met" || echo "TARGETS MISSED"
exit $status

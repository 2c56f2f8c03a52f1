# shellcheck shell=bash
# What the simulator's benchmarks share (sourced by bench/sim_bench.sh and
# bench/sim_scale.sh): the run's namespaces and its end, the fleet they drive, where the
# processes run, and the figures. Results are lines "RESULT label=L field=value ..." in
# the file $RESULTS; a series of rounds is labelled PREFIX-1, PREFIX-2, ...

# The run: NAMESPACES are made (loopback up) at its start; at its end, also on failure,
# the processes of PIDS are ended, the namespaces deleted and WORK removed.
end_run() {
    local pid ns
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
    for ns in "${NAMESPACES[@]}"; do ip netns delete "$ns" 2>/dev/null; done
    rm -rf "$WORK"
}
start_run() {
    local ns
    trap end_run EXIT
    trap 'exit 2' INT TERM
    for ns in "${NAMESPACES[@]}"; do
        ip netns add "$ns" && ip -n "$ns" link set lo up || { echo "cannot make namespace $ns" >&2; return 1; }
    done
}

# N devices, 127.4.B.H with H 1..250, each with a job in hand on lpt1 that stays, in the
# devices file CONF; their addresses, one a line, in ADDRESSES.
write_fleet() {
    local i address
    for ((i = 0; i < $1; i++)); do
        address="127.4.$((i / 250)).$((i % 250 + 1))"
        printf '0320%04d %s job=lpt1:report-%d.txt:user%d:ws%d:100000\n' "$i" "$address" "$i" "$i" "$((i % 7))"
    done > "$2"
    awk '{ print $2 }' "$2" > "$3"
}

# On a machine of two CPUs or more the server under test (the simulator, its floor,
# lpd) runs on the last CPU and the load generator on the first, the same for all:
# a generator that never sleeps then takes no CPU time from the server it measures,
# and neither migrates between CPUs in the middle of a round.
if [ "$(nproc)" -ge 2 ]; then
    ON_SERVER_CPU=(taskset -c "$(($(nproc) - 1))")
    ON_LOAD_CPU=(taskset -c 0)
else
    ON_SERVER_CPU=()
    ON_LOAD_CPU=()
fi

# The server's own process: `timeout` (started by ip netns exec and nice, which exec)
# runs it as its only child.
server_pid() {
    local child t
    for ((t = 0; t < 50; t++)); do
        child=$(awk '{ print $1 }' "/proc/$1/task/$1/children" 2>/dev/null)
        [ -n "$child" ] && { echo "$child"; return 0; }
        sleep 0.1
    done
    return 1
}
# Waits up to 10 s for TEXT in FILE.
wait_for() {
    local t
    for ((t = 0; t < 100; t++)); do grep -q "$2" "$1" && return 0; sleep 0.1; done
    return 1
}
# FIELD of the result labelled LABEL.
result() { grep "RESULT label=$1 " "$RESULTS" | sed -n "s/.* $2=\([0-9.]*\).*/\1/p"; }
# FIELD of every round of PREFIX, one a line.
results() { grep "RESULT label=$1-[0-9]* " "$RESULTS" | sed -n "s/.* $2=\([0-9.]*\).*/\1/p"; }
rounds_of() { grep -c "RESULT label=$1-[0-9]* " "$RESULTS"; }
# Per-round ratios: FIELD of A-i over FIELD of B-i.
ratios() {
    local r a b
    for ((r = 1; r <= $(rounds_of "$1"); r++)); do
        a=$(result "$1-$r" "$3"); b=$(result "$2-$r" "$3")
        [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f\n", a / b }'
    done
}
# Median (upper middle), lowest, highest, first and third quartile of numbers on stdin.
stats() {
    sort -g | awk '{ v[NR] = $1 } END {
        n = NR; if (n == 0) { print "- - - - -"; exit }
        print v[int(n / 2) + 1], v[1], v[n], v[int(n / 4) + 1], v[int(3 * n / 4) + 1] }'
}
sum() { awk '{ s += $1 } END { print s + 0 }'; }
# "median [lowest, highest]" of FIELD over the rounds of PREFIX.
figure() { results "$1" "$2" | stats | awk '{ printf "%s [%s, %s]", $1, $2, $3 }'; }
median() { results "$1" "$2" | stats | awk '{ print $1 }'; }
# The ratio of two series is judged round by round: the median of the per-round ratios
# (round i of A over round i of B), never the ratio of the two medians, which can hide
# what the rounds show (a series whose spread is wide has a median far from most of its
# rounds' ratios). "median of the per-round ratios (IQR q1 to q3, range lowest to
# highest; ratio of the medians m)" of FIELD, rounds of A over those of B.
ratio() {
    local a b
    a=$(median "$1" "$3"); b=$(median "$2" "$3")
    ratios "$1" "$2" "$3" | stats | awk -v a="$a" -v b="$b" '{
        printf "%.2f (IQR %.2f to %.2f, range %.2f to %.2f; ratio of the medians %.2f)", $1, $4, $5, $2, $3, (b > 0 ? a / b : 0) }'
}
# The median of the per-round ratios alone, what the targets are judged on.
ratio_value() { ratios "$1" "$2" "$3" | stats | awk '{ printf "%.3f", ($1 == "-" ? 999 : $1) }'; }

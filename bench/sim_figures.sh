# shellcheck shell=bash
# Figures of the simulator's benchmarks (sourced by bench/sim_bench.sh and
# bench/sim_scale.sh). Results are lines "RESULT label=L field=value ..." in the file
# $RESULTS; a series of rounds is labelled PREFIX-1, PREFIX-2, ...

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
# "ratio of the medians (per-round ratios: IQR q1 to q3, range lowest to highest)" of
# FIELD, rounds of A over those of B.
ratio() {
    local a b
    a=$(median "$1" "$3"); b=$(median "$2" "$3")
    ratios "$1" "$2" "$3" | stats | awk -v a="$a" -v b="$b" '{
        printf "%.2f (per-round ratios: median %.2f, IQR %.2f to %.2f, range %.2f to %.2f)", (b > 0 ? a / b : 0), $1, $4, $5, $2, $3 }'
}
ratio_value() { awk -v a="$(median "$1" "$3")" -v b="$(median "$2" "$3")" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 999) }'; }

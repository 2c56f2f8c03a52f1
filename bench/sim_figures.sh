# shellcheck shell=bash
# What the simulator's benchmarks share beyond bench/lib.sh (sourced by bench/sim_bench.sh
# and bench/sim_scale.sh): where the processes run, the server's own process, and the
# figures. Results are lines "RESULT label=L field=value ..." in the file $RESULTS; a
# series of rounds is labelled PREFIX-1, PREFIX-2, ...
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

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
# "median [lowest, highest]" of FIELD over the rounds of PREFIX (stats: median, q1, q3,
# lowest, highest).
figure() { results "$1" "$2" | stats | awk '{ printf "%s [%s, %s]", $1, $4, $5 }'; }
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
        printf "%.2f (IQR %.2f to %.2f, range %.2f to %.2f; ratio of the medians %.2f)", $1, $2, $3, $4, $5, (b > 0 ? a / b : 0) }'
}
# The median of the per-round ratios alone, what the targets are judged on; "-" when
# there are none, which meets no target (at_most, at_least).
ratio_value() { ratios "$1" "$2" "$3" | stats | awk '{ if ($1 == "-") print "-"; else printf "%.3f", $1 }'; }

#!/usr/bin/env bash
# One benchmark against two builds in one run: a build before a change (OLD) and one after
# it (NEW), alternately, RUNS times each (old, new, old, new, ...), so that the machine's
# other work touches both alike; then the lines that carry the figures (ratios, targets,
# the headings they belong to) of each run, old and new one under the other.
#
#   sudo bash bench/old_and_new.sh OLD_BUILD NEW_BUILD RUNS BENCHMARK [ARGS...]
#   e.g. sudo bash bench/old_and_new.sh /work/base/build/release build/release 2 poll_tick "" 300
#
# BENCHMARK is a script of this directory (poll_tick, kitectl_fleet, sim_bench, sim_scale)
# that takes the build directory as its first argument; ARGS follow it (an empty first
# one leaves the script's own default). This tree's scripts run against both builds, so
# both are measured and judged alike. FIGURES (an extended regular expression) chooses
# the lines shown; the whole output of every run is kept in KEEP (a directory) if given.
# Exit status: 0 when every run ran (whatever its targets), 2 otherwise.
set -u
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
[ $# -ge 4 ] || { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
old=$1 new=$2 runs=$3 bench=$4
shift 4
[ -f "$ROOT/bench/$bench.sh" ] || { echo "no benchmark bench/$bench.sh" >&2; exit 2; }
need_range RUNS "$runs" 1 10
for build in "$old" "$new"; do need_programs "$build"; done
args=("$@")
[ ${#args[@]} -gt 0 ] && [ -z "${args[0]}" ] && args=("${args[@]:1}")
figures=${FIGURES:-'ratio|MISSED|missed|targets met|faster|growth|silent server|^ *[0-9,]+ devices|^ *(paced|flat out|start)|p99 |CPU per query|^four queues|tick  |floor  |kitectl fleet  |corvane-sim  |sim-floor  |lpd  |kitebay poll tick|floor beside|LPRng lpq'}
if [ -n "${KEEP:-}" ]; then
    work=$KEEP
    mkdir -p "$work"
else
    make_work old-and-new
    work=$WORK
fi

echo "== bench/$bench.sh ${args[*]}: old $old, new $new; $runs runs each, in turn"
machine_line "before the runs"
status=0
for ((k = 1; k <= runs; k++)); do
    for which in old new; do
        build=$old
        [ $which = new ] && build=$new
        bash "$ROOT/bench/$bench.sh" "$build" "${args[@]}" > "$work/$which-$k" 2>&1
        code=$?
        echo "run $k, $which: exit $code ($(date +%T))"
        [ $code -le 1 ] || status=2
    done
done

echo
echo "== figures, old and new, run by run"
for ((k = 1; k <= runs; k++)); do
    echo "-- run $k"
    grep -E "$figures" "$work/old-$k" > "$work/old-$k.figures"
    grep -E "$figures" "$work/new-$k" > "$work/new-$k.figures"
    paste -d '\n' "$work/old-$k.figures" "$work/new-$k.figures" |
        awk '{ printf "%s  %s\n", (NR % 2 ? "old" : "new"), $0 }'
done
[ -n "${KEEP:-}" ] && echo "whole outputs in $work"
exit $status

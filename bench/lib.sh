# shellcheck shell=bash
# What the benchmarks share. Every script of bench/ sources it first thing:
#   . "$(dirname "$0")/lib.sh"
# It gives the build and its programs, the run's own things (a work directory, network
# namespaces made through scripts/lib/netns.sh, processes started in the background),
# which are removed at the run's end, also on failure or interruption; starting a server
# and waiting for its ready line; the fleet of devices corvane-sim serves; the machine's
# line; the figures of a series (stats, sum); and the target checks.

[ -n "${BENCH_LIB:-}" ] && return 0
BENCH_LIB=loaded
# The repository's top directory.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/netns.sh
. "$ROOT/scripts/lib/netns.sh"

# ---- The build ---------------------------------------------------------------------------

# need_programs BUILD PROGRAM...: BIN, BUILD's bin directory as an absolute path, which
# must hold every PROGRAM; exit 2 when it does not.
need_programs() {
    BIN=$(cd "$1/bin" 2>/dev/null && pwd) || { echo "no $1/bin: build first" >&2; exit 2; }
    shift
    local program
    for program in "$@"; do
        [ -x "$BIN/$program" ] || { echo "missing $BIN/$program: build first" >&2; exit 2; }
    done
}
# need_root: exit 2 unless the script runs as root.
need_root() {
    [ "$(id -u)" = 0 ] || { echo "$(basename "$0") needs root (network namespaces)" >&2; exit 2; }
}
# need_range NAME VALUE LOW HIGH: exit 2 unless VALUE is a whole number from LOW to HIGH.
need_range() {
    [ "$2" -ge "$3" ] 2>/dev/null && [ "$2" -le "$4" ] || { echo "$1: $3 to $4" >&2; exit 2; }
}

# ---- The run's own things, removed at its end --------------------------------------------

WORK=
NAMESPACES=()
PIDS=()
# The processes of PIDS and every process left in the run's namespaces (started there
# by the run, a child that outlived its parent too) are asked to end, then made to; the
# namespaces are deleted (a veth pair goes with them) and WORK removed. Only the run's own
# shell does this: a child killed before it became the program it was forked for keeps
# the traps for a moment, and must leave the run as it is.
BENCH_SHELL=$BASHPID
end_run() {
    [ "$BASHPID" = "$BENCH_SHELL" ] || return 0
    local pid ns ends=("${PIDS[@]}")
    for ns in "${NAMESPACES[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do ends+=("$pid"); done
    done
    if [ ${#ends[@]} -gt 0 ]; then
        for pid in "${ends[@]}"; do kill "$pid" 2>/dev/null || true; done
        sleep 0.3
        for pid in "${ends[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    fi
    for ns in "${NAMESPACES[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
    [ -z "$WORK" ] || rm -rf "$WORK"
}
trap end_run EXIT
trap 'exit 2' INT TERM

# make_work PREFIX: WORK, a directory of the run's own, /tmp/PREFIX-XXXXXX.
make_work() { WORK=$(mktemp -d "/tmp/$1-XXXXXX"); }
# add_namespace NAME: a network namespace of the run's own that holds only its loopback
# interface (up); nothing sent in it leaves it. Exit 2 when it cannot be made.
add_namespace() {
    NAMESPACES+=("$1")
    netns_alone "$1" || { echo "cannot make namespace $1" >&2; exit 2; }
}
# add_two_hosts PREFIX: a workstation and a print server joined by a veth pair (netns_up:
# WS and PS the namespaces, WS_LINK and PS_LINK their veth ends, 192.0.2.1 and
# 192.0.2.2). Exit 2 when they cannot be made.
add_two_hosts() {
    NAMESPACES+=("$1-ws" "$1-ps")
    netns_up "$1" || { echo "cannot make the network namespaces" >&2; exit 2; }
}

# start_server NAME LOG SECONDS COMMAND...: COMMAND in the background with its output in
# LOG, its process (STARTED) in PIDS, ended at the run's end; waits up to SECONDS for the
# line "NAME ready" in LOG. When it does not come, says so with what LOG holds and
# returns 1.
start_server() {
    local name=$1 log=$2 seconds=$3 t
    shift 3
    "$@" > "$log" 2>&1 &
    STARTED=$!
    PIDS+=("$STARTED")
    for ((t = 0; t < seconds * 10; t++)); do
        grep -qs "$name ready" "$log" && return 0
        sleep 0.1
    done
    echo "$name did not start:"
    cat "$log"
    return 1
}
# stop_servers PID...: ends these processes of PIDS now, and takes them out of it.
stop_servers() {
    local pid stopped kept=()
    kill "$@" 2>/dev/null || true
    wait "$@" 2>/dev/null || true
    for pid in "${PIDS[@]}"; do
        for stopped in "$@"; do [ "$pid" = "$stopped" ] && continue 2; done
        kept+=("$pid")
    done
    PIDS=("${kept[@]}")
}

# ---- The fleet ---------------------------------------------------------------------------

# write_fleet N CONF ADDRESSES [MODEL [NETWORK [SUFFIX]]]: the devices file CONF of N
# devices of MODEL (two digits, default 32; serial numbers 0MM00000, 0MM00001, ...) at
# NETWORK.B.H (default 127.4; B = i / 250, H = i % 250 + 1), each with a job in hand on
# LPT1 that stays (report-i.SUFFIX, default txt; user i, host ws(i % 7), 100,000 bytes);
# their addresses, one a line, in ADDRESSES (the host file of the fleet).
write_fleet() {
    local n=$1 conf=$2 addresses=$3 model=${4:-32} network=${5:-127.4} suffix=${6:-txt} i
    for ((i = 0; i < n; i++)); do
        printf '0%s%05d %s.%d.%d job=lpt1:report-%d.%s:user%d:ws%d:100000\n' "$model" "$i" \
            "$network" "$((i / 250))" "$((i % 250 + 1))" "$i" "$suffix" "$i" "$((i % 7))"
    done > "$conf"
    awk '{ print $2 }' "$conf" > "$addresses"
}

# ---- Figures and targets -----------------------------------------------------------------

# The load average over 1, 5 and 15 minutes.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
# machine_line [WHEN]: "machine: N CPUs, load average A B C WHEN".
machine_line() { echo "machine: $(nproc) CPUs, load average $(load_average)${1:+ $1}"; }

# Median (upper middle), first and third quartile, lowest and highest of the numbers on
# standard input; "- - - - -" when there are none.
stats() {
    sort -g | awk '{ v[NR] = $1 } END {
        n = NR; if (n == 0) { print "- - - - -"; exit }
        print v[int(n / 2) + 1], v[int(n / 4) + 1], v[int(3 * n / 4) + 1], v[1], v[n] }'
}
# The sum of the numbers on standard input.
sum() { awk '{ s += $1 } END { print s + 0 }'; }

# The targets: STATUS is 1 once one is missed.
STATUS=0
# is_number VALUE: VALUE is a figure (a series without rounds has none, "-").
is_number() { [[ $1 =~ ^-?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$ ]]; }
# at_most VALUE LIMIT, at_least VALUE LIMIT: VALUE is a number within LIMIT.
at_most() { is_number "$1" && awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; }
at_least() { is_number "$1" && awk -v v="$1" -v l="$2" 'BEGIN { exit !(v >= l) }'; }
# missed WHAT: a target missed, on a line of its own.
missed() { echo "  TARGET MISSED: $*"; STATUS=1; }
# check VALUE LIMIT WHAT: the target VALUE <= LIMIT, or a line saying it was missed.
check() {
    at_most "$1" "$2" && return 0
    if is_number "$1"; then missed "$3: $(printf '%.2f' "$1") (at most $2)"; else missed "$3: no figure (at most $2)"; fi
}
# verdict: "all targets met" or "TARGETS MISSED", and exit with STATUS.
verdict() {
    [ "$STATUS" = 0 ] && echo "all targets met" || echo "TARGETS MISSED"
    exit "$STATUS"
}

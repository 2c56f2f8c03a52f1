#!/usr/bin/env bash
# kitewatch beside its floors, in one run:
#  - its poll over 1,000 corvane-sim devices (four ports each, a job in hand on LPT1) as
#    its watch makes it (host file, fleet engine, the snapshot with its metrics text and
#    document, the hour of response times) against `kitectl fleet --json` over the same
#    devices, round by round, the order turning (kitewatch-bench poll);
#  - GET /metrics of those 1,000 servers under 50 concurrent scrapes (wrk, 2 threads)
#    against the same HTTP server answering a constant body of the same size
#    (kitewatch-bench floor), round by round in turn: the p99 of each;
#  - memory: a fleet of 1,000 and of 10,000 servers with an hour of response times and two
#    snapshots held at once (kitewatch-bench memory), and the running kitewatch's own
#    peak after its polls of the 1,000 devices.
#
#   sudo bash bench/kitewatch_bench.sh [BUILD_DIR] [ROUNDS]     (ROUNDS 3 to 31, default 11)
#
# Everything runs in a network namespace made here that holds only its loopback
# interface. Every target is judged on the median of the per-round ratios, printed with
# their interquartile range. Targets: the poll within 1.1x of kitectl fleet; the p99 of
# /metrics within 1.5x of the floor's; memory under 64 MB with 1,000 servers and under
# 256 MB with 10,000. Exit 0 when all are met, 1 otherwise (naming each one missed), 2
# when it could not run. Every loop is bounded in count and time.
set -u
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
need_programs "${1:-$ROOT/build/release}" corvane-sim kitectl kitewatch kitewatch-bench
rounds=${2:-11}
command -v wrk > /dev/null || { echo "wrk is needed (apt-get install wrk)" >&2; exit 2; }
need_root
need_range ROUNDS "$rounds" 3 31

devices=1000
# The most open files allowed here, for the simulator and kitewatch.
nofile=$(ulimit -Hn)
[ "$nofile" = unlimited ] && nofile=65536
make_work kitewatch-bench
ns=kwatch-bench-$$
add_namespace "$ns"
in_ns() { ip netns exec "$ns" "$@"; }

write_fleet "$devices" "$WORK/devices.conf" "$WORK/hosts" 35 127.5 ps
start_server corvane-sim "$WORK/sim.log" 30 ip netns exec "$ns" prlimit --nofile=$nofile:$nofile timeout 1800 \
    "$BIN/corvane-sim" --devices "$WORK/devices.conf" --print-rate 0 --quiet || exit 2

echo "kitewatch against corvane-sim ($devices devices of model 35, namespace $ns)"
machine_line "before the runs"

# ---- The poll against kitectl fleet --json -------------------------------------------------
"$BIN/kitewatch-bench" poll "$ns" "$WORK/hosts" "$BIN/kitectl" 1 > /dev/null || { echo "warm-up failed" >&2; exit 2; }
timeout 1200 "$BIN/kitewatch-bench" poll "$ns" "$WORK/hosts" "$BIN/kitectl" "$rounds" > "$WORK/poll" ||
    { echo "the poll rounds failed" >&2; exit 2; }
echo
echo "== the poll of $devices devices, $rounds rounds: median [lowest, highest]"
read -r w_med _ _ w_lo w_hi < <(awk '{ print $2 }' "$WORK/poll" | stats)
read -r k_med _ _ k_lo k_hi < <(awk '{ print $3 }' "$WORK/poll" | stats)
read -r r_med r_q1 r_q3 _ _ < <(awk '$3 > 0 { print $2 / $3 }' "$WORK/poll" | stats)
printf '  kitewatch poll          %.1f ms [%.1f, %.1f]\n' "$w_med" "$w_lo" "$w_hi"
printf '  kitectl fleet --json    %.1f ms [%.1f, %.1f]\n' "$k_med" "$k_lo" "$k_hi"
printf '  ratio                   %.2f (IQR %.2f to %.2f)\n' "$r_med" "$r_q1" "$r_q3"
check "$r_med" 1.1 "the poll against kitectl fleet"

# ---- /metrics under 50 concurrent scrapes against the floor ---------------------------------
# Not through timeout(1), so that its process is kitewatch's own (the cleanup ends it).
ip netns exec "$ns" prlimit --nofile=$nofile:$nofile "$BIN/kitewatch" --hosts "$WORK/hosts" \
    --listen 127.0.0.1:9611 --interval 3600 --timeout 30 > "$WORK/kitewatch.out" 2> "$WORK/kitewatch.err" &
PIDS+=($!)
fetch() {  # fetch PORT PATH: the body, through bash's /dev/tcp inside the namespace
    in_ns timeout 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/$0; printf "GET $1 HTTP/1.0\r\n\r\n" >&3; cat <&3' "$1" "$2" |
        awk 'body { print } /^\r?$/ { body = 1 }'
}
for ((t = 0; t < 300; t++)); do
    fetch 9611 /metrics 2> /dev/null | grep -q '^kitewatch_polls_total 1' && break
    sleep 0.2
done
fetch 9611 /metrics > "$WORK/metrics.txt"
grep -q '^kitewatch_polls_total 1' "$WORK/metrics.txt" || { echo "kitewatch did not poll:"; cat "$WORK/kitewatch.err"; exit 2; }
size=$(in_ns timeout 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/9611; printf "GET /metrics HTTP/1.0\r\n\r\n" >&3; cat <&3' |
    sed -n 's/^Content-Length: \([0-9]*\).*/\1/p')
up=$(grep -c '^corvane_up{.*} 1$' "$WORK/metrics.txt")
if command -v promtool > /dev/null; then
    lint=$(promtool check metrics < "$WORK/metrics.txt" 2>&1)
    [ -z "$lint" ] || missed "promtool: $lint"
fi
start_server floor "$WORK/floor.out" 5 ip netns exec "$ns" timeout 1800 "$BIN/kitewatch-bench" floor 127.0.0.1:9612 "$size" || exit 2
# p99 of one wrk run in milliseconds.
p99() {
    in_ns timeout 60 wrk -t2 -c50 -d4s --latency "http://127.0.0.1:$1/metrics" 2>&1 |
        awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
             if (u == "us") v /= 1000; else if (u == "s") v *= 1000; print v }'
}
p99 9611 > /dev/null; p99 9612 > /dev/null   # warm-up
# The two servers' processes in the namespace: kitewatch, and kitewatch-bench's floor.
kw_pid=; floor_pid=
for pid in $(ip netns pids "$ns"); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
        kitewatch) kw_pid=$pid ;;
        kitewatch-bench) tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q ' floor ' && floor_pid=$pid ;;
    esac
done
[ -n "$kw_pid" ] && [ -n "$floor_pid" ] || { echo "kitewatch or the floor is not running" >&2; exit 2; }
# User and system CPU time of a process so far, in milliseconds.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
kw_cpu0=$(cpu_ms "$kw_pid"); floor_cpu0=$(cpu_ms "$floor_pid")
: > "$WORK/scrapes"
for ((k = 1; k <= rounds; k++)); do
    if ((k % 2)); then a=$(p99 9611); b=$(p99 9612); else b=$(p99 9612); a=$(p99 9611); fi
    [ -n "$a" ] && [ -n "$b" ] || { echo "wrk failed" >&2; exit 2; }
    echo "$k $a $b" >> "$WORK/scrapes"
done
echo
echo "== GET /metrics ($size bytes, $up servers up) under 50 concurrent scrapes, $rounds rounds of 4 s: p99, median [lowest, highest]"
read -r m_med _ _ m_lo m_hi < <(awk '{ print $2 }' "$WORK/scrapes" | stats)
read -r f_med _ _ f_lo f_hi < <(awk '{ print $3 }' "$WORK/scrapes" | stats)
read -r s_med s_q1 s_q3 _ _ < <(awk '$3 > 0 { print $2 / $3 }' "$WORK/scrapes" | stats)
printf '  kitewatch /metrics      %.2f ms [%.2f, %.2f]\n' "$m_med" "$m_lo" "$m_hi"
printf '  floor (constant body)   %.2f ms [%.2f, %.2f]\n' "$f_med" "$f_lo" "$f_hi"
printf '  ratio                   %.2f (IQR %.2f to %.2f)\n' "$s_med" "$s_q1" "$s_q3"
check "$s_med" 1.5 "the p99 of /metrics against the floor"
kw_cpu=$(($(cpu_ms "$kw_pid") - kw_cpu0)); floor_cpu=$(($(cpu_ms "$floor_pid") - floor_cpu0))
printf '  CPU time (user + system) over all rounds: kitewatch %d ms, floor %d ms\n' "$kw_cpu" "$floor_cpu"
printf '  peak memory: kitewatch %.1f MB, floor %.1f MB\n' \
    "$(awk -v k="$(peak_kb "$kw_pid")" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$(peak_kb "$floor_pid")" 'BEGIN { print k / 1024 }')"

# ---- Memory ---------------------------------------------------------------------------------
echo
echo "== memory with an hour of response times and two snapshots held at once"
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
for n in 1000 10000; do
    read -r servers rss hwm _ _ < <("$BIN/kitewatch-bench" memory "$n")
    printf '  %6d servers: peak %.1f MB (resident %.1f MB)\n' "$servers" "$(mb "$hwm")" "$(mb "$rss")"
    limit=$([ "$n" = 1000 ] && echo 64 || echo 256)
    check "$(mb "$hwm")" "$limit" "memory with $n servers (MB)"
done
# kitewatch's own process among the namespace's.
kw_hwm=0
for pid in $(ip netns pids "$ns"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = kitewatch ] &&
        kw_hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
done
printf '  the running kitewatch after its poll of %d devices and %d rounds of scrapes: peak %.1f MB\n' \
    "$devices" "$rounds" "$(mb "$kw_hwm")"
echo "machine: load average $(load_average) after the runs"
verdict

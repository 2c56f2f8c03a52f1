#!/usr/bin/env bash
# kitewatch beside its floors, in one run, over corvane-sim devices (four ports each, a job
# in hand on LPT1) served on shared listeners:
#  - its poll of 10,000 devices as its watch makes it (host file, fleet engine, the snapshot
#    with its metrics text and document, the hour of response times) against `kitectl fleet
#    --json` over the same devices, round by round, the order turning (kitewatch-bench
#    poll): wall time, CPU time and peak memory of both;
#  - its memory over an hour of response times at 10,000 and 50,000 devices (kitewatch-bench
#    hour: the watch's own polls, its history filled a quarter of an hour at a time), beside
#    the peak of `kitectl fleet --json` over the same devices;
#  - with valgrind: the user-space instructions of the engine alone, of the watch's first
#    poll and of a steady poll (no answer changed but the times) at 10,000 devices
#    (kitewatch-bench instructions under callgrind);
#  - GET /metrics of 10,000 servers under 50 concurrent scrapes that accept gzip (wrk, 2
#    threads) against the same HTTP server answering a constant uncompressed body of the
#    same text's size (kitewatch-bench floor), round by round in turn: the p99 of each, and
#    the same without gzip.
#
#   sudo bash bench/kitewatch_bench.sh [BUILD_DIR] [ROUNDS] [LARGE]   (ROUNDS 3 to 31,
#                                                                     default 5; LARGE
#                                                                     default 50000)
#
# Everything runs in a network namespace made here that holds only its loopback
# interface. Every ratio is the median of the per-round ratios, printed with its
# interquartile range. Targets: the poll within 1.05x of kitectl fleet in wall and CPU
# time; memory after an hour 72 MB or less at 10,000 servers (its rise from the first
# quarter to the hour's end within 5%) and 256 MB or less at LARGE; a steady poll within
# 1.5x of the engine alone; the p99 of compressed /metrics 0.3x of the floor's or less.
# Exit 0 when all are met, 1 otherwise (naming each one missed), 2 when it could not run.
# Every loop is bounded in count and time.
set -u
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
need_programs "${1:-$ROOT/build/release}" corvane-sim kitectl kitewatch kitewatch-bench
rounds=${2:-5}
large=${3:-50000}
command -v wrk > /dev/null || { echo "wrk is needed (apt-get install wrk)" >&2; exit 2; }
need_root
need_range ROUNDS "$rounds" 3 31
need_range LARGE "$large" 10000 60000

devices=10000
nofile=$(ulimit -Hn)
[ "$nofile" = unlimited ] && nofile=$(cat /proc/sys/fs/nr_open)
make_work kitewatch-bench
ns=kwatch-bench-$$
add_namespace "$ns"
in_ns() { ip netns exec "$ns" "$@"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

write_fleet "$large" "$WORK/devices.conf" "$WORK/hosts-large" 35 127.5 ps
head -n "$devices" "$WORK/hosts-large" > "$WORK/hosts"
start_server corvane-sim "$WORK/sim.log" 60 ip netns exec "$ns" prlimit --nofile=$nofile:$nofile timeout 3600 \
    "$BIN/corvane-sim" --devices "$WORK/devices.conf" --shared-listeners --print-rate 0 --quiet || exit 2

echo "kitewatch against corvane-sim ($large devices of model 35 on shared listeners, namespace $ns)"
machine_line "before the runs"

# ---- The poll against kitectl fleet --json -------------------------------------------------
"$BIN/kitewatch-bench" poll "$ns" "$WORK/hosts" "$BIN/kitectl" 1 > /dev/null 2>&1 || { echo "warm-up failed" >&2; exit 2; }
timeout 1800 "$BIN/kitewatch-bench" poll "$ns" "$WORK/hosts" "$BIN/kitectl" "$rounds" > "$WORK/poll" 2> "$WORK/poll.err" ||
    { echo "the poll rounds failed"; cat "$WORK/poll.err"; exit 2; }
echo
echo "== the poll of $devices devices, $rounds rounds: median [lowest, highest]"
rows() { awk '$1 != "peak"' "$WORK/poll"; }
read -r w_med _ _ w_lo w_hi < <(rows | awk '{ print $2 }' | stats)
read -r k_med _ _ k_lo k_hi < <(rows | awk '{ print $3 }' | stats)
read -r r_med r_q1 r_q3 _ _ < <(rows | awk '$3 > 0 { print $2 / $3 }' | stats)
read -r wc_med _ _ _ _ < <(rows | awk '{ print $4 }' | stats)
read -r kc_med _ _ _ _ < <(rows | awk '{ print $5 }' | stats)
read -r c_med c_q1 c_q3 _ _ < <(rows | awk '$5 > 0 { print $4 / $5 }' | stats)
k_peak=$(rows | awk '$6 > m { m = $6 } END { print m + 0 }')
w_peak=$(awk '$1 == "peak" { print $2 }' "$WORK/poll")
grep 'first poll' "$WORK/poll.err" | sed 's/^kitewatch-bench: /  /'
printf '  kitewatch poll          %.1f ms [%.1f, %.1f], CPU %.1f ms, peak %.1f MB\n' "$w_med" "$w_lo" "$w_hi" "$wc_med" "$(mb "$w_peak")"
printf '  kitectl fleet --json    %.1f ms [%.1f, %.1f], CPU %.1f ms, peak %.1f MB\n' "$k_med" "$k_lo" "$k_hi" "$kc_med" "$(mb "$k_peak")"
printf '  ratio                   wall %.2f (IQR %.2f to %.2f), CPU %.2f (IQR %.2f to %.2f)\n' \
    "$r_med" "$r_q1" "$r_q3" "$c_med" "$c_q1" "$c_q3"
check "$r_med" 1.05 "the poll's wall time against kitectl fleet"
check "$c_med" 1.05 "the poll's CPU time against kitectl fleet"

# ---- Memory over an hour of response times ---------------------------------------------------
echo
echo "== memory over an hour of response times (resident, MB, after the first poll and each quarter)"
for size in "$devices" "$large"; do
    hosts=$WORK/hosts; [ "$size" = "$devices" ] || hosts=$WORK/hosts-large
    timeout 1800 "$BIN/kitewatch-bench" hour "$ns" "$hosts" > "$WORK/hour-$size" 2> "$WORK/hour.err" ||
        { echo "the hour at $size failed"; cat "$WORK/hour.err"; exit 2; }
    peak=$(awk 'END { print $3 }' "$WORK/hour-$size")
    line=$(awk '{ printf " %d min %.1f,", $1, $2 / 1024 }' "$WORK/hour-$size")
    rise=$(awk '$1 == 15 { q = $2 } $1 == 60 { e = $2 } END { if (q > 0) printf "%.3f", e / q; else print "-" }' "$WORK/hour-$size")
    final=$(awk 'END { printf "%.1f", $2 / 1024 }' "$WORK/hour-$size")
    if [ "$size" = "$devices" ]; then
        kpeak=$k_peak
    else
        timeout 1800 "$BIN/kitewatch-bench" poll "$ns" "$hosts" "$BIN/kitectl" 1 > "$WORK/poll-large" 2> /dev/null ||
            { echo "kitectl fleet over $size failed" >&2; exit 2; }
        kpeak=$(awk '$1 == 1 { print $6 }' "$WORK/poll-large")
    fi
    printf '  %6d servers:%s peak %.1f MB; the hour end / the first quarter %s; kitectl fleet --json peak %.1f MB\n' \
        "$size" "${line%,}" "$(mb "$peak")" "$rise" "$(mb "$kpeak")"
    limit=$([ "$size" = "$devices" ] && echo 72 || echo 256)
    check "$final" "$limit" "memory after an hour with $size servers (MB)"
    check "$rise" 1.05 "memory's rise over the hour with $size servers"
done

# ---- Instructions ---------------------------------------------------------------------------
if command -v valgrind > /dev/null; then
    echo
    echo "== user-space instructions at $devices devices (callgrind)"
    mkdir -p "$WORK/callgrind"
    timeout 2400 valgrind --tool=callgrind --collect-atstart=no \
        --callgrind-out-file="$WORK/callgrind/out" "$BIN/kitewatch-bench" instructions "$ns" "$WORK/hosts" \
        > "$WORK/instructions.out" 2>&1 || { echo "the callgrind run failed"; tail -5 "$WORK/instructions.out"; exit 2; }
    # Each dump's total, in the order dumped: engine, first, steady, steady.
    totals=$(for f in $(ls "$WORK/callgrind"/out.* | sort -t. -k2 -n); do
        awk '/^(summary|totals):/ { print $2; exit }' "$f"; done | tr '\n' ' ')
    read -r engine first steady1 steady2 <<< "$totals"
    steady=$(( steady1 < steady2 ? steady1 : steady2 ))
    g() { awk -v v="$1" 'BEGIN { printf "%.1f M", v / 1e6 }'; }
    printf '  engine alone %s; the first poll %s (%s beyond the engine); a steady poll %s\n' \
        "$(g "$engine")" "$(g "$first")" "$(g $((first - engine)))" "$(g "$steady")"
    ratio=$(awk -v s="$steady" -v e="$engine" 'BEGIN { printf "%.2f", s / e }')
    printf '  a steady poll against the engine alone: %s\n' "$ratio"
    check "$ratio" 1.5 "a steady poll's instructions against the engine alone"
fi

# ---- /metrics under 50 concurrent scrapes against the floor ---------------------------------
# Not through timeout(1), so that its process is kitewatch's own (the cleanup ends it).
ip netns exec "$ns" prlimit --nofile=$nofile:$nofile "$BIN/kitewatch" --hosts "$WORK/hosts" \
    --listen 127.0.0.1:9611 --interval 3600 --timeout 30 > "$WORK/kitewatch.out" 2> "$WORK/kitewatch.err" &
PIDS+=($!)
fetch() {  # fetch PORT PATH: the body, through bash's /dev/tcp inside the namespace
    in_ns timeout 30 bash -c 'exec 3<>/dev/tcp/127.0.0.1/$0; printf "GET $1 HTTP/1.0\r\n\r\n" >&3; cat <&3' "$1" "$2" |
        awk 'body { print } /^\r?$/ { body = 1 }'
}
for ((t = 0; t < 600; t++)); do
    fetch 9611 /metrics 2> /dev/null | grep -q '^kitewatch_polls_total 1' && break
    sleep 0.2
done
fetch 9611 /metrics > "$WORK/metrics.txt"
grep -q '^kitewatch_polls_total 1' "$WORK/metrics.txt" || { echo "kitewatch did not poll:"; cat "$WORK/kitewatch.err"; exit 2; }
size=$(wc -c < "$WORK/metrics.txt")
zsize=$(in_ns curl -s -H 'Accept-Encoding: gzip' http://127.0.0.1:9611/metrics | wc -c)
up=$(grep -c '^corvane_up{.*} 1$' "$WORK/metrics.txt")
if command -v promtool > /dev/null; then
    lint=$(promtool check metrics < "$WORK/metrics.txt" 2>&1)
    [ -z "$lint" ] || missed "promtool: $lint"
fi
start_server floor "$WORK/floor.out" 5 ip netns exec "$ns" timeout 3600 "$BIN/kitewatch-bench" floor 127.0.0.1:9612 "$size" || exit 2
# p99 of one wrk run in milliseconds: p99 PORT [HEADER].
p99() {
    in_ns timeout 60 wrk -t2 -c50 -d4s --latency ${2:+-H "$2"} "http://127.0.0.1:$1/metrics" 2>&1 |
        awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
             if (u == "us") v /= 1000; else if (u == "s") v *= 1000; print v }'
}
gz='Accept-Encoding: gzip'
p99 9611 "$gz" > /dev/null; p99 9612 > /dev/null   # warm-up
kw_pid=; floor_pid=
for pid in $(ip netns pids "$ns"); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
        kitewatch) kw_pid=$pid ;;
        kitewatch-bench) tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q ' floor ' && floor_pid=$pid ;;
    esac
done
[ -n "$kw_pid" ] && [ -n "$floor_pid" ] || { echo "kitewatch or the floor is not running" >&2; exit 2; }
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
kw_cpu0=$(cpu_ms "$kw_pid"); floor_cpu0=$(cpu_ms "$floor_pid")
: > "$WORK/scrapes"
for ((k = 1; k <= rounds; k++)); do
    if ((k % 2)); then a=$(p99 9611 "$gz"); b=$(p99 9612); else b=$(p99 9612); a=$(p99 9611 "$gz"); fi
    c=$(p99 9611)
    [ -n "$a" ] && [ -n "$b" ] && [ -n "$c" ] || { echo "wrk failed" >&2; exit 2; }
    echo "$k $a $b $c" >> "$WORK/scrapes"
done
echo
echo "== GET /metrics ($size bytes, $zsize compressed, $up servers up) under 50 concurrent scrapes, $rounds rounds of 4 s: p99, median [lowest, highest]"
read -r m_med _ _ m_lo m_hi < <(awk '{ print $2 }' "$WORK/scrapes" | stats)
read -r f_med _ _ f_lo f_hi < <(awk '{ print $3 }' "$WORK/scrapes" | stats)
read -r u_med _ _ u_lo u_hi < <(awk '{ print $4 }' "$WORK/scrapes" | stats)
read -r s_med s_q1 s_q3 _ _ < <(awk '$3 > 0 { print $2 / $3 }' "$WORK/scrapes" | stats)
read -r p_med p_q1 p_q3 _ _ < <(awk '$3 > 0 { print $4 / $3 }' "$WORK/scrapes" | stats)
printf '  kitewatch, gzip         %.2f ms [%.2f, %.2f]\n' "$m_med" "$m_lo" "$m_hi"
printf '  kitewatch, plain        %.2f ms [%.2f, %.2f]\n' "$u_med" "$u_lo" "$u_hi"
printf '  floor (constant body)   %.2f ms [%.2f, %.2f]\n' "$f_med" "$f_lo" "$f_hi"
printf '  ratio gzip / floor      %.2f (IQR %.2f to %.2f); plain / floor %.2f (IQR %.2f to %.2f)\n' \
    "$s_med" "$s_q1" "$s_q3" "$p_med" "$p_q1" "$p_q3"
check "$s_med" 0.3 "the p99 of compressed /metrics against the floor"
kw_cpu=$(($(cpu_ms "$kw_pid") - kw_cpu0)); floor_cpu=$(($(cpu_ms "$floor_pid") - floor_cpu0))
printf '  CPU time (user + system) over all rounds: kitewatch %d ms (both kinds of scrape), floor %d ms\n' "$kw_cpu" "$floor_cpu"
printf '  peak memory: kitewatch %.1f MB, floor %.1f MB\n' "$(mb "$(peak_kb "$kw_pid")")" "$(mb "$(peak_kb "$floor_pid")")"
echo "machine: load average $(load_average) after the runs"
verdict

#!/usr/bin/env bash
# kitewatch's page with 1,000 servers in headless chromium, beside its floor, in one run
# (bench/kitewatch_page.js does the rounds):
#  - from navigation to the whole table drawn, against a static page holding the same
#    table (generated from the same /api/fleet document, the same style sheet, the same
#    origin), round by round, the order turning;
#  - one live update of every row (each server's LPT1 state changed) after a poll event,
#    in script time (the page's own Performance API measure of its drawing).
#
#   sudo bash bench/kitewatch_page.sh [BUILD_DIR] [ROUNDS]     (ROUNDS 3 to 31, default 9)
#
# corvane-sim (1,000 devices: jobs in hand, every tenth port off line, every twentieth out
# of paper), kitewatch and chromium run in a network namespace made here that holds only
# its loopback interface. Targets: the median of the per-round ratios of the page to the
# floor at most 1.5 (printed with its interquartile range), the median update under
# 100 ms of script time. Exit 0 when both are met, 1 otherwise, 2 when it could not run.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
rounds=${2:-9}
bin=$(cd "$build/bin" 2>/dev/null && pwd) || { echo "no $build/bin: build first" >&2; exit 2; }
for program in corvane-sim kitewatch; do
    [ -x "$bin/$program" ] || { echo "missing $bin/$program: build first" >&2; exit 2; }
done
[ -x /usr/bin/chromium ] || { echo "chromium is needed (scripts/install-deps.sh)" >&2; exit 2; }
command -v node > /dev/null || { echo "node is needed (scripts/install-deps.sh)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "kitewatch_page.sh needs root (network namespaces)" >&2; exit 2; }
[ "$rounds" -ge 3 ] && [ "$rounds" -le 31 ] || { echo "ROUNDS: 3 to 31" >&2; exit 2; }
modules=$build/tests/browser
bash "$here/tests/browser/install_modules.sh" "$modules" ||
    { echo "playwright-core could not be installed" >&2; exit 2; }

devices=1000
nofile=$(ulimit -Hn)
[ "$nofile" = unlimited ] && nofile=65536
work=$(mktemp -d /tmp/kitewatch-page-XXXXXX)
ns=kwpage-bench-$$
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    ip netns delete "$ns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM
ip netns add "$ns" && ip -n "$ns" link set lo up || { echo "cannot make namespace $ns" >&2; exit 2; }
in_ns() { ip netns exec "$ns" "$@"; }

for ((i = 0; i < devices; i++)); do
    extra=
    ((i % 10 == 3)) && extra=" offline=lpt2"
    ((i % 20 == 7)) && extra=" paper-out=lpt1"
    printf '0320%04d 127.5.%d.%d job=lpt1:report-%d.ps:user%d:ws%d:100000%s\n' \
        "$i" "$((i / 250))" "$((i % 250 + 1))" "$i" "$i" "$((i % 7))" "$extra"
done > "$work/devices.conf"
awk '{ print $2 }' "$work/devices.conf" > "$work/hosts"
in_ns prlimit --nofile=$nofile:$nofile timeout 1800 "$bin/corvane-sim" --devices "$work/devices.conf" \
    --print-rate 0 --quiet > "$work/sim.log" 2>&1 &
pids+=($!)
for ((t = 0; t < 300; t++)); do grep -qs "corvane-sim ready" "$work/sim.log" && break; sleep 0.1; done
grep -qs "corvane-sim ready" "$work/sim.log" || { echo "corvane-sim did not start:"; cat "$work/sim.log"; exit 2; }
in_ns prlimit --nofile=$nofile:$nofile "$bin/kitewatch" --hosts "$work/hosts" \
    --listen 127.0.0.1:9611 --interval 3 --timeout 5 > "$work/kitewatch.log" 2>&1 &
pids+=($!)
polled=
for ((t = 0; t < 300; t++)); do
    if in_ns timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/9611; printf "GET /metrics HTTP/1.0\r\n\r\n" >&3; cat <&3' \
        2> /dev/null | grep -q '^kitewatch_polls_total [1-9]'; then
        polled=yes
        break
    fi
    sleep 0.2
done
[ -n "$polled" ] || { echo "kitewatch did not poll:"; cat "$work/kitewatch.log"; exit 2; }

echo "kitewatch's page against a static page of the same table ($devices servers, namespace $ns)"
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
in_ns env NODE_PATH="$modules/node_modules" timeout 900 node "$here/bench/kitewatch_page.js" \
    http://127.0.0.1:9611 "$rounds" > "$work/rounds" || { echo "the rounds failed" >&2; exit 2; }

# median q1 q3 lowest highest of numbers on stdin.
stats() {
    sort -g | awk '{ v[NR] = $1 } END {
        n = NR; if (n == 0) { print "0 0 0 0 0"; exit }
        print v[int(n / 2) + 1], v[int(n / 4) + 1], v[int(3 * n / 4) + 1], v[1], v[n] }'
}
status=0
missed() { echo "  TARGET MISSED: $*"; status=1; }
check() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }' || missed "$3: $(printf '%.2f' "$1") (at most $2)"; }

echo
echo "== from navigation to the table of $devices rows drawn, $rounds rounds: median [lowest, highest]"
read -r p_med _ _ p_lo p_hi < <(awk '{ print $2 }' "$work/rounds" | stats)
read -r f_med _ _ f_lo f_hi < <(awk '{ print $3 }' "$work/rounds" | stats)
read -r r_med r_q1 r_q3 _ _ < <(awk '$3 > 0 { print $2 / $3 }' "$work/rounds" | stats)
printf '  kitewatch page          %.1f ms [%.1f, %.1f]\n' "$p_med" "$p_lo" "$p_hi"
printf '  static page (floor)     %.1f ms [%.1f, %.1f]\n' "$f_med" "$f_lo" "$f_hi"
printf '  ratio                   %.2f (IQR %.2f to %.2f)\n' "$r_med" "$r_q1" "$r_q3"
check "$r_med" 1.5 "the page against the static page"
echo
echo "== one live update of all $devices rows, script time: median (IQR) [lowest, highest]"
read -r u_med u_q1 u_q3 u_lo u_hi < <(awk '{ print $4 }' "$work/rounds" | stats)
printf '  drawing (Performance API measure)   %.1f ms (IQR %.1f to %.1f) [%.1f, %.1f]\n' \
    "$u_med" "$u_q1" "$u_q3" "$u_lo" "$u_hi"
check "$u_med" 100 "one live update of every row (ms of script, drawing)"
echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg) after the runs"
[ $status = 0 ] && echo "all targets met"
exit $status

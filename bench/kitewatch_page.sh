#!/usr/bin/env bash
# kitewatch's page with 1,000 servers in headless chromium, beside its floor, in one run
# (bench/kitewatch_page.js does the rounds):
#  - from navigation to the whole table drawn (kitewatch sends the page with the table of
#    the last poll in it), against the same page without its script (the same table, style
#    sheet and origin), round by round, the order turning;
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
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
build=${1:-$ROOT/build/release}
need_programs "$build" corvane-sim kitewatch
rounds=${2:-9}
[ -x /usr/bin/chromium ] || { echo "chromium is needed (scripts/install-deps.sh)" >&2; exit 2; }
command -v node > /dev/null || { echo "node is needed (scripts/install-deps.sh)" >&2; exit 2; }
need_root
need_range ROUNDS "$rounds" 3 31
modules=$build/tests/browser
bash "$ROOT/tests/browser/install_modules.sh" "$modules" ||
    { echo "playwright-core could not be installed" >&2; exit 2; }

devices=1000
nofile=$(ulimit -Hn)
[ "$nofile" = unlimited ] && nofile=65536
make_work kitewatch-page
ns=kwpage-bench-$$
add_namespace "$ns"
in_ns() { ip netns exec "$ns" "$@"; }

# The fleet, every tenth device with LPT2 off line and every twentieth with LPT1 out of
# paper.
write_fleet "$devices" "$WORK/fleet.conf" "$WORK/hosts" 32 127.5 ps
awk '{ i = NR - 1; if (i % 10 == 3) $0 = $0 " offline=lpt2"; if (i % 20 == 7) $0 = $0 " paper-out=lpt1"; print }' \
    "$WORK/fleet.conf" > "$WORK/devices.conf"
start_server corvane-sim "$WORK/sim.log" 30 ip netns exec "$ns" prlimit --nofile=$nofile:$nofile timeout 1800 \
    "$BIN/corvane-sim" --devices "$WORK/devices.conf" --print-rate 0 --quiet || exit 2
ip netns exec "$ns" prlimit --nofile=$nofile:$nofile "$BIN/kitewatch" --hosts "$WORK/hosts" \
    --listen 127.0.0.1:9611 --interval 3 --timeout 5 > "$WORK/kitewatch.log" 2>&1 &
PIDS+=($!)
polled=
for ((t = 0; t < 300; t++)); do
    if in_ns timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/9611; printf "GET /metrics HTTP/1.0\r\n\r\n" >&3; cat <&3' \
        2> /dev/null | grep -q '^kitewatch_polls_total [1-9]'; then
        polled=yes
        break
    fi
    sleep 0.2
done
[ -n "$polled" ] || { echo "kitewatch did not poll:"; cat "$WORK/kitewatch.log"; exit 2; }

echo "kitewatch's page against the same page without its script ($devices servers, namespace $ns)"
machine_line "before the runs"
in_ns env NODE_PATH="$modules/node_modules" timeout 900 node "$ROOT/bench/kitewatch_page.js" \
    http://127.0.0.1:9611 "$rounds" > "$WORK/rounds" || { echo "the rounds failed" >&2; exit 2; }

echo
echo "== from navigation to the table of $devices rows drawn, $rounds rounds: median [lowest, highest]"
read -r p_med _ _ p_lo p_hi < <(awk '{ print $2 }' "$WORK/rounds" | stats)
read -r f_med _ _ f_lo f_hi < <(awk '{ print $3 }' "$WORK/rounds" | stats)
read -r r_med r_q1 r_q3 _ _ < <(awk '$3 > 0 { print $2 / $3 }' "$WORK/rounds" | stats)
printf '  kitewatch page          %.1f ms [%.1f, %.1f]\n' "$p_med" "$p_lo" "$p_hi"
printf '  without script (floor)  %.1f ms [%.1f, %.1f]\n' "$f_med" "$f_lo" "$f_hi"
printf '  ratio                   %.2f (IQR %.2f to %.2f)\n' "$r_med" "$r_q1" "$r_q3"
check "$r_med" 1.5 "the page against the page without its script"
echo
echo "== one live update of all $devices rows, script time: median (IQR) [lowest, highest]"
read -r u_med u_q1 u_q3 u_lo u_hi < <(awk '{ print $4 }' "$WORK/rounds" | stats)
printf '  drawing (Performance API measure)   %.1f ms (IQR %.1f to %.1f) [%.1f, %.1f]\n' \
    "$u_med" "$u_q1" "$u_q3" "$u_lo" "$u_hi"
check "$u_med" 100 "one live update of every row (ms of script, drawing)"
echo "machine: load average $(load_average) after the runs"
verdict

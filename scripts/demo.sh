#!/usr/bin/env bash
# The demo. Needs root (network namespaces): started as another user it runs itself
# through sudo. Nothing leaves the namespaces it makes.
#
# 1. kitebay on a simulated fleet: corvane-sim runs the demo fleet (sim/demo-fleet.conf,
#    five print servers of different models on 127.0.0.2 .. 127.0.0.6, jobs in their
#    queues) in a network namespace whose hosts file names them (ps-finance, ...); a
#    corvane.ini lists those names, and kitebay opens on it in the same namespace.
#    With a display (DISPLAY set and reachable) kitebay opens there for you to use; the
#    demo goes on when you close it. Without one it runs on a virtual display (Xvfb),
#    a scripted session opens ps-finance, looks at its LPT1 queue, ticks PostScript on
#    LPT1 and sends it with SET, closes both windows, and the pictures of each step are
#    written to build/demo/ (their paths are printed, each with a caption). What
#    corvane-sim reports for ps-finance's LPT1 PostScript is printed before and after.
#    Then kitewatch watches the same fleet in the namespace and prints its address; the
#    pictures of its page (the dashboard and ps-finance's view, taken in headless
#    chromium) are written to build/demo/ beside the others.
# 2. kitecast gives a print server its address: in two namespaces joined by a virtual
#    cable, kitecast broadcasts RARP replies from the workstation's side and a listener
#    on the print server's side shows each packet it received, field by field.
#
#   bash scripts/demo.sh              (KITEBAY_DEMO_HEADLESS=1: the scripted session
#                                      even when a display is there)
set -euo pipefail
. "$(dirname "$0")/lib/as_root.sh"
cd "$(dirname "$0")/.."
root=$PWD
trap 'as_root_give_back "$root/build"' EXIT
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release
bin=$root/build/release/bin
. scripts/lib/netns.sh

# ---- 1. kitebay on a simulated fleet ---------------------------------------------------

ns=cvdemo$$
work=$(mktemp -d)
sim_pid=
watch_pid=
cleanup() {
  if [ -n "$watch_pid" ]; then
    kill "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns" "$work"
  netns_down
  as_root_give_back "$root/build"
}
trap cleanup EXIT

netns_alone "$ns"
# Host names come from this hosts file alone: no name server is ever asked.
mkdir -p "/etc/netns/$ns"
{ echo '127.0.0.1 localhost'; grep -v '^#' sim/demo-fleet.hosts; } >"/etc/netns/$ns/hosts"
{ grep -v '^hosts:' /etc/nsswitch.conf || true; echo 'hosts: files'; } >"/etc/netns/$ns/nsswitch.conf"
echo 'nameserver 127.0.0.1' >"/etc/netns/$ns/resolv.conf"

mkdir -p "$work/sim" "$work/office"
ip netns exec "$ns" "$bin/corvane-sim" --devices "$root/sim/demo-fleet.conf" \
  --state "$work/sim/state" --admin "$work/sim/admin" --print-rate 100 \
  --min-print-seconds 60 >"$work/sim/log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q ready "$work/sim/log" && break; sleep 0.1; done
grep -q ready "$work/sim/log" || { cat "$work/sim/log" >&2; exit 1; }
simctl() { "$bin/corvane-simctl" --admin "$work/sim/admin" "$@"; }
# What corvane-sim reports for ps-finance's LPT1 PostScript: on or off.
lpt1_postscript() {
  simctl show 03212345 | sed -n 's/^lpt1 .*postscript=\([a-z]*\).*/\1/p'
}

# The office's host list, as a user keeps it: names in no order, two on one line.
printf 'ps-hr\nps-finance ps-accounts\nps-stores\nps-design\n' >"$work/office/corvane.ini"

echo "== corvane-sim: the demo fleet in namespace $ns"
simctl list | grep -v '^ok$'
echo "== corvane.ini of the office:"
sed 's/^/   /' "$work/office/corvane.ini"
echo "== ps-finance (03212345), LPT1 PostScript before: $(lpt1_postscript)"

if [ -z "${KITEBAY_DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}" ] &&
  "$bin/window-session" 2>/dev/null; then
  echo "== kitebay on display $DISPLAY: choose a print server and press SHOW; CLOSE ends this part"
  status=0
  (cd "$work/office" && ip netns exec "$ns" "$bin/kitebay") || status=$?
  echo "kitebay ended with status $status"
else
  shots=$root/build/demo
  mkdir -p "$shots"
  echo "== kitebay on a virtual display: a scripted session (pictures in $shots)"
  export ns work bin shots
  "$root/tests/support/run_with_display.sh" bash -c '
    set -euo pipefail
    wm=
    if command -v openbox >/dev/null; then
      openbox --sm-disable >/dev/null 2>&1 &
      wm=$!
      sleep 1
    fi
    trap "[ -n \"$wm\" ] && kill $wm 2>/dev/null" EXIT
    (cd "$work/office" && exec ip netns exec "$ns" "$bin/kitebay") 2>"$work/kitebay.log" &
    kitebay=$!
    # Windows by their titles, places in dialog units of their templates: the host list
    # (217 x 143): its first row, SHOW, CLOSE; the configuration dialog (257 x 189): the
    # button of the LPT1 queue box, a blank spot (closes the box), LPT1 PostScript, SET,
    # CLOSE.
    list="Tolvik Corvane Configuration"
    server="Corvane ps-finance"
    # window-session prints the path of each picture; the caption goes beside it.
    caption() {
      case "$(basename "$1")" in
        01-*) echo "the host list, read from corvane.ini" ;;
        02-*) echo "ps-finance chosen in the list" ;;
        03-*) echo "SHOW: the configuration dialog of ps-finance, read from the print server" ;;
        04-*) echo "the LPT1 queue: the job in hand" ;;
        05-*) echo "PostScript ticked on LPT1 and sent with SET" ;;
        *) echo "" ;;
      esac
    }
    "$bin/window-session" \
      wait "$list" shot "$list" "$shots/01-host-list.png" \
      click "$list" 217 143 90 69 key Down key Down \
      shot "$list" "$shots/02-ps-finance-chosen.png" \
      click "$list" 217 143 185 42 wait "$server" pause 500 \
      shot "$server" "$shots/03-ps-finance.png" \
      click "$server" 257 189 101 118 shot "$server" "$shots/04-lpt1-queue.png" \
      click "$server" 257 189 172 30 \
      click "$server" 257 189 64 91 click "$server" 257 189 220 47 pause 300 \
      shot "$server" "$shots/05-postscript-set.png" \
      click "$server" 257 189 220 62 gone "$server" \
      click "$list" 217 143 185 122 gone "$list" |
      while read -r picture; do printf "   %-50s %s\n" "$picture" "$(caption "$picture")"; done
    status=0
    wait "$kitebay" || status=$?
    echo "kitebay ended with status $status"
  '
fi
echo "== ps-finance (03212345), LPT1 PostScript after: $(lpt1_postscript)"
echo "== corvane-sim now reports ps-finance (03212345):"
simctl show 03212345 | grep -v '^ok$' | sed 's/^/   /'
echo "== corvane.ini afterwards (rewritten only when the list was changed):"
sed 's/^/   /' "$work/office/corvane.ini"

# ---- kitewatch on the same fleet --------------------------------------------------------

shots=$root/build/demo
mkdir -p "$shots"
address=127.0.0.1:9611
ip netns exec "$ns" "$bin/kitewatch" --hosts "$work/office/corvane.ini" --listen "$address" \
  --interval 2 >"$work/kitewatch.log" 2>&1 &
watch_pid=$!
echo
echo "== kitewatch on the office's corvane.ini: http://$address/ in namespace $ns"
echo "   (ip netns exec $ns curl -s http://$address/metrics)"
for _ in $(seq 100); do
  ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/${address%:*}/${address#*:}" 2>/dev/null && break
  sleep 0.1
done
modules=$root/build/release/tests/browser
bash tests/browser/install_modules.sh "$modules" >/dev/null
sleep 5 # a few polls, for the response times drawn in the server's view
ip netns exec "$ns" env NODE_PATH="$modules/node_modules" node tests/browser/page_pictures.js \
  "http://$address" ps-finance "$shots/06-kitewatch-fleet.png" "$shots/07-kitewatch-ps-finance.png" |
  while read -r picture; do
    case "$(basename "$picture")" in
      06-*) caption="kitewatch's page: the fleet, problems first, each port's state in words" ;;
      *) caption="kitewatch's page: ps-finance's settings, queues and hour of response times" ;;
    esac
    printf "   %-50s %s\n" "$picture" "$caption"
  done
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
watch_pid=

# ---- 2. kitecast gives a print server its address --------------------------------------

echo
netns_up "cvdemo$$"
watch_out="$work/rarp-watch"
ip netns exec "$PS" "$bin/rarp-watch" --port 1111 --count 2 --timeout-ms 15000 >"$watch_out" &
watch_pid=$!
for _ in $(seq 50); do grep -q ready "$watch_out" && break; sleep 0.1; done

echo "== workstation ($WS, 192.0.2.1): kitecast 12345678 192.0.2.45"
ip netns exec "$WS" "$bin/kitecast" 12345678 192.0.2.45
echo "== workstation: kitecast 03612345 192.0.2.46 (a Token Ring model)"
ip netns exec "$WS" "$bin/kitecast" 03612345 192.0.2.46
echo "== workstation: kitecast 12345678 255.255.255.255 (refused: the last part stops at 254)"
ip netns exec "$WS" "$bin/kitecast" 12345678 255.255.255.255 || echo "(exit status $?)"

wait "$watch_pid"
echo
echo "== print server ($PS, 192.0.2.2): what arrived on UDP port 1111"
cat "$watch_out"

#!/bin/bash
# corvane-sim.service gives the simulator what it uses and no more: systemd-analyze
# security (offline) scores the unit within its bound, and while the simulator runs as
# the unit starts it (devices, state and admin socket) and serves its devices, its admin
# commands, a change kept in its state and a clean stop, every system call it makes
# passes the unit's SystemCallFilter=, every socket it opens is of a family that
# RestrictAddressFamilies= allows, and every Internet port it binds is one that
# SocketBindAllow= allows. Needs root (port 515) and strace.
#   service_unit_test.sh UNIT_TEMPLATE BIN_DIR
set -u
template=$1
bin=$2
# The highest exposure (in tenths) that systemd-analyze security may give the unit.
threshold=14
skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}
command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"
command -v strace >/dev/null || skip "strace is not installed (scripts/install-deps.sh installs it)"
[ "$(id -u)" = 0 ] || skip "binding port 515 needs root"

dir=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill -KILL "$sim" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

unit=$dir/corvane-sim.service
sed -e "s|@CORVANE_BINDIR@|$bin|g" -e "s|@CORVANE_SYSCONFDIR@|$dir/etc|g" "$template" >"$unit"
setting() { sed -n "s/^$1=//p" "$unit"; }

# ---- The score ----
systemd-analyze security --offline=yes --threshold=$threshold "$unit" >"$dir/security" 2>&1
status=$?
grep -E '^✗|Overall' "$dir/security"
grep -q 'Overall exposure level' "$dir/security" || { cat "$dir/security"; fail "no score"; }
[ $status -eq 0 ] || fail "exposure above $((threshold / 10)).$((threshold % 10))"

# ---- The simulator as the unit starts it, under strace ----
mkdir -p "$dir/etc/corvane" "$dir/state"
printf '03212345 127.3.204.2\n' >"$dir/etc/corvane/devices"
admin=$dir/admin
strace -f -qq -o "$dir/trace" "$bin/corvane-sim" --devices "$dir/etc/corvane/devices" \
  --state "$dir/state/state" --admin "$admin" >"$dir/log" 2>&1 &
tracer=$!
for _ in $(seq 100); do grep -q ready "$dir/log" && break; sleep 0.1; done
grep -q ready "$dir/log" || { cat "$dir/log"; fail "the simulator did not start"; exit 1; }
sim=$(pgrep -P $tracer)

# A control record of 140 bytes: COMMAND at byte 8, then 1 and 0x30; an address at 28.
record() {
  printf "\\0\\0\\0\\0\\0\\0\\0\\0\\x$1\\x01\\0\\x30"
  head -c 16 /dev/zero
  printf "${2:-}"
  head -c $((140 - 28 - ${3:-0})) /dev/zero
}
exchange() {
  exec 3<>/dev/tcp/127.3.204.2/$1
  cat >&3
  timeout 5 head -c "$2" <&3 | wc -c
  exec 3<&-
}
[ "$(record 16 | exchange 1111 140)" = 140 ] || fail "no answer to a settings request"
[ "$(record 05 '\x0a\x01\x02\x03' 4 | exchange 1111 140)" = 140 ] || fail "no answer to a set"
printf '\003lpt1\n' | exchange 515 4096 >/dev/null
"$bin/corvane-simctl" --admin "$admin" add-job 03212345 lpt1 report.ps anna ws7 1000 >/dev/null ||
  fail "add-job through the admin socket"
"$bin/corvane-simctl" --admin "$admin" list >/dev/null || fail "list through the admin socket"
kill -TERM "$sim"
wait $tracer
sim=
grep -q 'gateway=10.1.2.3 ' "$dir/state/state" || fail "the set is not in the state file"

# ---- What it did, against what the unit lets through ----
. "$(dirname "$0")/unit_calls.sh"
unit_filter_passes
[ -s "$dir/passes" ] || fail "no system call passes the filter"
unit_calls_check
echo "system calls made: $(wc -l <"$dir/made"), passing the filter: $(wc -l <"$dir/passes")"
allow=" $(setting SocketBindAllow | tr '\n' ' ') "
[ "$(setting SocketBindDeny)" = any ] || fail "SocketBindDeny=any expected"
for port in $(grep -E '^[0-9]+ +bind\(' "$dir/trace" | grep -oE 'sin_port=htons\([0-9]+\)' |
  grep -oE '[0-9]+' | sort -u); do
  [[ $allow == *":$port "* ]] || fail "binds port $port, which the unit refuses"
done
[ $failed -eq 0 ] && echo "the unit lets through what the simulator uses"
exit $failed

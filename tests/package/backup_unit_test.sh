#!/bin/bash
# corvane-backup.timer and .service: systemd-analyze verifies both; security (offline)
# scores the service within its bound; and the service's command, as its ExecStart= gives
# it, run under strace against a simulated server, makes only the system calls the
# unit's SystemCallFilter= lets through and opens only sockets of the families its
# RestrictAddressFamilies= allows, and commits the server's settings. Needs root (port
# 1111 of a loopback address), strace and git.
#   backup_unit_test.sh SERVICE_TEMPLATE TIMER BIN_DIR
set -u
template=$1
timer=$2
bin=$3
threshold=20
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
command -v git >/dev/null || skip "git is not installed"
[ "$(id -u)" = 0 ] || skip "binding port 1111 needs root"

dir=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && { kill -KILL "$sim"; wait "$sim"; } 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

unit=$dir/corvane-backup.service
sed -e "s|@CORVANE_BINDIR@|$bin|g" -e "s|@CORVANE_SYSCONFDIR@|$dir/etc|g" "$template" >"$unit"
cp "$timer" "$dir/corvane-backup.timer"
setting() { sed -n "s/^$1=//p" "$unit"; }

systemd-analyze verify --man=no "$unit" "$dir/corvane-backup.timer" >"$dir/verify" 2>&1 ||
  { cat "$dir/verify"; fail "systemd-analyze verify"; }
systemd-analyze security --offline=yes --threshold=$threshold "$unit" >"$dir/security" 2>&1
status=$?
grep 'Overall' "$dir/security"
[ $status -eq 0 ] || fail "exposure above $((threshold / 10)).$((threshold % 10))"
[ "$(sed -n 's/^OnCalendar=//p' "$dir/corvane-backup.timer")" = daily ] || fail "not daily"

# ---- The command, as the unit runs it, under strace ----
mkdir -p "$dir/etc/corvane" "$dir/state"
printf '03212345 127.3.205.2\n' >"$dir/devices"
printf '127.3.205.2\n' >"$dir/etc/corvane/corvane.ini"
"$bin/corvane-sim" --devices "$dir/devices" --admin "$dir/admin" >"$dir/log" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q ready "$dir/log" && break; sleep 0.1; done
grep -q ready "$dir/log" || { cat "$dir/log"; fail "the simulator did not start"; exit 1; }
command=$(setting ExecStart | sed "s|/var/lib/corvane-backup|$dir/state|")
# A sanitizer build's leak check cannot run under ptrace: leave it to the other tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
eval "strace -f -qq -o \"$dir/trace\" $command" >"$dir/out" 2>&1 || { cat "$dir/out"; fail "the backup failed"; }
[ "$(git -C "$dir/state/settings" log --format=%an)" = corvane-backup ] || fail "no commit by corvane-backup"
grep -q 'serial: "03212345"' "$dir/state/settings/127.3.205.2.yaml" || fail "the server's file"

. "$(dirname "$0")/unit_calls.sh"
unit_filter_passes
# execve is the tracer's start of the command, made before the unit's filter would apply.
unit_calls_check execve
[ $failed -eq 0 ] && echo "the backup's units verify, and let through what the backup uses"
exit $failed

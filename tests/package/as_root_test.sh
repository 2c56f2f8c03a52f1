#!/bin/bash
# scripts/lib/as_root.sh, which makes the README's commands work as typed: as root it
# does nothing; as another user it runs the script again through sudo with its
# arguments and the display; without sudo it says so in one line and stops.
#   as_root_test.sh PATH/TO/as_root.sh
# Who is root is told to the library by a stand-in `id`; the stand-in `sudo` records its
# command line and runs it as the "root" that the stand-in id then reports.
set -u
# The variables the library passes on come from the cases alone.
unset CI KITEBAY_DEMO_HEADLESS XAUTHORITY DISPLAY
lib=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HOME=$dir  # no display cookie of the machine's user is found
failures=0
expect() { # expect WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

cat >"$dir/probe.sh" <<PROBE
set -euo pipefail
. "$lib"
echo "ran as \$(id -u): \$# arguments (\$*) DISPLAY=\${DISPLAY:-none}"
PROBE
for set in with-sudo without-sudo; do
  mkdir -p "$dir/$set"
  for tool in dirname basename env; do ln -s "$(command -v "$tool")" "$dir/$set/$tool"; done
  cat >"$dir/$set/id" <<'ID'
#!/bin/sh
if [ -n "${STAND_IN_ROOT:-}" ]; then echo 0; else echo 1000; fi
ID
  chmod +x "$dir/$set/id"
done
cat >"$dir/with-sudo/sudo" <<'SUDO'
#!/bin/sh
echo "sudo $*" >>"$SUDO_LOG"
[ "$1" = -- ] && shift
exec env STAND_IN_ROOT=1 "$@"
SUDO
chmod +x "$dir/with-sudo/sudo"
export SUDO_LOG=$dir/sudo.log

# Root: the script runs as it is, sudo is never asked.
: >"$SUDO_LOG"
out=$(cd "$dir" && STAND_IN_ROOT=1 PATH="$dir/with-sudo" DISPLAY=:7 /bin/bash probe.sh a 2>&1)
expect "root: runs at once" "ran as 0: 1 arguments (a) DISPLAY=:7" "$out"
expect "root: no sudo" "" "$(cat "$SUDO_LOG")"

# A user with sudo: one note, then the script again through sudo, arguments and display
# kept (sudo would drop DISPLAY), the script named by its full path.
: >"$SUDO_LOG"
out=$(cd "$dir" && PATH="$dir/with-sudo" DISPLAY=:7 /bin/bash probe.sh a "b c" 2>"$dir/err")
expect "user with sudo: runs as root" "ran as 0: 2 arguments (a b c) DISPLAY=:7" "$out"
expect "user with sudo: sudo's command line" "sudo -- env DISPLAY=:7 /bin/bash $dir/probe.sh a b c" \
  "$(cat "$SUDO_LOG")"
expect "user with sudo: one line of note" "probe.sh: needs root; running it through sudo" \
  "$(cat "$dir/err")"

# A user without sudo: one line saying so, a failure status, the script does not run.
out=$(cd "$dir" && PATH="$dir/without-sudo" /bin/bash probe.sh a 2>"$dir/err")
status=$?
expect "no sudo: status" 1 "$status"
expect "no sudo: nothing ran" "" "$out"
expect "no sudo: one line" 1 "$(wc -l <"$dir/err")"
grep -q "needs root, and sudo is not installed" "$dir/err" ||
  expect "no sudo: the reason" "needs root, and sudo is not installed" "$(cat "$dir/err")"

[ "$failures" -eq 0 ] && echo "as_root.sh: all cases passed"
exit $((failures > 0))

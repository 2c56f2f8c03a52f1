#!/bin/bash
# The README's commands for Installing and for running the programs by hand, run as typed:
# every ```sh block of those sections, line by line, from the repository's top directory
# (each line in a shell of its own, as a reader types them one after another).
#
# - Installing, as root with no sudo to be had (a stand-in that fails is first on the
#   PATH), then as a user with sudo (stand-ins for id and sudo, as as_root_test.sh has
#   them): each way installs what it says, and --uninstall takes it away again.
# - By hand, as root, in a network namespace of the test's own (nothing it sends leaves
#   it) with a private /tmp: the demo fleet in the background until it is ready, the
#   lines for corvane-simctl and kitectl each ending with status 0, kitebay and kiteset
#   each until its window shows on a virtual display, kitecast in the namespace it makes.
#   Then, with the demo fleet's names in the namespace's /etc/hosts as the README says,
#   the examples of kitectl(1) and kitebay(1), the built programs on the PATH.
#
#   readme_test.sh REPOSITORY BIN_DIR VERSION
# Needs root; skipped (77) without it, except under CI=true, where it fails.
set -u
repo=$(cd "$1" && pwd)
bin=$(cd "$2" && pwd)
version=$3
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
failures=0
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && { echo "FAIL: needs root"; exit 1; }
  echo "SKIP: needs root"
  exit 77
fi

# One test at a time installs on this machine (the package test takes the same lock).
lock=/run/lock/corvane-package-test.lock
[ -d /run/lock ] || lock=/tmp/corvane-package-test.lock
exec 9>"$lock"
flock -w 600 9 || { echo "FAIL: another test held the machine for too long"; exit 1; }

work=$(mktemp -d /run/corvane-readme-XXXXXX)
ns=cvreadme$$
cleanup() {
  ip netns delete "$ns" 2>/dev/null
  rm -rf "$work" "/etc/netns/$ns"
}
trap cleanup EXIT

# ---- The blocks ------------------------------------------------------------------------

# Each ```sh block of the README as a file: NN-SECTION[-SUBSECTION].sh.
awk -v out="$work/blocks" '
  BEGIN { system("mkdir -p " out) }
  /^## / { section = tolower(substr($0, 4)); part = ""; next }
  /^### / { part = tolower(substr($0, 5)); next }
  /^```sh$/ && !inside { inside = 1; n++; name = sprintf("%s/%02d-%s%s.sh", out, n, section, part == "" ? "" : "-" part); gsub(/ /, "_", name); next }
  /^```$/ && inside { inside = 0; close(name); next }
  inside { print > name }
' "$repo/README.md"
block() { # block NAME: the block's file (the first whose name holds NAME)
  local file
  file=$(ls "$work/blocks/"*"$1"*.sh 2>/dev/null | head -n 1)
  [ -n "$file" ] || { fail "the README has no sh block for $1"; echo /dev/null; return; }
  echo "$file"
}
# Lines of a block without comments after them; blank lines dropped.
lines() { grep -v '^[[:space:]]*$' "$1"; }

# Runs one line as typed in the repository, with a time limit; says what went wrong.
run() { # run WHAT SECONDS LINE [PREFIX...]: the line's output in $work/out
  local what=$1 seconds=$2 line=$3
  shift 3
  (cd "$repo" && timeout "$seconds" "$@" bash -c "$line") >"$work/out" 2>&1
  local status=$?
  if [ "$status" -ne 0 ]; then
    fail "$what: '$line' ended with status $status:"
    sed 's/^/    /' "$work/out" | tail -20
  fi
  return "$status"
}

# ---- Installing ------------------------------------------------------------------------

installing=$(block installing)
package_installed() { dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q 'install ok installed'; }
if [ -e /usr/local/bin/kitectl ] || package_installed; then
  fail "the suite is installed on this machine already; the test would not leave it as it found it"
else
  user_before=$(getent passwd corvane-sim)
  watch_user_before=$(getent passwd kitewatch)
  nosudo=$work/nosudo
  mkdir -p "$nosudo"
  printf '#!/bin/sh\necho "sudo: not installed here" >&2\nexit 127\n' >"$nosudo/sudo"
  chmod +x "$nosudo/sudo"
  mapfile -t install_lines < <(lines "$installing")
  [ "${#install_lines[@]}" -eq 2 ] || fail "Installing: two ways expected, not ${#install_lines[@]} lines"
  # The first way, then the second: each as typed, as root, never through sudo.
  if run "Installing as root" 1800 "${install_lines[0]}" env "PATH=$nosudo:$PATH"; then
    [ "$(/usr/local/bin/kitectl --version 2>&1)" = "kitectl $version" ] ||
      fail "Installing: /usr/local/bin/kitectl is not this build's"
    man -w kitectl >/dev/null 2>&1 || fail "Installing: man kitectl finds no page"
  fi
  run "Installing --uninstall" 600 "bash scripts/install.sh --uninstall" env "PATH=$nosudo:$PATH"
  [ -e /usr/local/bin/kitectl ] && fail "Installing: --uninstall left /usr/local/bin/kitectl"
  grep -q "^removed the [0-9]* files cmake --install had put under /usr/local$" "$work/out" ||
    fail "Installing: --uninstall did not say what it removed: $(cat "$work/out")"
  if run "Installing the package as root" 1800 "${install_lines[1]}" env "PATH=$nosudo:$PATH"; then
    package_installed || fail "Installing: the package corvane is not installed"
    [ "$(/usr/bin/kitectl --version 2>&1)" = "kitectl $version" ] ||
      fail "Installing: /usr/bin/kitectl is not this build's"
  fi
  # The package's files are dpkg's: --uninstall purges, and speaks of nothing else.
  run "Installing --uninstall" 600 "bash scripts/install.sh --uninstall" env "PATH=$nosudo:$PATH"
  package_installed && fail "Installing: --uninstall left the package installed"
  grep -q "^purged the package corvane (its system users corvane-sim and kitewatch stay)$" "$work/out" &&
    ! grep -q "/usr/local" "$work/out" ||
    fail "Installing: --uninstall after --package said: $(cat "$work/out")"
  if [ -z "$user_before" ] && getent passwd corvane-sim >/dev/null; then
    deluser --system --quiet corvane-sim >/dev/null 2>&1
    delgroup --system --quiet --only-if-empty corvane-sim >/dev/null 2>&1
  fi
  if [ -z "$watch_user_before" ] && getent passwd kitewatch >/dev/null; then
    deluser --system --quiet kitewatch >/dev/null 2>&1
    delgroup --system --quiet --only-if-empty kitewatch >/dev/null 2>&1
  fi

  # A user with sudo: the line runs itself through sudo, says so, and installs. Stand-ins:
  # id tells "1000" until sudo has run, sudo runs the command (as the root this test is).
  asuser=$work/asuser
  mkdir -p "$asuser"
  printf '#!/bin/sh\nif [ -n "${STAND_IN_ROOT:-}" ]; then echo 0; else echo 1000; fi\n' >"$asuser/id"
  printf '#!/bin/sh\necho "sudo $*" >>"%s/sudo.log"\n[ "$1" = -- ] && shift\nexec env STAND_IN_ROOT=1 "$@"\n' \
    "$work" >"$asuser/sudo"
  chmod +x "$asuser/id" "$asuser/sudo"
  if run "Installing as a user with sudo" 1800 "${install_lines[0]}" env "PATH=$asuser:$PATH"; then
    grep -q "install.sh: needs root; running it through sudo" "$work/out" ||
      fail "Installing as a user: no word of sudo"
    grep -q "^sudo -- env .*/scripts/install.sh$" "$work/sudo.log" ||
      fail "Installing as a user: not through sudo: $(cat "$work/sudo.log")"
    [ -e /usr/local/bin/kitectl ] || fail "Installing as a user: nothing under /usr/local"
  fi
  run "Installing --uninstall as a user" 600 "bash scripts/install.sh --uninstall" env "PATH=$asuser:$PATH"
  [ -e /usr/local/bin/kitectl ] && fail "Installing as a user: --uninstall left /usr/local/bin/kitectl"
fi

# ---- By hand ---------------------------------------------------------------------------

ip netns add "$ns" && ip -n "$ns" link set lo up || { fail "no network namespace"; exit 1; }
# The namespace's /etc/hosts, as the README says to make it: the demo fleet's names.
mkdir -p "/etc/netns/$ns"
{ echo '127.0.0.1 localhost'; grep -v '^#' "$repo/sim/demo-fleet.hosts"; } >"/etc/netns/$ns/hosts"
{ grep -v '^hosts:' /etc/nsswitch.conf; echo 'hosts: files'; } >"/etc/netns/$ns/nsswitch.conf"
home=$work/home
mkdir -p "$home"
# In the namespace, with a private /tmp (the demo fleet's /tmp/corvane-demo is the test's
# own) and HOME of the test's own; Xvfb's and the namespace's files stay where they are.
in_ns=(ip netns exec "$ns" unshare --mount --propagation private env "HOME=$home")
private_tmp='mount -t tmpfs tmpfs /tmp && '
if [[ $repo/ == /tmp/* ]]; then
  # A checkout under /tmp stays in sight: bound aside first, then back at its place.
  mkdir -p "$work/repo"
  private_tmp="mount --bind '$repo' '$work/repo' && mount -t tmpfs tmpfs /tmp && mkdir -p '$repo' && mount --bind '$work/repo' '$repo' && "
fi

sim_blocks=($(ls "$work/blocks/"*corvane-sim*.sh 2>/dev/null))
[ "${#sim_blocks[@]}" -eq 2 ] || fail "corvane-sim: a block for each terminal expected"
# The whole of By hand runs in one shell of the namespace, so that all share its /tmp:
# a script made of the blocks, each line checked as the test's run() checks it.
script=$work/by-hand.sh
{
  echo 'set -u; failures=0'
  echo 'check() { local what=$1; shift; local out; out=$(timeout "$@" 2>&1); local s=$?;'
  echo '  if [ $s -ne 0 ]; then echo "FAIL $what: ended with status $s:"; echo "$out" | tail -20 | sed "s/^/    /"; failures=$((failures + 1)); fi; printf "%s\n" "$out" >"$WORK/last"; return $s; }'
  # The demo fleet, in the background until it is ready.
  echo "cd '$repo'"
  printf '(%s) >"$WORK/fleet.log" 2>&1 &\nfleet=$!\n' "$(lines "${sim_blocks[0]}")"
  echo 'for _ in $(seq 200); do grep -q "corvane-sim ready" "$WORK/fleet.log" && break; sleep 0.1; done'
  echo 'grep -q "corvane-sim ready" "$WORK/fleet.log" || { echo "FAIL the demo fleet did not start:"; cat "$WORK/fleet.log"; failures=$((failures + 1)); }'
  echo 'grep -q "ps-finance   127.0.0.2  03212345" "$WORK/fleet.log" || { echo "FAIL the demo fleet does not name ps-finance:"; head -8 "$WORK/fleet.log"; failures=$((failures + 1)); }'
  for file in "${sim_blocks[1]}" "$(block kitectl)" "$(block kitecast)"; do
    while IFS= read -r line; do
      printf 'check %q 60 bash -c %q\n' "$line" "$line"
    done < <(lines "$file")
  done
  echo 'grep -q "^03212345 model=32" <(build/release/bin/corvane-simctl --admin /tmp/corvane-demo/admin list) || { echo "FAIL simctl list"; failures=$((failures + 1)); }'
  # The windowed programs, each until its window shows (and then ended).
  for pair in "kitebay:Tolvik Corvane Configuration" "kiteset:RARP"; do
    name=${pair%%:*}
    title=${pair#*:}
    printf 'check %q 60 %q bash -c %q\n' "$name" "$repo/tests/support/run_with_display.sh" \
      "( $(lines "$(block "$name")") ) & program=\$!; '$bin/window-session' wait '$title' 30; s=\$?; kill \$program; wait \$program 2>/dev/null; exit \$s"
  done
  echo '[ -d "$HOME/.config/corvane" ] || { echo "FAIL kitebay: no ~/.config/corvane"; failures=$((failures + 1)); }'
  # The manual pages' examples, the programs on the PATH as installed; names from hosts.
  echo "export PATH='$bin':\$PATH"
  echo 'check "kitectl show ps-finance (README)" 20 kitectl show ps-finance'
  echo 'grep -q "^serial  *03212345" "$WORK/last" || { echo "FAIL ps-finance is not 03212345"; failures=$((failures + 1)); }'
  # kitectl(1)'s examples write files (site.yaml, site.plan) where they run: in the
  # scratch directory, not in the sources.
  echo 'pushd "$WORK" >/dev/null'
  # A check's exit status is its verdict (0 OK, 1 WARNING, 2 CRITICAL; 3 UNKNOWN fails).
  while IFS= read -r line; do
    case $line in
      "kitectl check "*) line="$line; [ \$? -le 2 ]" ;;
    esac
    printf 'check %q 60 bash -c %q\n' "kitectl(1): $line" "$line"
  done < <(sed -n '/^\.SH EXAMPLES/,/^\.SH SEE/p' "$repo/kitectl/kitectl.1" |
    sed -n '/^\.nf/,/^\.fi/p' | grep -v '^\.' | sed 's/\\-/-/g')
  echo 'popd >/dev/null'
  example=$(sed -n '/^\.SH EXAMPLES/,/^\.SH SEE/p' "$repo/kitebay/kitebay.1" |
    sed -n '/^\.EX/,/^\.EE/p' | grep -v '^\.' | sed 's/\\-/-/g')
  [ -n "$example" ] || echo 'echo "FAIL kitebay(1) shows no example"; failures=$((failures + 1))'
  printf 'check %q 60 %q bash -c %q\n' "kitebay(1): $example" "$repo/tests/support/run_with_display.sh" \
    "( $example ) & program=\$!; '$bin/window-session' wait 'Tolvik Corvane Configuration' 30; s=\$?; kill \$program; wait \$program 2>/dev/null; exit \$s"
  echo 'kill $fleet; wait $fleet'
  echo 'exit $failures'
} >"$script"
"${in_ns[@]}" "WORK=$work" bash -c "$private_tmp bash '$script'" || failures=$((failures + $?))

[ "$failures" -eq 0 ] && echo "README: Installing and By hand work as typed"
[ "$failures" -eq 0 ]

#!/bin/bash
# The Debian package of this build, checked as a Debian maintainer checks one: lintian,
# every tag shown (-I --pedantic), fails on any error or warning. Tags that cannot be
# avoided are overridden in the package itself (packaging/debian/lintian-overrides),
# each with its reason.
#   lintian_test.sh CPACK BUILD_DIR VERSION
# Builds the package into a directory of its own; package builds of this and other work
# trees take turns through the package test's lock file.
set -u
cpack=$1
build=$2
version=$3
skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}
command -v lintian >/dev/null || skip "lintian is not installed (scripts/install-deps.sh installs it)"
command -v flock >/dev/null || skip "flock is not installed"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
lock=/run/lock/corvane-package-test.lock
[ -d /run/lock ] || lock=/tmp/corvane-package-test.lock
[ -e "$lock" ] || : >>"$lock"
if ! (flock -w 600 9 && cd "$build" &&
  "$cpack" -G DEB -B "$dir" --config "$build/CPackConfig.cmake") 9<"$lock" >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log"
  echo "FAIL: the package was not built"
  exit 1
fi
deb=$(ls "$dir"/corvane_"$version"-1_*.deb 2>/dev/null)
[ -n "$deb" ] || { cat "$dir/cpack.log"; echo "FAIL: no corvane_$version-1 package"; exit 1; }

lintian -I --pedantic "$deb" >"$dir/lintian.out" 2>"$dir/lintian.err"
status=$?
echo "lintian -I --pedantic $(basename "$deb"): exit status $status"
cat "$dir/lintian.out"
if [ "$status" -ne 0 ] && ! grep -q . "$dir/lintian.out"; then
  cat "$dir/lintian.err"
  echo "FAIL: lintian did not run"
  exit 1
fi
if grep -qE '^[EW]: ' "$dir/lintian.out"; then
  echo "FAIL: lintian reports errors or warnings:"
  grep -E '^[EW]: ' "$dir/lintian.out"
  exit 1
fi
echo "no error and no warning"

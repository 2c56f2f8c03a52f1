#!/usr/bin/env bash
# kitebay from its start to its host list on the screen, with host files of 0, 1,000,
# 10,000, 50,000 and 100,000 names, side by side in one run on a virtual display of its
# own, round by round: times (median, lowest and highest run) and peak memory, their
# ratios to the empty host file, and the time a name above the empty file's.
#   bash bench/kitebay_hostlist.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
runs=${2:-20}
bin=$build/bin
for program in kitebay kitebay-startup; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program: build first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Host names as a site might have them, in no order, some repeated.
make_hosts() {
  awk -v n="$1" 'BEGIN { srand(7); for (i = 0; i < n; i++)
    printf "ps-%s-%05d.corvane.example\n", substr("abcdefghijklmnopqrstuvwxyz", int(rand()*26)+1, 1), int(rand()*n) }'
}
dirs=()
for n in 0 1000 10000 50000 100000; do
  mkdir -p "$work/$n-names"
  make_hosts "$n" >"$work/$n-names/corvane.ini"
  dirs+=("$work/$n-names")
done

echo "kitebay start to host list shown, $runs runs per host file, round by round"
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$here/tests/support/run_with_display.sh" "$bin/kitebay-startup" --runs "$runs" --warmup 2 \
  --max-seconds 600 "$bin/kitebay" "${dirs[@]}"

#!/usr/bin/env bash
# kitebay from its start to its host list on the screen, with host files of 0, 1,000,
# 10,000, 50,000 and 100,000 names, side by side in one run on a virtual display of its
# own, round by round: times (median, lowest and highest run) and peak memory, their
# ratios to the empty host file, and the time a name above the empty file's.
#   bash bench/kitebay_hostlist.sh [BUILD_DIR] [RUNS]
set -euo pipefail
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
need_programs "${1:-$ROOT/build/release}" kitebay kitebay-startup
runs=${2:-20}

make_work kitebay-hostlist-bench
# Host names as a site might have them, in no order, some repeated.
make_hosts() {
  awk -v n="$1" 'BEGIN { srand(7); for (i = 0; i < n; i++)
    printf "ps-%s-%05d.corvane.example\n", substr("abcdefghijklmnopqrstuvwxyz", int(rand()*26)+1, 1), int(rand()*n) }'
}
dirs=()
for n in 0 1000 10000 50000 100000; do
  mkdir -p "$WORK/$n-names"
  make_hosts "$n" >"$WORK/$n-names/corvane.ini"
  dirs+=("$WORK/$n-names")
done

echo "kitebay start to host list shown, $runs runs per host file, round by round"
machine_line
"$ROOT/tests/support/run_with_display.sh" "$BIN/kitebay-startup" --runs "$runs" --warmup 2 \
  --max-seconds 600 "$BIN/kitebay" "${dirs[@]}"

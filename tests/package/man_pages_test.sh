#!/bin/bash
# The suite's manual pages, as installed (gzipped): man formats each without a warning,
# and their footers agree (date, "Corvane VERSION", "Corvane administration suite").
#   man_pages_test.sh MAN_DIRECTORY VERSION
set -u
dir=$1
version=$2
failures=0
first=
for page in "$dir"/*.gz; do
  name=$(basename "$page" .gz)
  # .TH TITLE SECTION "DATE" "SOURCE" "MANUAL": the footer is the last three.
  footer=$(zcat "$page" | sed -n 's/^\.TH [^ ]* [^ ]* //p' | head -1)
  source=$(printf '%s' "$footer" | awk -F'"' '{print $4}')
  if [ "$source" != "Corvane $version" ]; then
    echo "FAIL $name: footer names \"$source\", not \"Corvane $version\""
    failures=$((failures + 1))
  fi
  if [ -z "$first" ]; then
    first=$footer
    first_name=$name
  elif [ "$footer" != "$first" ]; then
    echo "FAIL $name: footer $footer differs from $first_name's $first"
    failures=$((failures + 1))
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAIL $name: man warns:"
    echo "$warnings"
    failures=$((failures + 1))
  fi
done
[ -n "$first" ] || { echo "FAIL: no manual pages in $dir"; exit 1; }
[ "$failures" -eq 0 ] && echo "manual pages: formatted cleanly, footers agree ($first)"
exit $((failures > 0))

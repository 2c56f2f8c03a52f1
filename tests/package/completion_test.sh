#!/bin/bash
# kitectl's bash completion, run as bash runs it (bash-completion loaded): HOST is offered
# from the same host file that kitectl fleet reads without --hosts (./corvane.ini, else
# kitebay's in $XDG_CONFIG_HOME/corvane or ~/.config/corvane), and nothing in that file
# is ever expanded or run.
#   completion_test.sh PATH/TO/kitectl.bash-completion
set -u
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
loader=/usr/share/bash-completion/bash_completion
if [ ! -r "$loader" ]; then
  echo "FAIL: bash-completion is not installed ($loader)"
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
expect() { # expect WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

# What _kitectl offers for the last word of a command line, in a clean bash started in
# directory $1 with HOME=$2 and XDG_CONFIG_HOME=$3 (unset when "-"); only the offers
# that begin with "ps-" (the host lists' names; the machine's own known hosts may
# follow), sorted, one line.
offers() {
  local where=$1 home=$2 config=$3
  shift 3
  (
    cd "$where" || exit 1
    if [ "$config" = - ]; then unset XDG_CONFIG_HOME; else export XDG_CONFIG_HOME=$config; fi
    HOME=$home bash --norc --noprofile -c '
      . "$1" && . "$2" || exit 1
      shift 2
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _kitectl kitectl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}"' completion "$loader" "$completion" "$@"
  ) 2>&1 | grep '^ps-' | sort | tr '\n' ' '
}

mkdir -p "$dir/home/.config/corvane" "$dir/config/corvane" "$dir/work" "$dir/elsewhere"
printf 'ps-home-1\nps-home-2 ps-hr\n' >"$dir/home/.config/corvane/corvane.ini"
printf 'ps-config\n' >"$dir/config/corvane/corvane.ini"

expect "kitebay's list in ~/.config/corvane" "ps-home-1 ps-home-2 ps-hr " \
  "$(offers "$dir/work" "$dir/home" - kitectl show ps-)"
expect "only the names that begin with the word" "ps-home-1 ps-home-2 " \
  "$(offers "$dir/work" "$dir/home" - kitectl queue ps-ho)"
expect "XDG_CONFIG_HOME" "ps-config " "$(offers "$dir/work" "$dir/home" "$dir/config" kitectl set ps-)"
expect "XDG_CONFIG_HOME not absolute" "ps-home-1 ps-home-2 ps-hr " \
  "$(offers "$dir/work" "$dir/home" config kitectl check ps-)"
printf 'ps-here\n' >"$dir/work/corvane.ini"
expect "./corvane.ini first" "ps-here " "$(offers "$dir/work" "$dir/home" "$dir/config" kitectl cancel ps-)"
expect "neither: nothing from a list" "" "$(offers "$dir/elsewhere" "$dir/nowhere" - kitectl show ps-)"

# A host file is data: nothing in it is expanded, run or taken as a pattern.
touch "$dir/elsewhere/ps-globbed"
printf 'ps-safe\nps-$(touch%%20%s/ran)\n`touch %s/ran`\nps-*\nps-a;b\n' "$dir" "$dir" \
  >"$dir/elsewhere/corvane.ini"
expect "only host names, none expanded" "ps-safe " "$(offers "$dir/elsewhere" "$dir/nowhere" - kitectl show ps-)"
expect "nothing of the file was run" "" "$(ls "$dir/ran" 2>/dev/null)"
# Anything but a regular file is not read (a FIFO would hold the completion).
rm "$dir/elsewhere/corvane.ini" && mkfifo "$dir/elsewhere/corvane.ini"
expect "a FIFO is not read" "" "$(timeout 10 bash -c "$(declare -f offers); loader=$loader completion=$completion offers '$dir/elsewhere' '$dir/nowhere' - kitectl show ps-")"

if [ "$failures" -eq 0 ]; then echo "kitectl completion: host names from kitectl's host file"; fi
[ "$failures" -eq 0 ]

# What a unit lets through, against what its program did under strace: sourced by the
# unit tests, which define `fail` (records a failure), `setting NAME` (the unit's value
# of NAME) and `dir` (holding the trace in "$dir/trace").

# A group of system calls, its nested groups expanded.
expand() {
  systemd-analyze syscall-filter "$1" 2>/dev/null | sed 1d | while read -r name; do
    case $name in
      '' | '#'*) ;;
      @*) expand "$name" ;;
      *) echo "$name" ;;
    esac
  done
}
names() { for n in "$@"; do case $n in @*) expand "$n" ;; *) echo "$n" ;; esac; done; }

# The system calls SystemCallFilter= lets through, into "$dir/passes".
unit_filter_passes() {
  local allowed=() denied=() line words
  while read -r line; do
    case $line in
      '~'*) read -ra words <<<"${line#\~}"; denied+=("${words[@]}") ;;
      *) read -ra words <<<"$line"; allowed+=("${words[@]}") ;;
    esac
  done < <(setting SystemCallFilter)
  names "${allowed[@]}" | sort -u >"$dir/allowed"
  names "${denied[@]}" | sort -u >"$dir/denied"
  comm -23 "$dir/allowed" "$dir/denied" >"$dir/passes"
}

# The calls traced ("$dir/made") against the filter, and the sockets' families against
# RestrictAddressFamilies=; EXEMPT names one call not to count (the tracer's execve).
unit_calls_check() {
  local exempt=${1:-} stopped families family
  sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$dir/trace" | sort -u >"$dir/made"
  [ -s "$dir/made" ] || fail "no system call traced"
  stopped=$(comm -23 "$dir/made" "$dir/passes" | { if [ -n "$exempt" ]; then grep -vx "$exempt"; else cat; fi; })
  [ -z "$stopped" ] || fail "system calls the filter stops: $(echo $stopped)"
  families=$(setting RestrictAddressFamilies)
  for family in $(grep -oE 'socket\(AF_[A-Z0-9]+' "$dir/trace" | cut -d'(' -f2 | sort -u); do
    [[ " $families " == *" $family "* ]] || fail "a socket of $family, which the unit refuses"
  done
}

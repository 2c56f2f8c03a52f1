# Two hosts in network namespaces for the demo and benchmarks: a workstation and a
# print server joined by a veth pair, 192.0.2.1 and 192.0.2.2, a default route on the
# workstation. Nothing sent inside them leaves them.
#   netns_up PREFIX   -> sets WS and PS to the namespace names
#   netns_down        -> removes them (and the veth pair with them)
netns_up() {
  WS="$1-ws"
  PS="$1-ps"
  ip netns add "$WS"
  ip netns add "$PS"
  ip link add "$1-w" netns "$WS" type veth peer name "$1-p" netns "$PS"
  ip -n "$WS" link set lo up
  ip -n "$PS" link set lo up
  ip -n "$WS" addr add 192.0.2.1/24 dev "$1-w"
  ip -n "$PS" addr add 192.0.2.2/24 dev "$1-p"
  ip -n "$WS" link set "$1-w" up
  ip -n "$PS" link set "$1-p" up
  ip -n "$WS" route add default via 192.0.2.2 dev "$1-w"
}

netns_down() {
  [ -n "${WS:-}" ] && ip netns delete "$WS" 2>/dev/null || true
  [ -n "${PS:-}" ] && ip netns delete "$PS" 2>/dev/null || true
}

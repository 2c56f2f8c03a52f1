# shellcheck shell=bash
# Network namespaces for the demo and benchmarks. Nothing sent inside them leaves them.
#   netns_up PREFIX   -> two hosts: a workstation and a print server joined by a veth pair,
#                        192.0.2.1 and 192.0.2.2, a default route on the workstation; sets
#                        WS and PS to the namespace names, WS_LINK and PS_LINK to their
#                        veth ends
#   netns_down        -> removes them (and the veth pair with them)
#   netns_alone NAME  -> a namespace that holds only its loopback interface, up
netns_up() {
  WS="$1-ws"
  PS="$1-ps"
  WS_LINK="$1-w"
  PS_LINK="$1-p"
  ip netns add "$WS" &&
    ip netns add "$PS" &&
    ip link add "$WS_LINK" netns "$WS" type veth peer name "$PS_LINK" netns "$PS" &&
    ip -n "$WS" link set lo up &&
    ip -n "$PS" link set lo up &&
    ip -n "$WS" addr add 192.0.2.1/24 dev "$WS_LINK" &&
    ip -n "$PS" addr add 192.0.2.2/24 dev "$PS_LINK" &&
    ip -n "$WS" link set "$WS_LINK" up &&
    ip -n "$PS" link set "$PS_LINK" up &&
    ip -n "$WS" route add default via 192.0.2.2 dev "$WS_LINK"
}

netns_down() {
  [ -n "${WS:-}" ] && ip netns delete "$WS" 2>/dev/null || true
  [ -n "${PS:-}" ] && ip netns delete "$PS" 2>/dev/null || true
}

netns_alone() {
  ip netns add "$1" && ip -n "$1" link set lo up
}

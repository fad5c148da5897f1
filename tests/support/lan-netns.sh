#!/usr/bin/env bash
# A private test network for the LAN tests: one hub namespace holding a bridge, and NODES
# node namespaces, each joined to the bridge by a veth pair whose node end is "lan0" with
# 192.0.2.<i>/24 (TEST-NET-1, never routed), loopback up. The names carry TAG (the test's
# process id), so parallel runs never meet. The root namespace's interfaces are never
# touched. Everything is deleted when the script ends, however it ends (a trap).
#
# Usage: lan-netns.sh TAG NODES [COMMAND...]
#   With COMMAND: runs it with QB_NETNS_HUB and QB_NETNS_1..QB_NETNS_<NODES> set, then
#   deletes the network and exits with its status.
#   Without: prints "ready HUB NODE1 NODE2 ..." and holds the network until its standard
#   input ends (the test closes it, or dies).
# Needs root and iproute2 ("ip netns").
set -euo pipefail

tag="$1"
nodes="$2"
shift 2
[[ "$tag" =~ ^[A-Za-z0-9]+$ ]] || { echo "bad tag: $tag" >&2; exit 2; }
[[ "$nodes" =~ ^[1-9][0-9]?$ ]] && [ "$nodes" -le 200 ] || { echo "bad node count: $nodes" >&2; exit 2; }

hub="qblan-$tag-hub"
names=()
for ((i = 1; i <= nodes; i++)); do names+=("qblan-$tag-$i"); done

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # Deleting a namespace deletes the links inside it, and with them their veth peers.
  for name in "${names[@]}" "$hub"; do
    ip netns delete "$name" 2>/dev/null || true
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

ip netns add "$hub"
ip -n "$hub" link set lo up
ip -n "$hub" link add name br0 type bridge
ip -n "$hub" link set br0 up
for ((i = 1; i <= nodes; i++)); do
  node="${names[i - 1]}"
  ip netns add "$node"
  ip -n "$node" link set lo up
  ip -n "$hub" link add name "n$i" type veth peer name lan0 netns "$node"
  ip -n "$hub" link set "n$i" master br0
  ip -n "$hub" link set "n$i" up
  ip -n "$node" address add "192.0.2.$i/24" broadcast 192.0.2.255 dev lan0
  ip -n "$node" link set lan0 up
done

# The links report "up" once both ends are up; wait for it (a few milliseconds).
for ((try = 0; try < 100; try++)); do
  all_up=1
  for node in "${names[@]}"; do
    state="$(ip netns exec "$node" cat /sys/class/net/lan0/operstate 2>/dev/null || echo none)"
    [ "$state" = up ] || all_up=0
  done
  [ "$all_up" = 1 ] && break
  sleep 0.05
done
[ "$all_up" = 1 ] || { echo "lan0 did not come up" >&2; exit 1; }

export QB_NETNS_HUB="$hub"
for ((i = 1; i <= nodes; i++)); do export "QB_NETNS_$i=${names[i - 1]}"; done

if [ $# -gt 0 ]; then
  status=0
  "$@" || status=$?
  exit "$status"
fi
echo "ready $hub ${names[*]}"
# Holds the network until the test closes our standard input or ends.
while read -r _; do :; done

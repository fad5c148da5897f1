#!/usr/bin/env bash
# Discovery under a flood, between network namespaces of its own (tests/support/lan-netns.sh;
# needs root): a Python sender on one link floods a node on another with RATE (default
# 10,000) well-formed lookup datagrams a second for SECONDS (default 10), each with a
# fresh nonce and a tag that matches nothing, while a second node on a third link sits
# idle for the same seconds. Both nodes run the server and discovery (lan_bench_node,
# the test node built for benchmarks) with one paired computer each.
#   the flooded node's CPU time (getrusage, user + system) over the flood
#                                               goal: under 10% of one core
#   the interface-table reads of the flooded node during the flood
#                                               goal: at most one a second
# The idle node's CPU time over the same seconds is printed beside the flooded one's,
# with their ratio.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
build_dir="${1:-build-bench}"
node_exe="$(cd "$build_dir" && pwd)/bench/lan_bench_node"
rate="${RATE:-10000}"
seconds="${SECONDS_FLOOD:-10}"
[ -x "$node_exe" ] || { echo "no node at $node_exe"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "network namespaces need root"; exit 1; }
for tool in ip python3 bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done

work="$(mktemp -d /tmp/qb-bench-discovery-XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$node_exe" init "$work/flooded"
"$node_exe" init "$work/idle"
export node_exe work rate seconds

# Runs inside the namespaces' lifetime; lan-netns.sh deletes them afterwards.
inner() {
  set -euo pipefail
  pids=()
  stop_all() { for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done; }
  trap stop_all EXIT
  # Each node reads commands from a FIFO and writes its lines to a file.
  start_node() {
    local name="$1" ns="$2"
    mkfifo "$work/$name.in"
    setpriv --pdeathsig TERM ip netns exec "$ns" "$node_exe" "$work/$name" --discovery 28217 \
      <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    exec {fd}>"$work/$name.in"
    eval "${name}_fd=$fd"
  }
  # Sends a command and prints the first line that starts with the prefix.
  ask() {
    local name="$1" command="$2" prefix="$3" fd_var="${1}_fd" before
    before=$(wc -l <"$work/$name.out")
    echo "$command" >&"${!fd_var}"
    for _ in $(seq 500); do
      line=$(tail -n +"$((before + 1))" "$work/$name.out" | grep -m1 "^$prefix" || true)
      [ -n "$line" ] && { echo "$line"; return 0; }
      sleep 0.01
    done
    echo "no answer to $command from $name: $(cat "$work/$name.err")" >&2
    return 1
  }
  field() { sed -n "s/.*$2=\([0-9]*\).*/\1/p" <<<"$1"; }
  start_node flooded "$QB_NETNS_1"
  start_node idle "$QB_NETNS_3"
  for name in flooded idle; do
    for _ in $(seq 500); do grep -q '^discovery ' "$work/$name.out" && break; sleep 0.01; done
    grep -q '^discovery 28217' "$work/$name.out" || { echo "$name did not start: $(cat "$work/$name.err")"; exit 1; }
  done

  flooded_before=$(ask flooded stats stats)
  idle_before=$(ask idle stats stats)
  sent=$(ip netns exec "$QB_NETNS_2" python3 - 192.0.2.1 28217 "$rate" "$seconds" <<'PY'
import os, socket, sys, time
target, rate, seconds = (sys.argv[1], int(sys.argv[2])), int(sys.argv[3]), float(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic(); sent = 0
while True:
    elapsed = time.monotonic() - start
    if elapsed >= seconds:
        break
    while sent < elapsed * rate:
        body = ('type = "lookup"\nnonce = "%s"\ntag = "%s"\n' % (os.urandom(16).hex(), os.urandom(16).hex())).encode()
        data = b'QBLAN/1\n' + body
        s.sendto(data + b'pad = "' + b' ' * (256 - len(data) - 9) + b'"\n', target)
        sent += 1
    time.sleep(0.001)
print(sent)
PY
)
  flooded_after=$(ask flooded stats stats)
  idle_after=$(ask idle stats stats)

  flooded_cpu=$(( $(field "$flooded_after" cpu_us) - $(field "$flooded_before" cpu_us) ))
  idle_cpu=$(( $(field "$idle_after" cpu_us) - $(field "$idle_before" cpu_us) ))
  reads=$(( $(field "$flooded_after" interface_reads) - $(field "$flooded_before" interface_reads) ))
  checked=$(( $(field "$flooded_after" on_link_checks) - $(field "$flooded_before" on_link_checks) ))
  share=$(echo "$flooded_cpu / ($seconds * 10000)" | bc -l)
  ratio=$(echo "$flooded_cpu / ($idle_cpu + 1)" | bc -l)
  per_second=$(echo "$reads / $seconds" | bc -l)
  echo "flood: $sent lookups in ${seconds} s, $checked passed the inbound bucket"
  echo "CPU over ${seconds} s: flooded node $(decimals "$(echo "$flooded_cpu / 1000" | bc -l)" 1) ms ($(decimals "$share" 2)% of a core), idle node $(decimals "$(echo "$idle_cpu / 1000" | bc -l)" 1) ms, ratio $(decimals "$ratio" 2)"
  echo "interface-table reads during the flood: $reads ($(decimals "$per_second" 2) a second)"
  bench_line "discovery under ${rate} lookups/s" "$(decimals "$share" 2)% core" \
    "idle $(decimals "$(echo "$idle_cpu / ($seconds * 10000)" | bc -l)" 2)% core" "$(decimals "$ratio" 2)" \
    "< 10% of one core" "$(at_most "$share" 10)"
  bench_line "discovery interface reads under flood" "$(decimals "$per_second" 2)/s" - - "<= 1/s" \
    "$(at_most "$per_second" 1)"
  # The end of their input stops the nodes.
  for name in flooded idle; do
    fd_var="${name}_fd"
    eval "exec ${!fd_var}>&-"
  done
  wait "${pids[@]}" 2>/dev/null || true
  echo "flooded node's discovery log:"
  grep -h 'discovery:' "$work/flooded/transfers.log" | sed 's/^/  /'
}
export -f inner
export -f bench_line at_most at_least decimals
bash "$here/../tests/support/lan-netns.sh" "b$$" 3 bash -c inner

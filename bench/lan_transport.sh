#!/usr/bin/env bash
# The LAN transport against openssl on 127.0.0.1, in the same run, with P-256
# certificates, TLS 1.3 and TLS_AES_256_GCM_SHA384 on both sides (what the transport
# negotiates with itself).
# 1. Throughput: FILE_MIB MiB (default 128, 1024 with QB_BENCH_FULL=1) in 128 KiB frames
#    from one LanConnection to another, against `openssl s_server -quiet < file` piped
#    into `openssl s_client -quiet`. Goal: at least 0.9 x the openssl pipe.
# 2. Connections: connect + handshake + welcome + close per second against our server,
#    beside `openssl s_time -new` with a client certificate against
#    `openssl s_server -Verify 1`, for SECONDS each (default 5, 10 with QB_BENCH_FULL=1).
#    Goal: at least 0.8 x s_time.
# Each figure is the best of RUNS runs (default 3), ours and openssl's taken alternately.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
driver="$(cd "$build_dir" && pwd)/bench/lan_transport_driver"
file_mib="${FILE_MIB:-$(bench_size 1024 128)}"
seconds="${SECONDS_EACH:-$(bench_size 10 5)}"
runs="${RUNS:-3}"

work="$(mktemp -d /tmp/qb-bench-lan-XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/server" "$work/client"
"$driver" keys "$work/server"
"$driver" keys "$work/client"
head -c "$((file_mib * 1024 * 1024))" /dev/urandom > "$work/data"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
# Without a connection of its own: a probe would be the one session of s_server -naccept 1.
listening() { for _ in $(seq 100); do [ -n "$(ss -Hltn "sport = :$1")" ] && return 0; sleep 0.05; done; return 1; }
tls=(-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384)

openssl_pipe() {
    local port start end
    port=$(free_port)
    setpriv --pdeathsig TERM openssl s_server -accept "127.0.0.1:$port" "${tls[@]}" -cert "$work/server/cert.pem" \
        -key "$work/server/key.pem" -Verify 1 -naccept 1 -quiet < "$work/data" > /dev/null 2>&1 &
    pids+=($!)
    listening "$port"
    start=$(date +%s.%N)
    # s_server with a file on its standard input may send one buffer and then block reading
    # the socket (it takes the socket for readable right after the handshake); the one line
    # the client sends lets it go on, and never ends the session (-quiet ignores the end of
    # the client's input).
    printf '\n' | openssl s_client -connect "127.0.0.1:$port" "${tls[@]}" -cert "$work/client/cert.pem" \
        -key "$work/client/key.pem" -quiet 2>/dev/null |
        dd iflag=fullblock,count_bytes count="$((file_mib * 1024 * 1024))" bs=128K of=/dev/null 2> "$work/dd.log" || true
    end=$(date +%s.%N)
    kill "${pids[-1]}" 2>/dev/null || true
    # A session that failed early would pass for a fast one.
    if ! grep -q "^$((file_mib * 1024 * 1024)) bytes" "$work/dd.log"; then
        echo "openssl pipe delivered less than ${file_mib} MiB: $(tail -1 "$work/dd.log")" >&2
        exit 1
    fi
    echo "$end - $start" | bc -l
}

best_ours=; best_peer=
for _ in $(seq "$runs"); do
    ours=$("$driver" throughput "$file_mib" | awk '/seconds/{print $2}')
    peer=$(openssl_pipe)
    [ -z "$best_ours" ] || [ "$(echo "$ours < $best_ours" | bc -l)" = 1 ] && best_ours=$ours
    [ -z "$best_peer" ] || [ "$(echo "$peer < $best_peer" | bc -l)" = 1 ] && best_peer=$peer
done
ours_rate=$(echo "$file_mib / $best_ours" | bc -l)
peer_rate=$(echo "$file_mib / $best_peer" | bc -l)
ratio=$(echo "$ours_rate / $peer_rate" | bc -l)
echo "throughput ${file_mib} MiB: ours $(decimals "$ours_rate" 1) MiB/s, openssl pipe $(decimals "$peer_rate" 1) MiB/s, ratio $(decimals "$ratio" 2) (load: $(uptime | sed 's/.*load average: //'))"
bench_line "LAN frames 128 KiB over TLS" "$(decimals "$ours_rate" 1) MiB/s" "$(decimals "$peer_rate" 1) MiB/s" \
    "$(decimals "$ratio" 2)" ">= 0.9x openssl s_server to s_client" "$(at_least "$ratio" 0.9)"


best_ours=0; best_peer=0
for _ in $(seq "$runs"); do
    read -r _ count _ elapsed < <("$driver" handshakes "$seconds")
    ours=$(echo "$count / $elapsed" | bc -l)
    peer=$(openssl_handshake_rate "$work" "$seconds")
    [ "$(echo "$ours > $best_ours" | bc -l)" = 1 ] && best_ours=$ours
    [ "$(echo "$peer > $best_peer" | bc -l)" = 1 ] && best_peer=$peer
done
ratio=$(echo "$best_ours / $best_peer" | bc -l)
echo "connections: ours $(decimals "$best_ours" 1)/s (connect + handshake + welcome + close), openssl s_time -new $(decimals "$best_peer" 1)/s, ratio $(decimals "$ratio" 2) (load: $(uptime | sed 's/.*load average: //'))"
bench_line "LAN connect+handshake+welcome" "$(decimals "$best_ours" 1)/s" "$(decimals "$best_peer" 1)/s" \
    "$(decimals "$ratio" 2)" ">= 0.8x openssl s_time -new" "$(at_least "$ratio" 0.8)"

#!/usr/bin/env bash
# File sharing between two paired computers on 127.0.0.1 (both in lan_transfer_driver,
# the loopback counted as the local link), against openssl and scp in the same run:
# 1. One FILE_MIB MiB file on tmpfs (default 256, 1024 with QB_BENCH_FULL=1) downloaded
#    and uploaded through LanFileSystem, against `openssl s_server -quiet < file` piped to
#    `openssl s_client -quiet` (and the other way round for the upload) with TLS 1.3,
#    TLS_AES_256_GCM_SHA384 and P-256 certificates on both sides, as the LAN transport
#    negotiates them. Goal: at least 0.8 x the openssl pipe in both directions. scp to a
#    throw-away sshd on 127.0.0.1 is printed beside them, with its ratio.
# 2. FILES files of 4 KiB (default 1000) copied from the other computer with the transfer
#    engine (one connection per request), in files per second, beside
#    `openssl s_time -new` handshakes per second with a client certificate.
# Each figure is the best of RUNS runs (default 3), ours and the peers' taken alternately.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
driver="$(cd "$build_dir" && pwd)/bench/lan_transfer_driver"
keys="$(cd "$build_dir" && pwd)/bench/lan_transport_driver"
file_mib="${FILE_MIB:-$(bench_size 1024 256)}"
file_count="${FILES:-1000}"
runs="${RUNS:-3}"
seconds="${SECONDS_EACH:-5}"

shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=/tmp
work="$(mktemp -d "$shm/qb-bench-lan-files-XXXXXX")"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/server" "$work/client" "$work/share" "$work/share/many"
"$keys" keys "$work/server"
"$keys" keys "$work/client"
bytes=$((file_mib * 1024 * 1024))
head -c "$bytes" /dev/urandom > "$work/share/big.bin"
cp "$work/share/big.bin" "$work/up.bin"
for i in $(seq "$file_count"); do head -c 4096 /dev/urandom > "$work/share/many/f$i"; done

user=qbbench
start_bench_sshd "$work" "$user"
pids+=("$bench_sshd_pid")
ln -s "$work/share/big.bin" "$work/home/big.bin"
ssh_opts=(-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null
          -o IdentitiesOnly=yes -o LogLevel=ERROR -i "$work/keys/id_ed25519" -F /dev/null -P "$bench_sshd_port")

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
listening() { for _ in $(seq 100); do [ -n "$(ss -Hltn "sport = :$1")" ] && return 0; sleep 0.05; done; return 1; }
tls=(-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384)
now() { date +%s.%N; }
timed() { local t0 t1; t0=$(now); "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; t1=$(now); echo "$t1 - $t0" | bc -l; }
smaller() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
larger() { if [ "$(echo "$2 > $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# The openssl pipe, server to client (download) or client to server (upload).
openssl_pipe() {
    local direction=$1 port start end
    port=$(free_port)
    if [ "$direction" = download ]; then
        setpriv --pdeathsig TERM openssl s_server -accept "127.0.0.1:$port" "${tls[@]}" -cert "$work/server/cert.pem" \
            -key "$work/server/key.pem" -Verify 1 -naccept 1 -quiet < "$work/share/big.bin" > /dev/null 2>&1 &
        pids+=($!)
        listening "$port"
        start=$(now)
        # The one line the client sends lets s_server go on (see bench/lan_transport.sh).
        printf '\n' | openssl s_client -connect "127.0.0.1:$port" "${tls[@]}" -cert "$work/client/cert.pem" \
            -key "$work/client/key.pem" -quiet 2>/dev/null |
            dd iflag=fullblock,count_bytes count="$bytes" bs=128K of=/dev/null 2> "$work/dd.log" || true
    else
        # s_server ends the session at the end of its own input: it gets a pipe that this
        # script holds open instead. Its output goes through a second pipe to dd in the
        # foreground, which stops at the byte count.
        [ -p "$work/hold" ] || mkfifo "$work/hold" "$work/out"
        exec 4<> "$work/hold" 5<> "$work/out"
        setpriv --pdeathsig TERM openssl s_server -accept "127.0.0.1:$port" "${tls[@]}" -cert "$work/server/cert.pem" \
            -key "$work/server/key.pem" -Verify 1 -naccept 1 -quiet < "$work/hold" > "$work/out" 2>/dev/null &
        pids+=($!)
        listening "$port"
        start=$(now)
        setpriv --pdeathsig TERM openssl s_client -connect "127.0.0.1:$port" "${tls[@]}" -cert "$work/client/cert.pem" \
            -key "$work/client/key.pem" -quiet < "$work/up.bin" > /dev/null 2>&1 &
        pids+=($!)
        dd if="$work/out" iflag=fullblock,count_bytes count="$bytes" bs=128K of=/dev/null 2> "$work/dd.log" || true
        exec 4>&- 5>&-
        kill "${pids[-2]}" 2>/dev/null || true
    fi
    end=$(now)
    kill "${pids[-1]}" 2>/dev/null || true
    if ! grep -q "^$bytes bytes" "$work/dd.log"; then
        echo "openssl pipe ($direction) delivered less than ${file_mib} MiB: $(tail -1 "$work/dd.log")" >&2
        exit 1
    fi
    echo "$end - $start" | bc -l
}

for direction in download upload; do
    best_ours=; best_peer=; best_scp=
    for _ in $(seq "$runs"); do
        rm -f "$work/down.bin" "$work/share/up.bin" "$work/scp.bin" "$work/home/up.bin"
        if [ "$direction" = download ]; then
            ours=$("$driver" download "$work/share" big.bin "$work/down.bin" | awk '/seconds/{print $2}')
            cmp -s "$work/share/big.bin" "$work/down.bin" || { echo "download differs" >&2; exit 1; }
            scp_time=$(timed scp "${ssh_opts[@]}" "$user@127.0.0.1:$work/home/big.bin" "$work/scp.bin")
        else
            ours=$("$driver" upload "$work/share" "$work/up.bin" up.bin | awk '/seconds/{print $2}')
            cmp -s "$work/up.bin" "$work/share/up.bin" || { echo "upload differs" >&2; exit 1; }
            scp_time=$(timed scp "${ssh_opts[@]}" "$work/up.bin" "$user@127.0.0.1:$work/home/up.bin")
        fi
        peer=$(openssl_pipe "$direction")
        best_ours=$(smaller "$best_ours" "$ours")
        best_peer=$(smaller "$best_peer" "$peer")
        best_scp=$(smaller "$best_scp" "$scp_time")
    done
    ours_rate=$(echo "$file_mib / $best_ours" | bc -l)
    peer_rate=$(echo "$file_mib / $best_peer" | bc -l)
    scp_rate=$(echo "$file_mib / $best_scp" | bc -l)
    ratio=$(echo "$ours_rate / $peer_rate" | bc -l)
    scp_ratio=$(echo "$ours_rate / $scp_rate" | bc -l)
    echo "$direction ${file_mib} MiB: ours $(decimals "$ours_rate" 1) MiB/s, openssl pipe $(decimals "$peer_rate" 1) MiB/s, ratio $(decimals "$ratio" 2); scp $(decimals "$scp_rate" 1) MiB/s, ratio $(decimals "$scp_ratio" 2) (load: $(uptime | sed 's/.*load average: //'))"
    bench_line "LAN file $direction" "$(decimals "$ours_rate" 1) MiB/s" "$(decimals "$peer_rate" 1) MiB/s" \
        "$(decimals "$ratio" 2)" ">= 0.8x openssl s_server to s_client" "$(at_least "$ratio" 0.8)"
done


best_ours=0; best_peer=0
for _ in $(seq "$runs"); do
    rm -rf "$work/many"
    read -r _ count _ elapsed < <("$driver" files "$work/share" many "$work/many")
    [ "$count" = "$file_count" ] || { echo "copied $count of $file_count files" >&2; exit 1; }
    best_ours=$(larger "$best_ours" "$(echo "$count / $elapsed" | bc -l)")
    best_peer=$(larger "$best_peer" "$(openssl_handshake_rate "$work" "$seconds")")
done
ratio=$(echo "$best_ours / $best_peer" | bc -l)
echo "${file_count} files of 4 KiB: ours $(decimals "$best_ours" 1) files/s, openssl s_time -new $(decimals "$best_peer" 1) handshakes/s, ratio $(decimals "$ratio" 2) (load: $(uptime | sed 's/.*load average: //'))"
bench_line "LAN 4 KiB files from a paired computer" "$(decimals "$best_ours" 1) files/s" \
    "$(decimals "$best_peer" 1)/s s_time" "$(decimals "$ratio" 2)" "printed beside openssl s_time -new" "-"

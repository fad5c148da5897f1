#!/usr/bin/env bash
# SftpFileSystem against OpenSSH's sftp -b and scp in the same run, on one throw-away
# sshd on 127.0.0.1 (its own host key, config and a user that exists only through
# nss_wrapper), for one FILE_MIB file (default 1024):
#   download   goal: at least 0.9 x sftp -b
#   upload     goal: at least 0.8 x sftp -b
# and the same with DELAY_MS (default 10) added per forwarded chunk by a small proxy.
# Ours and the peers run alternately; each figure is the best of RUNS runs (default 3).
set -euo pipefail
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_sftp_transfer"
runs="${RUNS:-3}"
file_mib="${FILE_MIB:-1024}"
delay_ms="${DELAY_MS:-10}"

work="$(mktemp -d /tmp/qb-bench-sftp-XXXXXX)"
sshd_pid=""; proxy_pid=""
cleanup() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

user=qbbench
mkdir -p "$work/home" "$work/keys"
ssh-keygen -q -t ed25519 -N "" -f "$work/host_ed25519"
ssh-keygen -q -t ed25519 -N "" -f "$work/keys/id_ed25519"
cp "$work/keys/id_ed25519.pub" "$work/authorized_keys"
{ cat /etc/passwd; echo "$user:x:$(id -u):$(id -g):bench:$work/home:/bin/sh"; } > "$work/passwd"
cp /etc/group "$work/group"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/sshd_config" <<CFG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_ed25519
PidFile none
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin yes
PasswordAuthentication no
AllowUsers $user
Subsystem sftp internal-sftp
CFG
LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libnss_wrapper.so NSS_WRAPPER_PASSWD="$work/passwd" \
    NSS_WRAPPER_GROUP="$work/group" /usr/sbin/sshd -D -E "$work/sshd.log" -f "$work/sshd_config" &
sshd_pid=$!
for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
    sleep 0.1
done
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" > "$work/known_hosts"

# Forwards 127.0.0.1:<proxy port> to sshd, sleeping DELAY_MS before each chunk it passes on.
proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$proxy_port" "$port" "$delay_ms" <<'PY' &
import socket, sys, threading, time
listen, target, delay = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000.0
def pump(a, b):
    try:
        while True:
            data = a.recv(262144)
            if not data:
                break
            time.sleep(delay)
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try: s.shutdown(socket.SHUT_RDWR)
        except OSError: pass
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen)); server.listen(16)
while True:
    c, _ = server.accept()
    s = socket.create_connection(("127.0.0.1", target))
    for x in (c, s): x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=pump, args=(c, s), daemon=True).start()
    threading.Thread(target=pump, args=(s, c), daemon=True).start()
PY
proxy_pid=$!
sleep 0.5

dd if=/dev/urandom of="$work/local.bin" bs=1M count="$file_mib" status=none
cp "$work/local.bin" "$work/home/remote.bin"
export QB_BENCH_SFTP_USER="$user" QB_BENCH_SFTP_KEY="$work/keys/id_ed25519" QB_BENCH_SFTP_KNOWN_HOSTS="$work/known_hosts"
ssh_opts=(-o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -o GlobalKnownHostsFile=/dev/null
          -o IdentitiesOnly=yes -i "$work/keys/id_ed25519" -F /dev/null)

now() { date +%s.%N; }
best() { # command...; prints the best wall time of RUNS runs
    local b="" t0 t1 d
    for _ in $(seq "$runs"); do
        t0=$(now); "$@" > /dev/null; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
    done
    echo "$b"
}
leg() { # label, port, direction (upload|download), goal
    local label=$1 p=$2 direction=$3 goal=$4 ours sftp scp
    if [ "$direction" = upload ]; then
        ours=$(QB_BENCH_SFTP_PORT=$p best "$exe" --upload "$work/local.bin" "$work/home/up.bin")
        printf 'put %s %s\n' "$work/local.bin" "$work/home/up.bin" > "$work/batch"
        sftp=$(best sftp "${ssh_opts[@]}" -P "$p" -b "$work/batch" "$user@127.0.0.1")
        scp=$(best scp "${ssh_opts[@]}" -P "$p" "$work/local.bin" "$user@127.0.0.1:$work/home/up.bin")
    else
        ours=$(QB_BENCH_SFTP_PORT=$p best "$exe" --download "$work/home/remote.bin" "$work/down.bin")
        printf 'get %s %s\n' "$work/home/remote.bin" "$work/down.bin" > "$work/batch"
        sftp=$(best sftp "${ssh_opts[@]}" -P "$p" -b "$work/batch" "$user@127.0.0.1")
        scp=$(best scp "${ssh_opts[@]}" -P "$p" "$user@127.0.0.1:$work/home/remote.bin" "$work/down.bin")
    fi
    printf '%-9s %-8s %s MiB: ours %7.1f MiB/s  sftp -b %7.1f MiB/s  scp %7.1f MiB/s  ratio to sftp %.2f, to scp %.2f (goal >= %s)\n' \
        "$label" "$direction" "$file_mib" "$(echo "$file_mib / $ours" | bc -l)" "$(echo "$file_mib / $sftp" | bc -l)" \
        "$(echo "$file_mib / $scp" | bc -l)" "$(echo "$sftp / $ours" | bc -l)" "$(echo "$scp / $ours" | bc -l)" "$goal"
}
leg loopback "$port" download 0.9
leg loopback "$port" upload 0.8
leg "+${delay_ms}ms" "$proxy_port" download 0.9
leg "+${delay_ms}ms" "$proxy_port" upload 0.8

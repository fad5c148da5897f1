#!/usr/bin/env bash
# Sets up one throw-away sshd on 127.0.0.1 (its own host key and config, a user that
# exists only through nss_wrapper, key login) and runs bench_app_remote_panels against
# it: connecting a saved connection into a panel against `sftp -b ls`, and a download
# in a separate session against `sftp -b get` while the panel lists (see the header of
# bench/app_remote_panels.cpp). RUNS (default 20) sets the connect runs; FILE_MIB
# (default 128) the download, 1024 with QB_BENCH_FULL=1.
set -euo pipefail
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_app_remote_panels"
[ -x "$exe" ] || { echo "no $exe"; exit 1; }

work="$(mktemp -d /tmp/qb-bench-remote-XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

user=qbbench
mkdir -p "$work/home" "$work/keys" "$work/userhome/.ssh"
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
MaxStartups 100
Subsystem sftp internal-sftp
CFG
LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libnss_wrapper.so NSS_WRAPPER_PASSWD="$work/passwd" \
    NSS_WRAPPER_GROUP="$work/group" setpriv --pdeathsig TERM /usr/sbin/sshd -D -E "$work/sshd.log" -f "$work/sshd_config" &
pids+=($!)
for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
    sleep 0.1
done
# The program finds the key in the user's own known_hosts, under the HOME it runs with.
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" > "$work/userhome/.ssh/known_hosts"

HOME="$work/userhome" QB_BENCH_SFTP_PORT="$port" QB_BENCH_SFTP_USER="$user" \
    QB_BENCH_SFTP_KEY="$work/keys/id_ed25519" QB_BENCH_SFTP_KNOWN_HOSTS="$work/userhome/.ssh/known_hosts" \
    QB_BENCH_SFTP_HOME="$work/home" "$exe"

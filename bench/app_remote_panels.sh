#!/usr/bin/env bash
# Sets up one throw-away sshd on 127.0.0.1 (its own host key and config, a user that
# exists only through nss_wrapper, key login) and runs bench_app_remote_panels against
# it: connecting a saved connection into a panel against `sftp -b ls`, and a download
# in a separate session against `sftp -b get` while the panel lists (see the header of
# bench/app_remote_panels.cpp). RUNS (default 20) sets the connect runs; FILE_MIB
# (default 128) the download, 1024 with QB_BENCH_FULL=1.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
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
mkdir -p "$work/userhome/.ssh"
start_bench_sshd "$work" "$user" "MaxStartups 100"
pids+=("$bench_sshd_pid")
port="$bench_sshd_port"
# The program finds the key in the user's own known_hosts, under the HOME it runs with.
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" > "$work/userhome/.ssh/known_hosts"

HOME="$work/userhome" QB_BENCH_SFTP_PORT="$port" QB_BENCH_SFTP_USER="$user" \
    QB_BENCH_SFTP_KEY="$work/keys/id_ed25519" QB_BENCH_SFTP_KNOWN_HOSTS="$work/userhome/.ssh/known_hosts" \
    QB_BENCH_SFTP_HOME="$work/home" "$exe"

#!/usr/bin/env bash
# A copy of one FILE_MIB file (default 2048) from an SFTP server to an FTP server by the
# transfer engine (server_copy_driver, as F5 between an SFTP panel and an FTP panel),
# against the same two legs done by the peers one after the other in the same run:
# OpenSSH's `sftp -b` getting the file to the local disk, `curl -T` putting it on the FTP
# server, then `rm` of the file got. Both servers are throw-away ones on 127.0.0.1: an
# sshd (its own host key and config, a user that exists only through nss_wrapper) and an
# anonymous vsftpd.
#   peak resident memory of the driver    goal: under 200 MiB (the file never in memory)
#   time of the driver                    goal: at most 1.2 x sftp get + curl -T + rm
# Ours and the peers run alternately, RUNS times each (default 5);
# times are medians, the memory the largest peak of our runs. VERBOSE=1 prints every run.
# Each side starts with nothing left to write back: the 4 GiB the one before wrote (or the
# file made for the run) would otherwise be written to disk under the next side's copy.
# Within a side nothing is synced: both write 4 GiB, the relay file or the file got,
# and the file on the FTP server.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
driver="$(cd "$build_dir" && pwd)/bench/server_copy_driver"
runs="${RUNS:-5}"
file_mib="${FILE_MIB:-2048}"
vsftpd=$(command -v vsftpd || echo /usr/local/lib/quillbarrow-test-peers/vsftpd/usr/sbin/vsftpd)

work="$(mktemp -d /tmp/qb-bench-server-copy-XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

user=qbbench
start_bench_sshd "$work" "$user"
pids+=("$bench_sshd_pid")
echo "[127.0.0.1]:$bench_sshd_port $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" > "$work/known_hosts"

ftp_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/ftp/root" "$work/ftp/empty"
cat > "$work/ftp/vsftpd.conf" <<CFG
listen=YES
listen_address=127.0.0.1
listen_port=$ftp_port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
local_enable=NO
anon_root=$work/ftp/root
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
ftp_username=nobody
nopriv_user=nobody
secure_chroot_dir=$work/ftp/empty
seccomp_sandbox=NO
xferlog_enable=NO
ssl_enable=NO
CFG
setpriv --pdeathsig TERM "$vsftpd" "$work/ftp/vsftpd.conf" > "$work/ftp/out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$ftp_port),1)" 2>/dev/null && break
    sleep 0.1
done

dd if=/dev/urandom of="$work/home/remote.bin" bs=1M count="$file_mib" status=none
source_sum=$(sha256sum "$work/home/remote.bin" | cut -d' ' -f1)
# The driver's private relay folder and transfer log go below the run's own folder.
mkdir -p "$work/tmp" "$work/peer"
export QB_BENCH_SFTP_PORT="$bench_sshd_port" QB_BENCH_SFTP_USER="$user" \
    QB_BENCH_SFTP_KEY="$work/keys/id_ed25519" QB_BENCH_SFTP_KNOWN_HOSTS="$work/known_hosts" \
    QB_BENCH_FTP_PORT="$ftp_port"
ssh_opts=(-o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -o GlobalKnownHostsFile=/dev/null
          -o IdentitiesOnly=yes -i "$work/keys/id_ed25519" -F /dev/null -P "$bench_sshd_port")
printf 'get %s %s\n' "$work/home/remote.bin" "$work/peer/down.bin" > "$work/batch"

now() { date +%s.%N; }
timed() { # command...; prints its wall time
    local t0 t1
    t0=$(now)
    "$@" > /dev/null || { echo "failed: $*" >&2; exit 1; }
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}
median() { # numbers...
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours=() theirs=() peak_kib=0
for _ in $(seq "$runs"); do
    rm -f "$work/ftp/root/copy.bin"
    sync
    # vsftpd run as the launching user does not chroot: FTP paths are this machine's
    # paths, and a login starts in the anonymous root.
    # /usr/bin/time writes "<wall seconds> <peak KiB>" as the last line of its file.
    TMPDIR="$work/tmp" /usr/bin/time -o "$work/time" -f '%e %M' \
        "$driver" "$work/home/remote.bin" "$work/ftp/root/copy.bin" > /dev/null
    read -r seconds kib < <(tail -1 "$work/time")
    ours+=("$seconds")
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    [ "$(sha256sum "$work/ftp/root/copy.bin" | cut -d' ' -f1)" = "$source_sum" ] ||
        { echo "the copy on the FTP server differs from the source" >&2; exit 1; }
    [ -z "$(ls -A "$work/tmp" | grep -v '^transfers.log$' || true)" ] ||
        { echo "the driver left files in its temporary folder: $(ls -A "$work/tmp")" >&2; exit 1; }
    rm -f "$work/ftp/root/peer.bin" "$work/peer/down.bin"
    sync
    get=$(timed sftp "${ssh_opts[@]}" -b "$work/batch" "$user@127.0.0.1")
    put=$(timed curl -sS -T "$work/peer/down.bin" "ftp://127.0.0.1:$ftp_port/peer.bin")
    # Ours ends with nothing on the local disk, its relay file removed within its time;
    # the peers end the same way once the file they got is removed. That removal waits,
    # as ours does, for the pages of it the kernel is writing back by then.
    removal=$(timed rm -f "$work/peer/down.bin")
    theirs+=("$(echo "$get + $put + $removal" | bc -l)")
    if [ -n "${VERBOSE:-}" ]; then
        echo "  ours $seconds s, peak $kib KiB; sftp get $get s + curl -T $put s + rm $removal s"
    fi
done
ours_median=$(median "${ours[@]}")
peer_median=$(median "${theirs[@]}")
ratio=$(echo "$ours_median / $peer_median" | bc -l)
peak_mib=$(echo "$peak_kib / 1024" | bc -l)
printf 'SFTP -> FTP copy of %s MiB: ours %.2f s, sftp get + curl -T + rm %.2f s, ratio %.2f (goal <= 1.2); peak resident memory %.1f MiB (goal < 200; medians of %s)\n' \
    "$file_mib" "$ours_median" "$peer_median" "$ratio" "$peak_mib" "$runs"
bench_line "SFTP -> FTP copy of $file_mib MiB, time" "$(decimals "$ours_median" 2) s" \
    "$(decimals "$peer_median" 2) s sftp get + curl -T + rm" "$(decimals "$ratio" 2)" \
    "<= 1.2 x sftp get + curl -T + rm, median of $runs" "$(at_most "$ratio" 1.2)"
bench_line "SFTP -> FTP copy of $file_mib MiB, peak resident memory" "$(decimals "$peak_mib" 1) MiB" - - \
    "< 200 MiB" "$([ "$(echo "$peak_mib < 200" | bc -l)" = 1 ] && echo yes || echo no)"

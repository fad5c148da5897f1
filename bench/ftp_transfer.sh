#!/usr/bin/env bash
# FtpFileSystem against curl -T (upload) and curl -o (download) in the same run, on
# throw-away vsftpd servers on 127.0.0.1 (anonymous, one plain and one requiring
# explicit TLS with session reuse, a test CA made here), for one FILE_MIB file
# (default 128, 1024 with QB_BENCH_FULL=1). Goal: at least 0.9 x curl. Ours and curl run alternately, RUNS
# times each (default 11), so that a busy machine slows both alike; each figure is the median of its
# runs, and the ratio is that of the medians. A transfer of 128 MiB takes some 0.14 s, and either
# side's round ran from 0.125 to 0.21 s as the host gave it.
# The servers' roots are on tmpfs (/dev/shm) where it has room: on a disk, vsftpd's
# close of each uploaded file starts the writeback of all of it (ext4 does so for a
# file truncated to nothing first, as vsftpd's STOR does), and either client's wait
# for the answer to its QUIT took that 10 to 90 ms, whichever side it fell to.
# LEGS picks legs by name, e.g. LEGS="plain-download tls-download".
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_ftp_transfer"
runs="${RUNS:-11}"
file_mib="${FILE_MIB:-$(bench_size 1024 128)}"
vsftpd=$(command -v vsftpd || echo /usr/local/lib/quillbarrow-test-peers/vsftpd/usr/sbin/vsftpd)

work="$(mktemp -d /tmp/qb-bench-ftp-XXXXXX)"
served="$work"
shm_free_mib=$(df -Pm /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
if [ -w /dev/shm ] && [ "${shm_free_mib:-0}" -gt $((file_mib * 4 + 64)) ]; then
    served="$(mktemp -d /dev/shm/qb-bench-ftp-XXXXXX)"
fi
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work" "$served"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 1 \
    -subj "/CN=Bench CA" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/server.pem" -days 1 -extfile "$work/ext" 2>/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
start_vsftpd() { # name, tls (YES|NO), variable to receive the port
    local name=$1 tls=$2 port
    port=$(free_port)
    mkdir -p "$served/$name/root" "$work/$name/empty"
    cat > "$work/$name/vsftpd.conf" <<CFG
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
local_enable=NO
anon_root=$served/$name/root
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
ftp_username=nobody
nopriv_user=nobody
secure_chroot_dir=$work/$name/empty
seccomp_sandbox=NO
xferlog_enable=NO
ssl_enable=$tls
allow_anon_ssl=YES
force_anon_data_ssl=YES
force_anon_logins_ssl=YES
require_ssl_reuse=YES
rsa_cert_file=$work/server.pem
rsa_private_key_file=$work/server.key
CFG
    "$vsftpd" "$work/$name/vsftpd.conf" > "$work/$name/out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
        sleep 0.1
    done
    printf -v "$3" %s "$port"
}
# Not in $(...): a subshell would keep the server pids from the cleanup, and the
# servers would outlive the run.
start_vsftpd plain NO plain_port
start_vsftpd tls YES tls_port

dd if=/dev/urandom of="$work/local.bin" bs=1M count="$file_mib" status=none
cp "$work/local.bin" "$served/plain/root/remote.bin"
cp "$work/local.bin" "$served/tls/root/remote.bin"
export SSL_CERT_FILE="$work/ca.pem"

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
leg() { # name, port, tls (0|1), direction
    local name=$1 port=$2 tls=$3 direction=$4 ours=() theirs=() curl_tls=() ours_median curl_median ratio met
    case " ${LEGS:-$name-$direction} " in *" $name-$direction "*) ;; *) return 0 ;; esac
    [ "$tls" = 1 ] && curl_tls=(--ssl-reqd --cacert "$work/ca.pem")
    for _ in $(seq "$runs"); do
        if [ "$direction" = upload ]; then
            # Each side uploads a new file, with nothing of the other's left to write
            # back: over an existing file ours writes a sibling and renames it into
            # place, which on ext4 waits for the replaced file's pages, while curl
            # overwrites the file where it is.
            rm -f "$served/$name/root/up.bin"
            sync
            ours+=("$(QB_BENCH_FTP_PORT=$port QB_BENCH_FTP_TLS=$tls timed "$exe" --upload "$work/local.bin" "$served/$name/root/up.bin")")
            rm -f "$served/$name/root/up.bin"
            sync
            theirs+=("$(timed curl -sS "${curl_tls[@]}" -T "$work/local.bin" "ftp://127.0.0.1:$port/up.bin")")
        else
            ours+=("$(QB_BENCH_FTP_PORT=$port QB_BENCH_FTP_TLS=$tls timed "$exe" --download "$served/$name/root/remote.bin" "$work/down.bin")")
            theirs+=("$(timed curl -sS "${curl_tls[@]}" -o "$work/down.bin" "ftp://127.0.0.1:$port/remote.bin")")
        fi
    done
    ours_median=$(median "${ours[@]}")
    curl_median=$(median "${theirs[@]}")
    ratio=$(echo "$curl_median / $ours_median" | bc -l)
    met=$(echo "$ratio >= 0.9" | bc -l | sed 's/1/yes/;s/0/no/')
    printf '%-5s %-8s %s MiB: ours %7.1f MiB/s  curl %7.1f MiB/s  ratio %.2f (goal >= 0.9; medians of %s)\n' \
        "$name" "$direction" "$file_mib" "$(echo "$file_mib / $ours_median" | bc -l)" \
        "$(echo "$file_mib / $curl_median" | bc -l)" "$ratio" "$runs"
    printf 'BENCH|FTP %s %s %s MiB|%.1f MiB/s|%.1f MiB/s|%.2f|>= 0.9 x curl, median of %s|%s\n' \
        "$name" "$direction" "$file_mib" "$(echo "$file_mib / $ours_median" | bc -l)" \
        "$(echo "$file_mib / $curl_median" | bc -l)" "$ratio" "$runs" "$met"
    if [ -n "${VERBOSE:-}" ]; then
        echo "  ours s: ${ours[*]}"
        echo "  curl s: ${theirs[*]}"
    fi
}
leg plain "$plain_port" 0 upload
leg plain "$plain_port" 0 download
leg tls "$tls_port" 1 upload
leg tls "$tls_port" 1 download

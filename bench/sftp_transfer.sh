#!/usr/bin/env bash
# SftpFileSystem against OpenSSH's sftp -b in the same run, on one throw-away sshd on
# 127.0.0.1 (its own host key, config and a user that exists only through
# nss_wrapper), for one FILE_MIB file (default 128, 1024 with QB_BENCH_FULL=1):
#   download   goal: at least 0.9 x sftp -b
#   upload     goal: at least 0.8 x sftp -b
# on loopback and again through a delay line that holds every byte DELAY_MS (default
# 10) in each direction, as "netem delay 10ms" on loopback would (the round trip grows
# by twice that; the rate is not limited). Ours and sftp run alternately, RUNS times
# each (default 3, 5 with QB_BENCH_FULL=1), so that a busy machine slows both alike; each figure is the median
# of its runs, and the ratio is that of the medians. LEGS picks legs by name, e.g.
# LEGS="loopback-download delayed-download"; VERBOSE=1 prints every run.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_sftp_transfer"
runs="${RUNS:-$(bench_size 5 3)}"
file_mib="${FILE_MIB:-$(bench_size 1024 128)}"
delay_ms="${DELAY_MS:-10}"

work="$(mktemp -d /tmp/qb-bench-sftp-XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

user=qbbench
start_bench_sshd "$work" "$user"
pids+=("$bench_sshd_pid")
port="$bench_sshd_port"

# The delay line prints its port first; read it from a file so that its pid stays ours.
"$exe" --delay-line "$port" "$delay_ms" > "$work/delay-port" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/delay-port" ] && break
    sleep 0.05
done
delayed_port=$(head -1 "$work/delay-port")
for p in "$port" "$delayed_port"; do
    echo "[127.0.0.1]:$p $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" >> "$work/known_hosts"
done

dd if=/dev/urandom of="$work/local.bin" bs=1M count="$file_mib" status=none
cp "$work/local.bin" "$work/home/remote.bin"
export QB_BENCH_SFTP_USER="$user" QB_BENCH_SFTP_KEY="$work/keys/id_ed25519" QB_BENCH_SFTP_KNOWN_HOSTS="$work/known_hosts"
ssh_opts=(-o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -o GlobalKnownHostsFile=/dev/null
          -o IdentitiesOnly=yes -i "$work/keys/id_ed25519" -F /dev/null)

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
leg() { # name, label, port, direction (upload|download), goal
    local name=$1 label=$2 p=$3 direction=$4 goal=$5 ours=() theirs=() ours_median sftp_median ratio met
    case " ${LEGS:-$name-$direction} " in *" $name-$direction "*) ;; *) return 0 ;; esac
    if [ "$direction" = upload ]; then
        printf 'put %s %s\n' "$work/local.bin" "$work/home/up.bin" > "$work/batch"
    else
        printf 'get %s %s\n' "$work/home/remote.bin" "$work/down.bin" > "$work/batch"
    fi
    for _ in $(seq "$runs"); do
        if [ "$direction" = upload ]; then
            ours+=("$(QB_BENCH_SFTP_PORT=$p timed "$exe" --upload "$work/local.bin" "$work/home/up.bin")")
        else
            ours+=("$(QB_BENCH_SFTP_PORT=$p timed "$exe" --download "$work/home/remote.bin" "$work/down.bin")")
        fi
        theirs+=("$(timed sftp "${ssh_opts[@]}" -P "$p" -b "$work/batch" "$user@127.0.0.1")")
    done
    ours_median=$(median "${ours[@]}")
    sftp_median=$(median "${theirs[@]}")
    ratio=$(echo "$sftp_median / $ours_median" | bc -l)
    met=$(echo "$ratio >= $goal" | bc -l | sed 's/1/yes/;s/0/no/')
    printf '%-20s %-8s %s MiB: ours %7.1f MiB/s  sftp -b %7.1f MiB/s  ratio %.2f (goal >= %s; medians of %s)\n' \
        "$label" "$direction" "$file_mib" "$(echo "$file_mib / $ours_median" | bc -l)" \
        "$(echo "$file_mib / $sftp_median" | bc -l)" "$ratio" "$goal" "$runs"
    printf 'BENCH|SFTP %s %s MiB, %s|%.1f MiB/s|%.1f MiB/s|%.2f|>= %s x sftp -b, median of %s|%s\n' \
        "$direction" "$file_mib" "$label" "$(echo "$file_mib / $ours_median" | bc -l)" \
        "$(echo "$file_mib / $sftp_median" | bc -l)" "$ratio" "$goal" "$runs" "$met"
    if [ -n "${VERBOSE:-}" ]; then
        echo "  ours s:    ${ours[*]}"
        echo "  sftp -b s: ${theirs[*]}"
    fi
}
leg loopback loopback "$port" download 0.9
leg loopback loopback "$port" upload 0.8
leg delayed "+${delay_ms} ms each way" "$delayed_port" download 0.9
leg delayed "+${delay_ms} ms each way" "$delayed_port" upload 0.8

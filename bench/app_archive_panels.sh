#!/usr/bin/env bash
# An archive on an SFTP server opened into a panel and left after one changed file,
# against the peers doing the same work, alternately on one throw-away sshd on
# 127.0.0.1 (its own host key, config and a user that exists only through nss_wrapper):
#   open    ours: Enter on the archive in an SFTP panel until the panel shows its root
#           peer: sftp -b fetching it, then unzip -q               goal: at most 1.3 x
#   leave   ours: ".." after one changed file (full repack and upload)
#           peer: zip -r -q -6 of the same tree, then an sftp put    goal: at most 1.3 x
#   stall   the longest gap of a 5 ms timer on the UI thread during both;
#           goal: no stall over 50 ms
# Sizes: FILES files (default 1000) of TOTAL_MIB MiB in all (default 64), so the run
# takes a minute or two; QB_BENCH_FULL=1 gives the full case of 10,000 files and
# 1 GiB. RUNS (default 3) runs of each side; figures are medians.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_app_archive_panels"
runs="${RUNS:-3}"
if [ "${QB_BENCH_FULL:-0}" = 1 ]; then
    files=10000
    total_mib=1024
else
    files="${FILES:-1000}"
    total_mib="${TOTAL_MIB:-64}"
fi

work="$(mktemp -d /tmp/qb-bench-archive-XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

user=qbbench
mkdir -p "$work/tmp"
start_bench_sshd "$work" "$user"
pids+=("$bench_sshd_pid")
port="$bench_sshd_port"
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" > "$work/known_hosts"
export QB_BENCH_SFTP_PORT="$port" QB_BENCH_SFTP_USER="$user" QB_BENCH_SFTP_KEY="$work/keys/id_ed25519" \
    QB_BENCH_SFTP_KNOWN_HOSTS="$work/known_hosts"
ssh_opts=(-o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -o GlobalKnownHostsFile=/dev/null
          -o IdentitiesOnly=yes -i "$work/keys/id_ed25519" -F /dev/null -P "$port")

# The tree: files of random bytes in 100 folders, zipped with -6 as a user would.
python3 - "$work/tree" "$files" "$total_mib" <<'PY'
import os, sys
root, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) * 1024 * 1024
size = total // count
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
PY
(cd "$work/tree" && zip -r -q -6 "$work/home/bench.zip" .)
cp "$work/home/bench.zip" "$work/original.zip"
archive_mib=$(( $(stat -c %s "$work/original.zip") / 1048576 ))

now() { date +%s%N; }
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours_open=(); ours_leave=(); peer_open=(); peer_leave=(); stalls=()
for _ in $(seq "$runs"); do
    cp "$work/original.zip" "$work/home/bench.zip"
    line="$(TMPDIR="$work/tmp" "$exe" --open-leave "$work/home" bench.zip)"
    read -r _ open_ms _ leave_ms _ stall_ms <<<"$line"
    ours_open+=("$open_ms"); ours_leave+=("$leave_ms"); stalls+=("$stall_ms")

    cp "$work/original.zip" "$work/home/bench.zip"
    rm -rf "$work/peer" && mkdir -p "$work/peer/out"
    printf 'get %s %s\n' "$work/home/bench.zip" "$work/peer/bench.zip" > "$work/get"
    t0=$(now)
    sftp "${ssh_opts[@]}" -b "$work/get" "$user@127.0.0.1" >/dev/null
    unzip -q "$work/peer/bench.zip" -d "$work/peer/out"
    t1=$(now)
    peer_open+=("$(( (t1 - t0) / 1000000 ))")
    printf 'changed' > "$work/peer/out/changed-by-bench.txt"
    printf 'put %s %s\n' "$work/peer/new.zip" "$work/home/bench.zip" > "$work/put"
    t0=$(now)
    (cd "$work/peer/out" && zip -r -q -6 "$work/peer/new.zip" .)
    sftp "${ssh_opts[@]}" -b "$work/put" "$user@127.0.0.1" >/dev/null
    t1=$(now)
    peer_leave+=("$(( (t1 - t0) / 1000000 ))")
done
listing="$(unzip -l "$work/home/bench.zip")"
grep -q changed-by-bench.txt <<<"$listing" || { echo "the peer's archive lacks the change"; exit 1; }
leftover="$(find "$work/tmp" -maxdepth 1 -name 'quillbarrow-archive-*' | head -n1)"
[ -z "$leftover" ] || { echo "a work directory was left: $leftover"; exit 1; }

label="$files files, $archive_mib MiB zip over SFTP"
report() { # name, ours ms, peer ms, goal text
    local ratio met
    ratio=$(echo "$2 / $3" | bc -l)
    met=$(at_most "$ratio" 1.3)
    printf '%-6s ours %8.0f ms  peer %8.0f ms  ratio %.2f (goal <= 1.3; medians of %s)\n' "$1" "$2" "$3" "$ratio" "$runs"
    bench_line "Archive $1, $label" "$(decimals "$2" 0) ms" "$(decimals "$3" 0) ms" "$(decimals "$ratio" 2)" "$4" "$met"
}
report open "$(median "${ours_open[@]}")" "$(median "${peer_open[@]}")" "<= 1.3 x sftp -b + unzip -q, median of $runs"
report leave "$(median "${ours_leave[@]}")" "$(median "${peer_leave[@]}")" \
    "<= 1.3 x zip -r -q -6 + sftp put, median of $runs"
worst=$(printf '%s\n' "${stalls[@]}" | sort -g | tail -n1)
echo "UI thread: longest gap $worst ms over all runs (${stalls[*]})"
bench_line "UI thread during archive open and leave, $label" "$worst ms" "-" "-" "no stall over 50 ms" \
    "$(at_most "$worst" 50)"

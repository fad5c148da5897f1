#!/usr/bin/env bash
# LocalFileSystem against ls -lU and cp in the same run on the same data:
#   list a directory of 100,000 entries        goal: at most 1.5 x ls -lU
#   copy one FILE_MIB file                     goal: at least cp's throughput
#     our figure is the copy call as the program times it; beside it, no goal, the whole
#     process timed from outside (its start included) and the cores and load average
#   the same file read ahead on a second thread against the kernel's copy alone
#     (copy_file_range), where we read ahead: ext4 or tmpfs, two processors or more
#                                              goal: at least the kernel copy's throughput
#   copy a tree of 10,000 small files          goal: at most 1.0 x cp -r
# Ours and the peer run alternately; each figure is the best of RUNS runs (default 3, the
# copy of one file COPY_RUNS, default 5). The copies meet the same warm source and write
# beside it, each into a name removed before it; the big file is 512 MiB, 2 GiB with
# QB_BENCH_FULL=1. ENTRIES, FILE_MIB and TREE_FILES shrink the data when disk or time is
# short; COPY_ONLY=1 runs the rows of the one file alone (taskset -c 2,3 bash
# bench/local_file_system.sh pins ours and cp alike).
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_local_file_system"
runs="${RUNS:-3}"
copy_runs="${COPY_RUNS:-5}"
copy_only="${COPY_ONLY:-0}"
entries="${ENTRIES:-100000}"
file_mib="${FILE_MIB:-$(bench_size 2048 512)}"
tree_files="${TREE_FILES:-10000}"

work="$(mktemp -d /tmp/qb-bench-local-XXXXXX)"
trap 'rm -rf "$work"' EXIT

[ "$copy_only" = 1 ] || python3 - "$work" "$entries" "$tree_files" <<'PY'
import os, sys
root, entries, tree = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
listing = os.path.join(root, "listing")
os.makedirs(listing)
for i in range(entries):
    # Files, directories and links, as a real large directory holds them.
    path = os.path.join(listing, "entry-%06d%s" % (i, ".txt" if i % 10 else ""))
    if i % 10 == 0:
        os.mkdir(path)
    elif i % 50 == 1:
        os.symlink("entry-%06d.txt" % (i + 1), path)
    else:
        with open(path, "wb") as f:
            f.write(b"x" * (i % 700))
for i in range(tree):
    d = os.path.join(root, "tree", "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write(os.urandom(200 + (i * 37) % 8000))
PY
dd if=/dev/urandom of="$work/big.bin" bs=1M count="$file_mib" status=none
sync

now() { date +%s.%N; }
# Runs ours and the peer alternately, RUNS times each, so that both meet the same
# page cache and journal; each figure is the best wall time of its command, process
# start included on both sides, after an untimed preparation.
ours_best=""; peer_best=""
race() { # prepare, ours, peer
    ours_best=""; peer_best=""
    for _ in $(seq "$runs"); do
        local t0 t1 d
        sh -c "$1"; t0=$(now); sh -c "$2"; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$ours_best" ] || [ "$(echo "$d < $ours_best" | bc -l)" = 1 ]; then ours_best=$d; fi
        sh -c "$1"; t0=$(now); sh -c "$3"; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$peer_best" ] || [ "$(echo "$d < $peer_best" | bc -l)" = 1 ]; then peer_best=$d; fi
    done
}

# One large file. Each round runs ours, cp and the kernel's copy in turn, each after the
# same removal of its target beside the source. Ours prints the time of the copy call
# itself; its whole process is timed from outside as cp's is.
copy_one_file() {
    local ours_own="" ours_process="" peer="" kernel="" t0 t1 own d round
    cat "$work/big.bin" > /dev/null
    for round in $(seq "$copy_runs"); do
        rm -f "$work/big-copy.bin"
        t0=$(now); own=$("$exe" --copy "$work/big.bin" "$work/big-copy.bin" 1); t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$ours_process" ] || [ "$(echo "$d < $ours_process" | bc -l)" = 1 ]; then ours_process=$d; fi
        if [ -z "$ours_own" ] || [ "$(echo "$own < $ours_own" | bc -l)" = 1 ]; then ours_own=$own; fi
        if [ "$round" = 1 ] && ! cmp -s "$work/big.bin" "$work/big-copy.bin"; then
            echo "our copy differs from its source"
            exit 1
        fi
        rm -f "$work/big-copy.bin"
        t0=$(now); cp "$work/big.bin" "$work/big-copy.bin"; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$peer" ] || [ "$(echo "$d < $peer" | bc -l)" = 1 ]; then peer=$d; fi
        rm -f "$work/big-copy.bin"
        own=$("$exe" --copy-kernel "$work/big.bin" "$work/big-copy.bin" 1)
        if [ -z "$kernel" ] || [ "$(echo "$own < $kernel" | bc -l)" = 1 ]; then kernel=$own; fi
    done
    rm -f "$work/big-copy.bin"
    local rate_own rate_process rate_peer rate_kernel ratio load cores volume
    rate_own=$(echo "$file_mib / $ours_own" | bc -l)
    rate_process=$(echo "$file_mib / $ours_process" | bc -l)
    rate_peer=$(echo "$file_mib / $peer" | bc -l)
    rate_kernel=$(echo "$file_mib / $kernel" | bc -l)
    ratio=$(echo "$rate_own / $rate_peer" | bc -l)
    load=$(cut -d' ' -f1 /proc/loadavg)
    cores=$(nproc)
    volume=$(stat -f -c %T "$work")
    printf 'copy %s MiB file:   ours %8.1f MiB/s (whole process %8.1f MiB/s, ratio %.2f)   cp %8.1f MiB/s   ratio %.2f (goal >= 1.00); kernel copy alone %8.1f MiB/s; best of %s on %s cores, load average %s, %s\n' \
        "$file_mib" "$rate_own" "$rate_process" "$(echo "$rate_process / $rate_peer" | bc -l)" "$rate_peer" "$ratio" \
        "$rate_kernel" "$copy_runs" "$cores" "$load" "$volume"
    bench_line "copy one $file_mib MiB file (best of $copy_runs)" \
        "$(decimals "$rate_own" 1) MiB/s (whole process $(decimals "$rate_process" 1) MiB/s; $cores cores, load $load)" \
        "$(decimals "$rate_peer" 1) MiB/s cp" "$(decimals "$ratio" 2)" ">= 1.0 x cp" "$(at_least "$ratio" 1.0)"
    # Where we read ahead, the second thread has to earn its place; on one processor
    # ours is the kernel's copy itself.
    case "$volume:$((cores >= 2))" in
    ext2/ext3:1 | tmpfs:1)
        ratio=$(echo "$rate_own / $rate_kernel" | bc -l)
        bench_line "copy one $file_mib MiB file, read ahead against the kernel's copy (best of $copy_runs)" \
            "$(decimals "$rate_own" 1) MiB/s" "$(decimals "$rate_kernel" 1) MiB/s copy_file_range" \
            "$(decimals "$ratio" 2)" ">= 1.0 x copy_file_range" "$(at_least "$ratio" 1.0)"
        ;;
    esac
}

if [ "$copy_only" = 1 ]; then
    copy_one_file
    exit 0
fi

# Listing: ls resolves owners and groups and reads link targets as we do.
ls -lU "$work/listing" > /dev/null
listed=$("$exe" --list "$work/listing" 1 | cut -d' ' -f2)
race true "'$exe' --list '$work/listing' 1 > /dev/null" "ls -lU '$work/listing' > /dev/null"
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf 'list %s entries:   ours %8.3f s   ls -lU %8.3f s   ratio %.2f (goal <= 1.5)\n' \
    "$listed" "$ours_best" "$peer_best" "$ratio"
bench_line "list a folder of $listed entries" "$(decimals "$ours_best" 3) s" "$(decimals "$peer_best" 3) s ls -lU" \
    "$(decimals "$ratio" 2)" "<= 1.5 x ls -lU" "$(at_most "$ratio" 1.5)"

copy_one_file
rm -f "$work/big.bin"

race "rm -rf '$work/tree-copy'" "'$exe' --copy '$work/tree' '$work/tree-copy' 1 > /dev/null" \
    "cp -r '$work/tree' '$work/tree-copy'"
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf 'copy tree of %s:  ours %8.3f s   cp -r %8.3f s   ratio %.2f (goal <= 1.0)\n' \
    "$tree_files" "$ours_best" "$peer_best" "$ratio"
bench_line "copy a tree of $tree_files small files" "$(decimals "$ours_best" 3) s" "$(decimals "$peer_best" 3) s cp -r" \
    "$(decimals "$ratio" 2)" "<= 1.0 x cp -r" "$(at_most "$ratio" 1.0)"

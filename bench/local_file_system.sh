#!/usr/bin/env bash
# LocalFileSystem against ls -lU and cp in the same run on the same data:
#   list a directory of 100,000 entries        goal: at most 1.5 x ls -lU
#   copy one FILE_MIB file                     goal: at least cp's throughput
#   copy a tree of 10,000 small files          goal: at most 1.0 x cp -r
# Ours and the peer run alternately; each figure is the best of RUNS runs (default 3); the big file is 512 MiB, 2 GiB with QB_BENCH_FULL=1. ENTRIES, FILE_MIB and TREE_FILES
# shrink the data when disk or time is short.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_local_file_system"
runs="${RUNS:-3}"
entries="${ENTRIES:-100000}"
file_mib="${FILE_MIB:-$(bench_size 2048 512)}"
tree_files="${TREE_FILES:-10000}"

work="$(mktemp -d /tmp/qb-bench-local-XXXXXX)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$entries" "$tree_files" <<'PY'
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

# Listing: ls resolves owners and groups and reads link targets as we do.
ls -lU "$work/listing" > /dev/null
listed=$("$exe" --list "$work/listing" 1 | cut -d' ' -f2)
race true "'$exe' --list '$work/listing' 1 > /dev/null" "ls -lU '$work/listing' > /dev/null"
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf 'list %s entries:   ours %8.3f s   ls -lU %8.3f s   ratio %.2f (goal <= 1.5)\n' \
    "$listed" "$ours_best" "$peer_best" "$ratio"
bench_line "list a folder of $listed entries" "$(decimals "$ours_best" 3) s" "$(decimals "$peer_best" 3) s ls -lU" \
    "$(decimals "$ratio" 2)" "<= 1.5 x ls -lU" "$(at_most "$ratio" 1.5)"

cat "$work/big.bin" > /dev/null
race "rm -f '$work/big-copy.bin'" "'$exe' --copy '$work/big.bin' '$work/big-copy.bin' 1 > /dev/null" \
    "cp '$work/big.bin' '$work/big-copy.bin'"
rm -f "$work/big-copy.bin" "$work/big.bin"
ratio=$(echo "$peer_best / $ours_best" | bc -l)
printf 'copy %s MiB file:   ours %8.1f MiB/s   cp %8.1f MiB/s   ratio %.2f (goal >= 1.00)\n' "$file_mib" \
    "$(echo "$file_mib / $ours_best" | bc -l)" "$(echo "$file_mib / $peer_best" | bc -l)" "$ratio"
bench_line "copy one $file_mib MiB file" "$(decimals "$(echo "$file_mib / $ours_best" | bc -l)" 1) MiB/s" \
    "$(decimals "$(echo "$file_mib / $peer_best" | bc -l)" 1) MiB/s cp" "$(decimals "$ratio" 2)" ">= 1.0 x cp" \
    "$(at_least "$ratio" 1.0)"

race "rm -rf '$work/tree-copy'" "'$exe' --copy '$work/tree' '$work/tree-copy' 1 > /dev/null" \
    "cp -r '$work/tree' '$work/tree-copy'"
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf 'copy tree of %s:  ours %8.3f s   cp -r %8.3f s   ratio %.2f (goal <= 1.0)\n' \
    "$tree_files" "$ours_best" "$peer_best" "$ratio"
bench_line "copy a tree of $tree_files small files" "$(decimals "$ours_best" 3) s" "$(decimals "$peer_best" 3) s cp -r" \
    "$(decimals "$ratio" 2)" "<= 1.0 x cp -r" "$(at_most "$ratio" 1.0)"

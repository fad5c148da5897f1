#!/usr/bin/env bash
# The directory compare against rsync's dry run in the same run, on two trees of FILES
# files each (default 20,000; 100,000, the goal's size, with QB_BENCH_FULL=1) that
# differ in about one file in a hundred (sizes, times, contents, added and removed):
#   recursive, size and date            goal: at most 1.5 x rsync -rn L/ R/
#   recursive, size, date and content   no goal; beside rsync -rcn L/ R/
# Ours and the peer run alternately on a warm page cache; each figure is the best of RUNS
# runs (default 5), process start included on both sides. FILES overrides the size.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/compare_directories_driver"
runs="${RUNS:-5}"
files="${FILES:-$(bench_size 100000 20000)}"

if ! command -v rsync >/dev/null; then
    echo "rsync is missing (scripts/install-deps installs it): no peer to compare with" >&2
    bench_line "directory compare of $files files, size and date" "-" "-" "-" "<= 1.5 x rsync -rn" "no"
    exit 0
fi

work="$(mktemp -d /tmp/qb-bench-compare-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Directories of 40 entries, three levels deep, files of a few hundred bytes; R is a
# copy of L with times kept, then about one file in a hundred changed.
python3 - "$work" "$files" <<'PY'
import os, shutil, sys
work, files = sys.argv[1], int(sys.argv[2])
left, right = os.path.join(work, "L"), os.path.join(work, "R")
os.makedirs(left)
made, i = 0, 0
queue = [left]
while made < files:
    parent = queue.pop(0)
    for k in range(40):
        if made >= files:
            break
        if k < 4:
            d = os.path.join(parent, "Dir%02d" % k)
            os.mkdir(d)
            queue.append(d)
            continue
        path = os.path.join(parent, "file%06d.txt" % i)
        with open(path, "wb") as f:
            f.write((b"line %d of the compare benchmark\n" % i) * (1 + i % 20))
        os.utime(path, (1700000000 + i, 1700000000 + i))
        i += 1
        made += 1
shutil.copytree(left, right, symlinks=True)
n = 0
for dirpath, dirnames, filenames in os.walk(right):
    for name in sorted(filenames):
        n += 1
        path = os.path.join(dirpath, name)
        if n % 400 == 1:
            with open(path, "ab") as f:          # size
                f.write(b"grown\n")
        elif n % 400 == 101:
            st = os.stat(path)                    # time
            os.utime(path, (st.st_mtime + 60, st.st_mtime + 60))
        elif n % 400 == 201:
            with open(path, "r+b") as f:          # same size, same time, other content
                st = os.fstat(f.fileno())
                f.write(b"LINE")
            os.utime(path, (st.st_mtime, st.st_mtime))
        elif n % 400 == 301:
            os.remove(path)                       # removed
        elif n % 400 == 351:
            with open(path + ".new", "wb") as f:  # added
                f.write(b"new\n")
PY

now() { date +%s.%N; }
ours_best=""; peer_best=""
race() { # ours, peer
    ours_best=""; peer_best=""
    for _ in $(seq "$runs"); do
        local t0 t1 d
        t0=$(now); sh -c "$1"; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$ours_best" ] || [ "$(echo "$d < $ours_best" | bc -l)" = 1 ]; then ours_best=$d; fi
        t0=$(now); sh -c "$2"; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$peer_best" ] || [ "$(echo "$d < $peer_best" | bc -l)" = 1 ]; then peer_best=$d; fi
    done
}

L="$work/L"; R="$work/R"
echo "load: $(uptime)"

# Warm the cache, and check that both sides see the same files to send.
ours_count=$("$exe" size "$L" "$R")
peer_count=$(rsync -rni "$L/" "$R/" | grep -c '^>f' || true)
echo "size and date: $ours_count differences (rsync -rni would send $peer_count files)"
race "'$exe' size '$L' '$R' > /dev/null" "rsync -rn '$L/' '$R/' > /dev/null"
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf "compare %s files each, size and date:   ours %8.3f s   rsync -rn %8.3f s   ratio %.2f (goal <= 1.5)\n" \
    "$files" "$ours_best" "$peer_best" "$ratio"
bench_line "directory compare of $files files, size and date" "$(decimals "$ours_best" 3) s" \
    "$(decimals "$peer_best" 3) s rsync -rn" "$(decimals "$ratio" 2)" "<= 1.5 x rsync -rn" "$(at_most "$ratio" 1.5)"

ours_count=$("$exe" content "$L" "$R")
echo "size, date and content: $ours_count differences"
race "'$exe' content '$L' '$R' > /dev/null" "rsync -rcn '$L/' '$R/' > /dev/null"
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf "compare %s files each, with content:   ours %8.3f s   rsync -rcn %8.3f s   ratio %.2f (no goal)\n" \
    "$files" "$ours_best" "$peer_best" "$ratio"
# No goal for the content compare, so no BENCH line: the figures above are for reading.

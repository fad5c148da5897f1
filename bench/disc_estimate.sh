#!/usr/bin/env bash
# The disc-image estimate of a directory tree against find in the same run:
#   DiscImageSize::estimateDirectory over FILES files in DIRS directories
#   goal: at most 1.5 x find T -printf '%s\n' > /dev/null
# Both sides run alternately on a warm page cache; each figure is the best of RUNS runs
# (default 5), process start included on both sides. Default size 20,000 files in 200
# directories; QB_BENCH_FULL=1 gives the goal's 100,000 files in 1,000 directories.
# When xorriso is installed, the size of a real ISO image of the same tree
# (xorriso -as mkisofs -print-size -r -J, in 2048-byte sectors) is printed beside our
# estimate, for information only.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/disc_tools_driver"
runs="${RUNS:-5}"
files="${FILES:-$(bench_size 100000 20000)}"
dirs="${DIRS:-$(bench_size 1000 200)}"

work="$(mktemp -d /tmp/qb-bench-disc-XXXXXX)"
trap 'rm -rf "$work"' EXIT

python3 - "$work/T" "$files" "$dirs" <<'PY'
import os, sys
root, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root)
per = files // dirs
n = 0
for d in range(dirs):
    sub = os.path.join(root, "d%04d" % (d // 10), "e%04d" % d)
    os.makedirs(sub, exist_ok=True)
    for f in range(per):
        with open(os.path.join(sub, "f%06d.dat" % n), "wb") as out:
            out.write(b"x" * ((n * 37) % 3000))
        n += 1
PY

now() { date +%s.%N; }
ours_best=""; peer_best=""
for _ in $(seq "$runs"); do
    t0=$(now); "$exe" estimate "$work/T" > /dev/null; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$ours_best" ] || [ "$(echo "$d < $ours_best" | bc -l)" = 1 ]; then ours_best=$d; fi
    t0=$(now); find "$work/T" -printf '%s\n' > /dev/null; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$peer_best" ] || [ "$(echo "$d < $peer_best" | bc -l)" = 1 ]; then peer_best=$d; fi
done
read -r e_files e_dirs e_data e_image < <("$exe" estimate "$work/T")
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf "disc estimate over %s files in %s directories: ours %8.3f s   find -printf %8.3f s   ratio %.2f (goal <= 1.5)\n" \
    "$e_files" "$e_dirs" "$ours_best" "$peer_best" "$ratio"
printf "  estimate: %s data bytes, image %s bytes\n" "$e_data" "$e_image"
if command -v xorriso > /dev/null; then
    sectors=$(xorriso -as mkisofs -print-size -r -J "$work/T" 2> /dev/null | tail -n 1)
    real=$((sectors * 2048))
    printf "  xorriso -print-size: %s bytes; estimate / real %.3f\n" "$real" "$(echo "$e_image / $real" | bc -l)"
fi
bench_line "disc image estimate of $e_files files in $e_dirs directories" "$(decimals "$ours_best" 3) s" \
    "$(decimals "$peer_best" 3) s find -printf" "$(decimals "$ratio" 2)" "<= 1.5 x find -printf" \
    "$(at_most "$ratio" 1.5)"

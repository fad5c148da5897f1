#!/usr/bin/env bash
# AES-256 zip of one tree (small files plus large ones) by our writer, by
# `7z a -tzip -mem=AES256 -mmt=1` and by `zip -r -6` (ZipCrypto-free, for scale), in
# the same run on the same tree. Prints each time and the ratio ours / 7z (goal: at
# most 1.3). SMALL_FILES, LARGE_FILES and LARGE_MIB shrink the tree when disk or
# time is short (the default is 10,000 small files and 4 x 64 MiB; QB_BENCH_FULL=1 makes them 4 x 256 MiB).
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
# Absolute: the timing below runs inside the tree.
exe="$(cd "$build_dir" && pwd)/bench/bench_archive_zip"
small_files="${SMALL_FILES:-10000}"
large_files="${LARGE_FILES:-4}"
large_mib="${LARGE_MIB:-$(bench_size 256 64)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/small"
python3 - "$work/tree" "$small_files" "$large_files" "$large_mib" <<'PY'
import os, random, sys
root, small, large, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(7)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
def text(size):
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words) + b" "
    return bytes(out[:size])
for i in range(small):
    d = os.path.join(root, "small", "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write(text(rnd.randint(100, 8000)))
# Large files: half text-like, half random, so deflate has real work of both kinds.
block = text(1 << 20)
for i in range(large):
    with open(os.path.join(root, "large%d.bin" % i), "wb") as f:
        for j in range(mib):
            f.write(block if j % 2 == 0 else os.urandom(1 << 20))
PY
sync

now() { date +%s.%N; }
cd "$work/tree"
ours=$("$exe" --zip-tree "$work/tree" "$work/ours.zip")
t0=$(now); 7z a -tzip -mem=AES256 -mmt=1 -pSECRET "$work/7z.zip" . > /dev/null; t1=$(now)
sevenzip=$(echo "$t1 - $t0" | bc -l)
t0=$(now); zip -q -r -6 "$work/zip.zip" . ; t1=$(now)
infozip=$(echo "$t1 - $t0" | bc -l)
7z t -pSECRET "$work/ours.zip" > /dev/null

printf 'tree: %s small files, %s x %s MiB\n' "$small_files" "$large_files" "$large_mib"
printf 'ours (AES-256):        %8.2f s  %s bytes\n' "$ours" "$(stat -c %s "$work/ours.zip")"
printf '7z -mem=AES256 -mmt=1: %8.2f s  %s bytes\n' "$sevenzip" "$(stat -c %s "$work/7z.zip")"
printf 'zip -r -6 (no crypto): %8.2f s  %s bytes\n' "$infozip" "$(stat -c %s "$work/zip.zip")"
ratio=$(echo "$ours / $sevenzip" | bc -l)
printf 'ratio ours / 7z: %.2f (goal <= 1.3)   ours / zip: %.2f\n' "$ratio" "$(echo "$ours / $infozip" | bc -l)"
bench_line "zip with AES-256 ($small_files small files, $large_files x $large_mib MiB)" "$(decimals "$ours" 2) s" \
    "$(decimals "$sevenzip" 2) s 7z -mem=AES256 -mmt=1" "$(decimals "$ratio" 2)" "<= 1.3 x 7z" "$(at_most "$ratio" 1.3)"

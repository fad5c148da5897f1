#!/usr/bin/env bash
# Document saves and preview classification against dd and file, in one run:
#   in-place save of a 3-byte overwrite in a large file, journal and fsyncs included
#       goal: <= 100 ms and <= 1 MiB written by the process (wchar of /proc/self/io)
#   rewrite after a one-byte insertion, fsync included
#       goal: >= 0.9 x the throughput of `dd if=F of=G bs=4M conv=fsync` on the same volume,
#       then `rm G` and `sync` of its folder (both sides end with one file's blocks freed)
#   classification of the first 8 KiB of every file of a mixed tree (sources, pictures,
#   archives, binaries), whole processes both
#       goal: <= 1.0 x the time of `file -b --mime-encoding -f list` over the same files
# Default sizes run in about a minute: a 1 GiB file to patch, 256 MiB to rewrite and
# 10,000 files. QB_BENCH_FULL=1 takes the full sizes: 8 GiB and 2 GiB. PATCH_GIB,
# REWRITE_MIB and FILES set them one by one; RUNS (default 3) runs of each, the programs
# taking turns, the median counts; the rewrite takes REWRITE_RUNS (default 11), since a
# synced write of 256 MiB on either side takes what the disk gives it then, and each
# round is printed. Files go below QB_BENCH_TMP (default /tmp).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.bash"
build_dir="${1:-build-bench}"
exe="$build_dir/bench/bench_document_save"
if [ "${QB_BENCH_FULL:-0}" = 1 ]; then
    patch_gib="${PATCH_GIB:-8}"; rewrite_mib="${REWRITE_MIB:-2048}"
else
    patch_gib="${PATCH_GIB:-1}"; rewrite_mib="${REWRITE_MIB:-256}"
fi
files="${FILES:-10000}"
runs="${RUNS:-3}"
rewrite_runs="${REWRITE_RUNS:-11}"
[ -x "$exe" ] || { echo "no benchmark at $exe"; exit 1; }
for tool in dd file fallocate python3 bc; do
    command -v "$tool" > /dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-save-XXXXXX")"
config="$work/config"
mkdir -p "$config"
export QUILLBARROW_CONFIG_DIR="$config"
trap 'rm -rf "$work"' EXIT
now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# In-place patch of a large file (allocated, not written: its content does not matter).
big="$work/big.bin"
fallocate -l "${patch_gib}G" "$big"
: > "$work/patch-ms"; : > "$work/patch-bytes"
for _ in $(seq "$runs"); do
    read -r seconds bytes <<< "$("$exe" --patch "$big")"
    echo "$seconds * 1000" | bc -l >> "$work/patch-ms"
    echo "$bytes" >> "$work/patch-bytes"
done
patch_ms=$(median < "$work/patch-ms"); patch_bytes=$(sort -n "$work/patch-bytes" | tail -1)
met=no
if [ "$(at_most "$patch_ms" 100)" = yes ] && [ "$patch_bytes" -le 1048576 ]; then met=yes; fi
printf 'In-place save of 3 bytes in %s GiB: %.2f ms, %s bytes written by the process (most of %s runs)\n' \
    "$patch_gib" "$patch_ms" "$patch_bytes" "$runs"
bench_line "document in-place save, 3 bytes in a ${patch_gib} GiB file, journal and fsyncs (median of $runs)" \
    "$(decimals "$patch_ms" 2) ms, $patch_bytes bytes written" "-" "-" "<= 100 ms and <= 1 MiB written" "$met"
rm -f "$big"

# Rewrite after a one-byte insertion against dd with conv=fsync, same volume, warm cache.
source_file="$work/rewrite.bin"
head -c "$((rewrite_mib << 20))" /dev/urandom > "$source_file"
: > "$work/rewrite-ours"; : > "$work/rewrite-dd"
for _ in $(seq "$rewrite_runs"); do
    cat "$source_file" > /dev/null
    read -r seconds <<< "$("$exe" --rewrite "$source_file")"
    echo "$seconds * 1000000000 / 1" | bc >> "$work/rewrite-ours"
    cat "$source_file" > /dev/null
    # Ours replaces the file and syncs its folder, freeing the old file's blocks within its
    # time; dd's copy is removed and its folder synced within dd's, so that neither side
    # leaves freed blocks (and, on a volume mounted with discard, their discards) to the
    # other's round.
    t0=$(now_ns)
    dd if="$source_file" of="$work/copy.bin" bs=4M conv=fsync status=none
    rm -f "$work/copy.bin"
    sync "$work"
    t1=$(now_ns)
    echo $((t1 - t0)) >> "$work/rewrite-dd"
done
ours_ns=$(median < "$work/rewrite-ours"); dd_ns=$(median < "$work/rewrite-dd")
echo "rewrite rounds, ms: ours $(awk '{ printf "%d ", $1 / 1000000 }' "$work/rewrite-ours")  dd $(awk '{ printf "%d ", $1 / 1000000 }' "$work/rewrite-dd")"
ours_rate=$(echo "$rewrite_mib * 1000000000 / $ours_ns" | bc -l)
dd_rate=$(echo "$rewrite_mib * 1000000000 / $dd_ns" | bc -l)
ratio=$(echo "$ours_rate / $dd_rate" | bc -l)
printf 'Rewrite of %s MiB after a one-byte insertion: ours %.1f MiB/s   dd bs=4M conv=fsync %.1f MiB/s   ratio %.2f\n' \
    "$rewrite_mib" "$ours_rate" "$dd_rate" "$ratio"
bench_line "document rewrite of ${rewrite_mib} MiB after a one-byte insertion, fsync included (median of $rewrite_runs)" \
    "$(decimals "$ours_rate" 1) MiB/s" "dd bs=4M conv=fsync $(decimals "$dd_rate" 1) MiB/s" "$(decimals "$ratio" 2)" \
    ">= 0.9 x dd" "$(at_least "$ratio" 0.9)"
rm -f "$source_file"

# A mixed tree: sources, pictures, archives and binaries.
tree="$work/tree"
python3 - "$tree" "$files" <<'PY'
import os, random, sys, zlib
root, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(5)
binary = open("/bin/ls", "rb").read()[:65536]
words = ["int", "return", "for", "while", "static", "const", "void", "struct", "if", "else", "x", "y", "count"]
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 200))
    os.makedirs(folder, exist_ok=True)
    kind = i % 5
    size = rnd.randint(2048, 24576)
    if kind in (0, 1):
        text = []
        while sum(map(len, text)) < size:
            text.append(" ".join(rnd.choice(words) for _ in range(rnd.randint(1, 12))) + ";\n")
        data, name = "".join(text).encode(), "source%d.%s" % (i, "cpp" if kind == 0 else "txt")
    elif kind == 2:
        data, name = b"\x89PNG\r\n\x1a\n" + os.urandom(size), "picture%d.png" % i
    elif kind == 3:
        data, name = zlib.compress(os.urandom(size // 2) + b"a" * (size // 2)), "archive%d.gz" % i
    else:
        start = rnd.randint(0, len(binary) - 4096)
        data, name = binary[:64] + binary[start:start + size], "program%d" % i
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
PY
find "$tree" -type f | sort > "$work/list.txt"
find "$tree" -type f -exec cat {} + > /dev/null
: > "$work/classify-ours"; : > "$work/classify-file"
for _ in $(seq "$runs"); do
    t0=$(now_ns); "$exe" --classify "$work/list.txt" > "$work/kinds.txt"; t1=$(now_ns)
    echo $((t1 - t0)) >> "$work/classify-ours"
    t0=$(now_ns); file -b --mime-encoding -f "$work/list.txt" > /dev/null; t1=$(now_ns)
    echo $((t1 - t0)) >> "$work/classify-file"
done
ours_ns=$(median < "$work/classify-ours"); file_ns=$(median < "$work/classify-file")
ratio=$(echo "$ours_ns / $file_ns" | bc -l)
read -r _ text_count binary_count image_count < "$work/kinds.txt"
printf 'Classification of %s files (%s text, %s binary, %s images): ours %.1f ms   file --mime-encoding %.1f ms   ratio %.3f\n' \
    "$files" "$text_count" "$binary_count" "$image_count" "$(echo "$ours_ns / 1000000" | bc -l)" \
    "$(echo "$file_ns / 1000000" | bc -l)" "$ratio"
bench_line "preview classification of the first 8 KiB of $files files of a mixed tree, whole process (median of $runs)" \
    "$(decimals "$(echo "$ours_ns / 1000000" | bc -l)" 1) ms" \
    "file -b --mime-encoding -f $(decimals "$(echo "$file_ns / 1000000" | bc -l)" 1) ms" "$(decimals "$ratio" 3)" \
    "<= 1.0 x file" "$(at_most "$ratio" 1.0)"

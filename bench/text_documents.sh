#!/usr/bin/env bash
# Text over paged documents against wc, grep and iconv on the same files, in one run:
#   line index build of a 1 GiB UTF-8 text and of its UTF-16LE copy (iconv), warm cache
#                                   goal: >= 0.8 x the throughput of wc -l on the same file
#     beside it, no goal: the bare count (the build's counting of its blocks alone, the
#     reads not timed) and the build's reads alone; best of RUNS, with the load average
#     and the cores the run may use (taskset -c 0,1 bash bench/text_documents.sh pins
#     ours and wc alike); LINE_INDEX_ONLY=1 runs these rows alone
#   findBytes, a rare pattern       goal: >= 0.8 x LC_ALL=C grep -c -F
#   findBytes, a pattern every 4 KiB goal: >= 0.8 x LC_ALL=C grep -b -o -F, output discarded
#   findText, ASCII, ignoring case  goal: >= 0.8 x LC_ALL=C grep -c -i -F (UTF-16 beside it)
#   decode of a 10 MB CP1250 text   goal: at most 1.5 x the time of iconv -f CP1250 -t UTF-8
#     beside it, no goal: writing as many bytes into fresh 4 KiB pages, what a first decode
#     in a fresh process would pay for its result's pages without huge pages
# The programs take turns, RUNS times (default 5); medians count. Our figure is the time
# the program measures for the work itself (opening the document included, the start of
# the Qt libraries not); the whole process, timed from outside, is printed beside it.
# The peers are whole processes. Their output goes to a file that is thrown away, never to
# /dev/null: GNU grep notices /dev/null and stops at the first match, as with -q, so it
# would not read the file at all. SIZE_MIB (default 256, 1024 with QB_BENCH_FULL=1) makes the text smaller.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$build_dir/bench/bench_text_documents"
size_mib="${SIZE_MIB:-$(bench_size 1024 256)}"
runs="${RUNS:-5}"
[ -x "$exe" ] || { echo "no benchmark at $exe"; exit 1; }
for tool in wc grep iconv python3 bc; do
    command -v "$tool" > /dev/null || { echo "missing $tool"; exit 1; }
done
[ -f /usr/share/dict/polish ] || { echo "missing the wpolish word list"; exit 1; }

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-text-XXXXXX")"
trap 'rm -rf "$work"' EXIT
text="$work/lines.txt"
wide="$work/lines.utf16le"
python3 - "$text" "$size_mib" <<'PY'
import random, sys
path, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(5)
words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 10)))
         for _ in range(3000)]
out = bytearray()
# Ordinary lines, "qbmark" once every 4 KiB, "QbRare-7f3a" eight times in all.
while len(out) < 16 << 20:
    line = " ".join(rnd.choice(words) for _ in range(rnd.randint(0, 16))) + "\n"
    if len(out) // 4096 != (len(out) + len(line)) // 4096:
        line = "qbmark " + line
    out += line.encode()
block = bytes(out)
with open(path, "wb") as f:
    written = 0
    total = mib << 20
    rare = [total * k // 8 for k in range(8)]
    while written < total:
        part = block[: total - written]
        f.write(part)
        written += len(part)
    for at in rare:
        f.seek(at + 100)
        f.write(b"QbRare-7f3a")
PY
iconv -f UTF-8 -t UTF-16LE "$text" > "$wide"
# Windows-1250 text from the Polish word list, 10 MB.
cp1250="$work/words.cp1250"
iconv -c -f UTF-8 -t CP1250 /usr/share/dict/polish 2> /dev/null | head -c 10000000 > "$cp1250" || true
cat "$text" "$wide" "$cp1250" > /dev/null

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib_of() { echo "scale=3; $(stat -c %s "$1") / 1048576" | bc -l; }
# Runs ours once: appends its own ns to $1 and its process ns to $2; prints its output.
ours() {
    local own=$1 process=$2 t0 t1 seconds rest
    shift 2
    t0=$(now_ns)
    read -r seconds rest < <("$exe" "$@")
    t1=$(now_ns)
    echo "$seconds * 1000000000 / 1" | bc >> "$own"
    echo $((t1 - t0)) >> "$process"
    echo "$rest"
}
# Runs a peer once with LC_ALL=C, output to $work/peer.out: appends its ns to $1.
peer() {
    local file=$1 t0 t1
    shift
    t0=$(now_ns)
    LC_ALL=C "$@" > "$work/peer.out" || true
    t1=$(now_ns)
    echo $((t1 - t0)) >> "$file"
}
# name, file, goal text, min ratio; reads the medians from $work/{own,process,peer}.
throughput_line() {
    local name=$1 file=$2 peer_name=$3 goal=$4 mib own process peer ours_rate process_rate peer_rate ratio met
    mib=$(mib_of "$file")
    own=$(median < "$work/own"); process=$(median < "$work/process"); peer=$(median < "$work/peer")
    ours_rate=$(echo "$mib * 1000000000 / $own" | bc -l)
    process_rate=$(echo "$mib * 1000000000 / $process" | bc -l)
    peer_rate=$(echo "$mib * 1000000000 / $peer" | bc -l)
    ratio=$(echo "$ours_rate / $peer_rate" | bc -l)
    met=no; if [ "$(echo "$ratio >= $goal" | bc -l)" = 1 ]; then met=yes; fi
    printf '%s: ours %8.1f MiB/s (whole process %8.1f MiB/s)   %s %8.1f MiB/s   ratio %.2f (goal >= %s)\n' \
        "$name" "$ours_rate" "$process_rate" "$peer_name" "$peer_rate" "$ratio" "$goal"
    printf 'BENCH|%s (median of %s)|%.1f MiB/s (whole process %.1f MiB/s)|%s %.1f MiB/s|%.2f|>= %s x %s|%s\n' \
        "$name" "$runs" "$ours_rate" "$process_rate" "$peer_name" "$peer_rate" "$ratio" "$goal" "$peer_name" "$met"
}
reset() { : > "$work/own"; : > "$work/process"; : > "$work/peer"; }

echo "files: $(stat -c %s "$text") bytes of UTF-8 lines, $(stat -c %s "$wide") bytes of UTF-16LE, $(stat -c %s "$cp1250") bytes of CP1250"

# The build, its bare count and wc -l take turns; best figures count, as a run that
# another process slowed says nothing of the work.
best() { sort -n | head -1; }
for pair in "$text:utf-8" "$wide:utf-16-le"; do
    file=${pair%%:*}; encoding=${pair##*:}
    reset; : > "$work/count"; : > "$work/reads"
    for _ in $(seq "$runs"); do
        lines=$(ours "$work/own" "$work/process" --build-index "$file" "$encoding")
        read -r counting feeds reading < <("$exe" --count-line-feeds "$file" "$encoding")
        echo "$counting * 1000000000 / 1" | bc >> "$work/count"
        echo "$reading * 1000000000 / 1" | bc >> "$work/reads"
        peer "$work/peer" wc -l "$file"
    done
    wc_feeds=$(wc -l < "$file")
    echo "line index of the $encoding file: $lines lines; bare count: $feeds line feeds; wc -l: $wc_feeds line feeds"
    [ "$feeds" = "$wc_feeds" ] && [ "$lines" = $((wc_feeds + 1)) ] || { echo "the counts disagree"; exit 1; }
    mib=$(mib_of "$file")
    rate() { echo "$mib * 1000000000 / $(best < "$1")" | bc -l; }
    ours_rate=$(rate "$work/own"); process_rate=$(rate "$work/process"); peer_rate=$(rate "$work/peer")
    count_rate=$(rate "$work/count"); reads_rate=$(rate "$work/reads")
    ratio=$(echo "$ours_rate / $peer_rate" | bc -l)
    met=$(at_least "$ratio" 0.8)
    load=$(cut -d' ' -f1 /proc/loadavg)
    printf 'line index build, %s: ours %8.1f MiB/s (bare count %8.1f MiB/s, reads alone %8.1f MiB/s, whole process %8.1f MiB/s)   wc -l %8.1f MiB/s   ratio %.2f (goal >= 0.8), best of %s on %s cores, load average %s\n' \
        "$encoding" "$ours_rate" "$count_rate" "$reads_rate" "$process_rate" "$peer_rate" "$ratio" "$runs" "$(nproc)" "$load"
    bench_line "line index build, $size_mib MiB text in $encoding (best of $runs)" \
        "$(decimals "$ours_rate" 1) MiB/s (bare count $(decimals "$count_rate" 1) MiB/s, whole process $(decimals "$process_rate" 1) MiB/s; $(nproc) cores, load $load)" \
        "wc -l $(decimals "$peer_rate" 1) MiB/s" "$(decimals "$ratio" 2)" ">= 0.8 x wc -l" "$met"
done
[ "${LINE_INDEX_ONLY:-0}" = 1 ] && exit 0

reset
for _ in $(seq "$runs"); do
    count=$(ours "$work/own" "$work/process" --find-bytes "$text" "QbRare-7f3a")
    peer "$work/peer" grep -c -F "QbRare-7f3a" "$text"
done
echo "findBytes rare pattern: $count matches; grep -c: $(LC_ALL=C grep -c -F QbRare-7f3a "$text") lines"
throughput_line "findBytes of a rare pattern, $size_mib MiB" "$text" "grep -c -F" 0.8

reset
for _ in $(seq "$runs"); do
    count=$(ours "$work/own" "$work/process" --find-bytes "$text" "qbmark")
    peer "$work/peer" grep -b -o -F "qbmark" "$text"
done
echo "findBytes frequent pattern: $count matches; grep -o: $(wc -l < "$work/peer.out") in the timed run"
[ "$(wc -l < "$work/peer.out")" = "$count" ] || { echo "grep did not report every match"; exit 1; }
throughput_line "findBytes of a pattern every 4 KiB, $size_mib MiB" "$text" "grep -b -o -F" 0.8

reset
for _ in $(seq "$runs"); do
    count=$(ours "$work/own" "$work/process" --find-text "$text" utf-8 "qbrare-7F3A")
    peer "$work/peer" grep -c -i -F "qbrare-7F3A" "$text"
done
echo "findText ignoring case: $count matches"
throughput_line "findText ignoring case, ASCII, $size_mib MiB" "$text" "grep -c -i -F" 0.8
reset
for _ in $(seq "$runs"); do
    count=$(ours "$work/own" "$work/process" --find-text "$wide" utf-16-le "qbrare-7F3A")
    peer "$work/peer" grep -c -i -F "qbrare-7F3A" "$text"
done
echo "findText ignoring case in the UTF-16LE copy: $count matches (grep on the UTF-8 file beside it)"
mib=$(mib_of "$wide"); own=$(median < "$work/own")
printf 'BENCH|findText ignoring case, UTF-16LE copy of %s MiB (median of %s)|%.1f MiB/s|-|-|printed beside the ASCII figure|-\n' \
    "$size_mib" "$runs" "$(echo "$mib * 1000000000 / $own" | bc -l)"

reset; : > "$work/again"; : > "$work/touch"
for _ in $(seq "$runs"); do
    rest=$(ours "$work/own" "$work/process" --decode "$cp1250")
    read -r again name _ touch <<< "$rest"
    echo "$again * 1000000000 / 1" | bc >> "$work/again"
    echo "$touch * 1000000000 / 1" | bc >> "$work/touch"
    peer "$work/peer" iconv -f CP1250 -t UTF-8 "$cp1250"
done
own=$(median < "$work/own"); again=$(median < "$work/again"); process=$(median < "$work/process"); peer=$(median < "$work/peer")
touch=$(median < "$work/touch")
ratio=$(echo "$own / $peer" | bc -l); again_ratio=$(echo "$again / $peer" | bc -l)
met=no; if [ "$(echo "$ratio <= 1.5" | bc -l)" = 1 ]; then met=yes; fi
again_met=no; if [ "$(echo "$again_ratio <= 1.5" | bc -l)" = 1 ]; then again_met=yes; fi
ms_of() { echo "$1 / 1000000" | bc -l; }
printf 'decode of %s bytes of CP1250 (named %s): ours %.1f ms first in a fresh process, %.1f ms again in it (whole process %.1f ms)   iconv %.1f ms   ratios %.2f and %.2f (goal <= 1.5)\n' \
    "$(stat -c %s "$cp1250")" "$name" "$(ms_of "$own")" "$(ms_of "$again")" "$(ms_of "$process")" "$(ms_of "$peer")" "$ratio" "$again_ratio"
printf 'BENCH|decode of a 10 MB CP1250 text, first in a fresh process (median of %s)|%.1f ms (whole process %.1f ms)|iconv -f CP1250 -t UTF-8 %.1f ms|%.2f|<= 1.5 x iconv time|%s\n' \
    "$runs" "$(ms_of "$own")" "$(ms_of "$process")" "$(ms_of "$peer")" "$ratio" "$met"
printf 'writing as many fresh bytes as the decoded text holds into 4 KiB pages, in the same process: %.1f ms (%.2f x iconv)\n' \
    "$(ms_of "$touch")" "$(echo "$touch / $peer" | bc -l)"
printf 'BENCH|first touch of fresh 4 KiB pages of the decoded-text size (median of %s)|%.1f ms|iconv -f CP1250 -t UTF-8 %.1f ms|%.2f|no goal, printed beside the decode|-\n' \
    "$runs" "$(ms_of "$touch")" "$(ms_of "$peer")" "$(echo "$touch / $peer" | bc -l)"
printf 'BENCH|decode of a 10 MB CP1250 text, again in the same process (median of %s)|%.1f ms|iconv -f CP1250 -t UTF-8 %.1f ms|%.2f|<= 1.5 x iconv time|%s\n' \
    "$runs" "$(ms_of "$again")" "$(ms_of "$peer")" "$again_ratio" "$again_met"

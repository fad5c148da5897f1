#!/usr/bin/env bash
# The paged byte document against less, tail and dd on the same files, in one run:
#   open an 8 GiB text file of ordinary lines and read its last 64 KiB page through
#   the document, cold and warm page cache     goal: < 100 ms wall and < 100 MiB max RSS
#       peers: `less +G` to its first screen (driven through tmux) and `tail -c 65536`
#   read a whole 1 GiB document in Direct mode with 4 MiB copies, warm cache
#                                              goal: >= 0.8 x the throughput of dd bs=4M
# Our figure is the time the program itself measures from opening the document to
# holding the page (the work the goal is about); the whole process, timed from outside
# with the start of the Qt libraries included, is printed beside it, with the maximum
# resident set size from GNU time -v. The peers are whole processes. The cache is made cold for one file with
# posix_fadvise(DONTNEED) (dd iflag=nocache count=0), which needs no privileges.
# SIZE_GIB (default 2, 8 with QB_BENCH_FULL=1) and DIRECT_MIB (default 256, 1024 with
# QB_BENCH_FULL=1) size the files; RUNS (default 3, 5 with QB_BENCH_FULL=1)
# runs of each figure, the median counts (the machine may be shared).
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$build_dir/bench/bench_byte_document"
size_gib="${SIZE_GIB:-$(bench_size 8 2)}"
direct_mib="${DIRECT_MIB:-$(bench_size 1024 256)}"
runs="${RUNS:-$(bench_size 5 3)}"
[ -x "$exe" ] || { echo "no benchmark at $exe"; exit 1; }
for tool in tmux less tail dd python3 /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-document-XXXXXX")"
socket="qb-bench-document-$$"
cleanup() {
    tmux -L "$socket" kill-server 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

text="$work/lines.txt"
marker="QB-BENCH-LAST-LINE-$$"
python3 - "$text" "$size_gib" "$marker" <<'PY'
import random, sys
path, gib, marker = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rnd = random.Random(11)
words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 10)))
         for _ in range(3000)]
lines = []
size = 0
while size < 16 << 20:
    line = " ".join(rnd.choice(words) for _ in range(rnd.randint(1, 16))) + "\n"
    lines.append(line)
    size += len(line)
block = "".join(lines).encode()
with open(path, "wb") as f:
    written = 0
    while written + len(block) <= (gib << 30):
        f.write(block)
        written += len(block)
    f.write(block[: (gib << 30) - written - len(marker) - 1])
    f.write(marker.encode() + b"\n")
PY
sync "$text"

now_ns() { date +%s%N; }
ms() { echo "scale=1; $1 / 1000000" | bc -l; }
drop_cache() { dd if="$1" iflag=nocache count=0 status=none; }

# One run of ours: "<own ns> <process wall ns> <max RSS KiB>".
ours_last_page() {
    local t0 t1 seconds
    t0=$(now_ns)
    /usr/bin/time -v -o "$work/time.txt" "$exe" --open-last-page "$text" > "$work/ours.txt"
    t1=$(now_ns)
    read -r seconds _ < "$work/ours.txt"
    echo "$(echo "$seconds * 1000000000 / 1" | bc) $((t1 - t0)) $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
}
# less +G in a tmux pane until the file's last line is on the screen: wall ns.
less_last_screen() {
    tmux -L "$socket" kill-server 2> /dev/null || true
    tmux -L "$socket" new-session -d -x 160 -y 48 "sleep 100000"
    local t0 t1
    t0=$(now_ns)
    tmux -L "$socket" respawn-pane -k -t 0 "env -u LESSOPEN -u LESSCLOSE -u LESS less +G '$text'"
    until tmux -L "$socket" capture-pane -p -t 0 2> /dev/null | grep -q "$marker"; do
        if [ $(($(now_ns) - t0)) -gt 900000000000 ]; then
            echo "less did not show the end within 900 s" >&2
            break
        fi
        sleep 0.005
    done
    t1=$(now_ns)
    tmux -L "$socket" kill-server 2> /dev/null || true
    echo $((t1 - t0))
}
tail_last_page() {
    local t0 t1
    t0=$(now_ns)
    tail -c 65536 "$text" > /dev/null
    t1=$(now_ns)
    echo $((t1 - t0))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

report() { # label ours_ns process_ns ours_kib less_ns tail_ns
    local label=$1 ours=$2 process=$3 kib=$4 less_ns=$5 tail_ns=$6
    local ours_ms process_ms rss_mib less_ms tail_ms met
    ours_ms=$(ms "$ours"); process_ms=$(ms "$process"); less_ms=$(ms "$less_ns"); tail_ms=$(ms "$tail_ns")
    rss_mib=$(echo "scale=1; $kib / 1024" | bc -l)
    printf '%-5s ours %8.1f ms (whole process %6.1f ms, max RSS %6.1f MiB)   less +G %10.1f ms   tail -c 65536 %7.1f ms   ours/less %.4f   ours/tail %.2f\n' \
        "$label" "$ours_ms" "$process_ms" "$rss_mib" "$less_ms" "$tail_ms" "$(echo "$ours / $less_ns" | bc -l)" \
        "$(echo "$ours / $tail_ns" | bc -l)"
    met=no
    if [ "$(echo "$ours_ms < 100 && $rss_mib < 100" | bc -l)" = 1 ]; then met=yes; fi
    printf 'BENCH|document open of %s GiB text + read of its last 64 KiB page, %s cache (median of %s)|%s ms (whole process %s ms), %s MiB max RSS|less +G %s ms; tail -c 65536 %s ms|ours/less %.4f; ours/tail %.2f|< 100 ms wall and < 100 MiB max RSS|%s\n' \
        "$size_gib" "$label" "$runs" "$ours_ms" "$process_ms" "$rss_mib" "$less_ms" "$tail_ms" "$(echo "$ours / $less_ns" | bc -l)" \
        "$(echo "$ours / $tail_ns" | bc -l)" "$met"
}

echo "file: $(stat -c %s "$text") bytes of text lines"
# Cold: the file's pages are dropped before each program; the programs take turns.
: > "$work/cold-ours"; : > "$work/cold-tail"; : > "$work/cold-less"
for _ in $(seq "$runs"); do
    drop_cache "$text"; ours_last_page >> "$work/cold-ours"
    drop_cache "$text"; tail_last_page >> "$work/cold-tail"
    drop_cache "$text"; less_last_screen >> "$work/cold-less"
done
# Warm: what the programs read is in the page cache (less has just read the whole file).
: > "$work/warm-ours"; : > "$work/warm-tail"; : > "$work/warm-less"
for _ in $(seq "$runs"); do
    ours_last_page >> "$work/warm-ours"
    tail_last_page >> "$work/warm-tail"
    less_last_screen >> "$work/warm-less"
done
for label in cold warm; do
    # The median run of ours by its own time, with that run's process time and memory.
    read -r own process kib <<< "$(sort -n "$work/$label-ours" | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }')"
    report "$label" "$own" "$process" "$kib" "$(median < "$work/$label-less")" "$(median < "$work/$label-tail")"
done

# Direct reading of a 1 GiB document against dd on the same file, warm cache.
direct="$work/direct.bin"
head -c $((direct_mib << 20)) "$text" > "$direct"
cat "$direct" > /dev/null
# The programs take turns; medians of the runs. Ours is its own read time (the process
# start is printed beside it), dd's the whole process, whose start is a millisecond.
: > "$work/direct-ours"; : > "$work/direct-process"; : > "$work/direct-dd"
for _ in $(seq "$runs"); do
    t0=$(now_ns); "$exe" --read-direct "$direct" > "$work/ours.txt"; t1=$(now_ns)
    read -r seconds _ < "$work/ours.txt"
    echo "$seconds * 1000000000 / 1" | bc >> "$work/direct-ours"
    echo $((t1 - t0)) >> "$work/direct-process"
    t0=$(now_ns); dd if="$direct" bs=4M of=/dev/null status=none; t1=$(now_ns)
    echo $((t1 - t0)) >> "$work/direct-dd"
done
ours_ns=$(median < "$work/direct-ours"); process_ns=$(median < "$work/direct-process"); dd_ns=$(median < "$work/direct-dd")
ours_rate=$(echo "$direct_mib * 1000000000 / $ours_ns" | bc -l)
process_rate=$(echo "$direct_mib * 1000000000 / $process_ns" | bc -l)
dd_rate=$(echo "$direct_mib * 1000000000 / $dd_ns" | bc -l)
ratio=$(echo "$ours_rate / $dd_rate" | bc -l)
printf 'Direct read of %s MiB, 4 MiB copies: ours %8.1f MiB/s (whole process %8.1f MiB/s)   dd bs=4M %8.1f MiB/s   ratio %.2f (goal >= 0.8)\n' \
    "$direct_mib" "$ours_rate" "$process_rate" "$dd_rate" "$ratio"
met=no; if [ "$(echo "$ratio >= 0.8" | bc -l)" = 1 ]; then met=yes; fi
printf 'BENCH|document Direct read of %s MiB with 4 MiB copies, warm cache (median of %s)|%.1f MiB/s (whole process %.1f MiB/s)|dd bs=4M %.1f MiB/s|%.2f|>= 0.8 x dd|%s\n' \
    "$direct_mib" "$runs" "$ours_rate" "$process_rate" "$dd_rate" "$ratio" "$met"

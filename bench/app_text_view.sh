#!/usr/bin/env bash
# The text view over a generated text (lines of 40 to 120 characters), offscreen at
# 1280 x 800, against the same work done by peer programs, in one run:
#   500 x Page Down and 500 wheel steps, wrapping off and on, the file first in the
#   system's page cache (warm) and then dropped from it (cold, posix_fadvise DONTNEED):
#   time per painted frame, median and 99th percentile
#                                   goal: 99th percentile under 8 ms; the time head takes
#                                   to print the lines of one frame is printed beside it
#   Ctrl+End and Ctrl+Home, warm    goal: under 50 ms each; tail -n 50 beside it
#   the find bar's search for a word found 10,000 times, until the final counter, against
#   the bare document search of the same query in the same run (timed on the worker
#   thread the bar's search ran on), with
#   LC_ALL=C grep -c -i -F beside them
#                                   goal: the bar adds at most 10 % to the bare search
# SIZE_MIB (default 256, 1024 with QB_BENCH_FULL=1) is the size of the generated file.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
driver="$build_dir/bench/text_view_driver"
size_mib="${SIZE_MIB:-$(bench_size 1024 256)}"
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }
for tool in grep tail head bc python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-text-XXXXXX")"
trap 'rm -rf "$work"' EXIT
file="$work/data.txt"
word=quillneedle
# Lines of 40 to 120 characters from a fixed seed; the word stands in 10,000 of them,
# spread evenly.
python3 - "$file" "$size_mib" "$word" <<'PY'
import random, sys
path, size, word = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
rng = random.Random(41)
words = [w for w in "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud".split()]
lines = []
for _ in range(4096):
    target = rng.randint(40, 120)
    text = ""
    while len(text) < target:
        text += rng.choice(words) + " "
    lines.append(text[:target])
block = "\n".join(lines).encode() + b"\n"
hit = word.encode() + b" marks this line of the generated text\n"
every = max(1, size // 10000)
pos = written = 0
with open(path, "wb") as out:
    def fill(target):
        global pos, written
        while written < target:
            end = min(len(block), pos + (target - written))
            end = block.index(b"\n", max(pos, end - 1)) + 1
            out.write(block[pos:end])
            written += end - pos
            pos = end % len(block)
    for h in range(10000):
        fill(h * every + every // 2)
        out.write(hit)
        written += len(hit)
    fill(size)
PY
echo "load: $(uptime)"

# head's time for the lines of one frame: 500 pages of 50 lines, divided.
peer_frame_ms() {
  local started ended
  started=$(date +%s%N)
  head -n $((500 * 50)) "$file" >/dev/null
  ended=$(date +%s%N)
  echo "scale=4; ($ended - $started) / 1000000 / 500" | bc -l
}

for cache in warm cold; do
  for wrap in "" --wrap; do
    if [ "$cache" = warm ]; then
      cat "$file" >/dev/null
      out="$("$driver" frames "$file" $wrap)"
    else
      out="$("$driver" frames "$file" --cold $wrap)"
    fi
    peer="$(peer_frame_ms)"
    while read -r _ kind median p99 count; do
      echo "$cache $kind: median $median ms, p99 $p99 ms over $count frames; head $peer ms per frame of lines"
      ratio="$(decimals "$(echo "$p99 / $peer" | bc -l)" 2)"
      bench_line "text view $kind frame, $cache cache, p99" "$(decimals "$p99" 3) ms (median $(decimals "$median" 3) ms)" \
        "$(decimals "$peer" 3) ms (head, same lines)" "$ratio" "p99 < 8 ms" "$(at_most "$p99" 7.999)"
    done < <(grep '^FRAMES ' <<<"$out")
  done
done

cat "$file" >/dev/null
jumps="$("$driver" jumps "$file")"
started=$(date +%s%N)
tail -n 50 "$file" >/dev/null
ended=$(date +%s%N)
tail_ms="$(echo "scale=3; ($ended - $started) / 1000000" | bc -l)"
while read -r _ which ms; do
  echo "Ctrl+$which: $ms ms; tail -n 50: $tail_ms ms"
  bench_line "text view Ctrl+$which, warm" "$(decimals "$ms" 2) ms" "$(decimals "$tail_ms" 2) ms (tail -n 50)" \
    "$(decimals "$(echo "$ms / $tail_ms" | bc -l)" 2)" "< 50 ms" "$(at_most "$ms" 49.999)"
done < <(grep '^JUMP ' <<<"$jumps")

cat "$file" >/dev/null
read -r _ bar bare bar_count bare_count < <("$driver" search "$file" "$word" | grep '^SEARCH ')
started=$(date +%s%N)
grep_count="$(LC_ALL=C grep -c -i -F "$word" "$file")"
ended=$(date +%s%N)
grep_ms="$(echo "scale=3; ($ended - $started) / 1000000" | bc -l)"
echo "find bar: $bar ms ($bar_count matches); bare search: $bare ms ($bare_count); grep -c -i -F: $grep_ms ms ($grep_count lines)"
overhead="$(echo "scale=4; $bar / $bare" | bc -l)"
bench_line "text view find bar search, $((size_mib)) MiB, 10,000 matches" \
  "$(decimals "$bar" 1) ms (bare search $(decimals "$bare" 1) ms, ratio $(decimals "$overhead" 3))" \
  "$(decimals "$grep_ms" 1) ms (grep -c -i -F)" "$(decimals "$(echo "$bar / $grep_ms" | bc -l)" 2)" \
  "bar at most 10 % over the bare search" "$(at_most "$overhead" 1.10)"
[ "$bar_count" = "$bare_count" ] || { echo "the bar found $bar_count matches, the bare search $bare_count"; exit 1; }

#!/usr/bin/env bash
# F3 in the program's main window (1280 x 800, offscreen) against peer programs, in one run:
#   F3 on a sparse text file with text in its first and last megabytes: time from the key
#   to the first painted page of text, median of the runs, and the process's maximum
#   resident size       goal: under 200 ms and under 150 MiB; less showing the same
#                       file's first screen in a pseudo-terminal (tmux) beside it
#   Ctrl+End in that preview: time to the painted last page, warm (median)
#                       goal: under 100 ms; less +G reaching its last screen beside it
#   F3 on a JPEG of 6000 x 4000: time to the picture drawn fitted to the window (median)
#                       goal: at most 1.5 x ImageMagick's convert in.jpg -resize 800x600 out.png
# SIZE_GIB (default 1, 8 with QB_BENCH_FULL=1) is the sparse file's size, RUNS (default 5,
# 9 with QB_BENCH_FULL=1) the count of runs of each side, PICTURE (default 3000x2000,
# 6000x4000 with QB_BENCH_FULL=1) the JPEG's size.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
driver="$build_dir/bench/preview_driver"
size_gib="${SIZE_GIB:-$(bench_size 8 1)}"
runs="${RUNS:-$(bench_size 9 5)}"
picture="${PICTURE:-$(bench_size 6000x4000 3000x2000)}"
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }
# The real ImageMagick, not a wrapper that may stand in front of it on the PATH.
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin="$(command -v convert || true)"
for tool in tmux less bc python3 "$convert_bin"; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-preview-XXXXXX")"
socket="qb-bench-preview-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/text" "$work/picture" "$work/config"
export QUILLBARROW_CONFIG_DIR="$work/config" TMPDIR="$work"

# Text in the first and last megabytes, nothing between.
text="$work/text/large.log"
python3 - "$text" "$size_gib" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2]) << 30
first = b"".join(b"first part line %d of the large file\n" % i for i in range(1, 30000))[: 1 << 20]
first = first[: first.rindex(b"\n") + 1]
last = b"".join(b"last part line %d of the large file\n" % i for i in range(1, 30000))[: 1 << 20]
last = last[: last.rindex(b"\n") + 1]
with open(path, "wb") as out:
    out.write(first)
    out.truncate(size - len(last))
    out.seek(size - len(last))
    out.write(last)
PY
last_line="$(tail -n 1 "$text")"
first_marker="first part line 1 of"
"$convert_bin" -size "$picture" gradient:skyblue-navy -attenuate 0.4 +noise Gaussian -quality 90 "$work/picture/in.jpg"
echo "load: $(uptime)"
echo "file: $size_gib GiB sparse text; picture: $picture JPEG ($(stat -c %s "$work/picture/in.jpg") bytes); $runs runs"

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# less in a tmux pane (160 x 48) until the marker is on its screen: wall ms.
less_screen() { # marker less-arguments...
  local marker="$1" t0 t1
  shift
  tmux -L "$socket" kill-server 2>/dev/null || true
  tmux -L "$socket" new-session -d -x 160 -y 48 "sleep 100000"
  t0=$(now_ns)
  tmux -L "$socket" respawn-pane -k -t 0 "env -u LESSOPEN -u LESSCLOSE -u LESS less $* '$text'"
  until tmux -L "$socket" capture-pane -p -t 0 2>/dev/null | grep -qF "$marker"; do
    if [ $(($(now_ns) - t0)) -gt 600000000000 ]; then
      echo "less did not show '$marker' within 600 s" >&2
      break
    fi
    sleep 0.002
  done
  t1=$(now_ns)
  tmux -L "$socket" kill-server 2>/dev/null || true
  echo "scale=3; ($t1 - $t0) / 1000000" | bc -l
}

: >"$work/less-first"
: >"$work/less-last"
: >"$work/convert"
cat "$text" >/dev/null 2>&1 || true
for _ in $(seq "$runs"); do
  less_screen "$first_marker" >>"$work/less-first"
  less_screen "$last_line" +G >>"$work/less-last"
  t0=$(now_ns)
  "$convert_bin" "$work/picture/in.jpg" -resize 800x600 "$work/out.png"
  t1=$(now_ns)
  echo "scale=3; ($t1 - $t0) / 1000000" | bc -l >>"$work/convert"
done

"$driver" text "$work/text" large.log "$last_line" "$runs" >"$work/ours-text"
"$driver" picture "$work/picture" in.jpg "$runs" >"$work/ours-picture"

open_ms="$(awk '/^OPEN/ { print $2 }' "$work/ours-text" | median)"
end_ms="$(awk '/^END/ { print $2 }' "$work/ours-text" | median)"
rss_mib="$(awk '/^RSS/ { print $2 }' "$work/ours-text")"
picture_ms="$(awk '/^PICTURE/ { print $2 }' "$work/ours-picture" | median)"
drawn="$(awk '/^PICTURE/ { print $3 }' "$work/ours-picture" | tail -n1)"
less_first="$(median <"$work/less-first")"
less_last="$(median <"$work/less-last")"
convert_ms="$(median <"$work/convert")"
first_ratio="$(decimals "$(echo "$open_ms / $less_first" | bc -l)" 2)"
last_ratio="$(decimals "$(echo "$end_ms / $less_last" | bc -l)" 2)"
picture_ratio="$(decimals "$(echo "$picture_ms / $convert_ms" | bc -l)" 2)"

printf 'F3 to the first page of %s GiB text: ours %.1f ms (max RSS %.1f MiB)   less first screen %.1f ms   ours/less %s\n' \
  "$size_gib" "$open_ms" "$rss_mib" "$less_first" "$first_ratio"
printf 'Ctrl+End to the last page, warm:   ours %.1f ms   less +G last screen %.1f ms   ours/less %s\n' \
  "$end_ms" "$less_last" "$last_ratio"
printf 'F3 on a %s JPEG to the fitted picture (%s): ours %.1f ms   convert -resize 800x600 %.1f ms   ours/convert %s\n' \
  "$picture" "$drawn" "$picture_ms" "$convert_ms" "$picture_ratio"

met_open=no
if [ "$(echo "$open_ms < 200 && $rss_mib < 150" | bc -l)" = 1 ]; then met_open=yes; fi
bench_line "preview F3 on a $size_gib GiB sparse text to its first painted page (median of $runs)" \
  "$(decimals "$open_ms" 1) ms, $(decimals "$rss_mib" 1) MiB max RSS" "less first screen $(decimals "$less_first" 1) ms" \
  "$first_ratio" "< 200 ms and < 150 MiB max RSS" "$met_open"
bench_line "preview Ctrl+End to the painted last page of $size_gib GiB, warm (median of $runs)" \
  "$(decimals "$end_ms" 1) ms" "less +G last screen $(decimals "$less_last" 1) ms" "$last_ratio" "< 100 ms" \
  "$(at_most "$end_ms" 100)"
bench_line "preview F3 on a $picture JPEG to the fitted picture (median of $runs)" "$(decimals "$picture_ms" 1) ms" \
  "convert -resize 800x600 $(decimals "$convert_ms" 1) ms" "$picture_ratio" "at most 1.5 x convert" \
  "$(at_most "$picture_ratio" 1.5)"

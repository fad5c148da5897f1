#!/usr/bin/env bash
# The hex view drawing a large file, offscreen at 1280 x 800, against xxd dumping the same
# bytes, in one run:
#   500 x Page Down and 500 wheel steps through a generated file, the file first in the
#   system's page cache (warm) and then dropped from it (cold, posix_fadvise DONTNEED):
#   time per painted frame, median and 99th percentile
#                                   goal: 99th percentile under 8 ms in both runs
#                                   (drawing never reads the disk); xxd's time for the
#                                   bytes of one frame is printed beside it, and the UI
#                                   thread's processor time per frame, which tells the
#                                   view's own cost from waits on a loaded machine
#   paging through a 6 GiB sparse file, a jump every 1/2000 of it
#                                   goal: maximum resident size under 100 MiB
#                                   (xxd's resident size over the same file beside it)
# SIZE_MIB (default 256, 1024 with QB_BENCH_FULL=1) is the size of the generated file.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
driver="$build_dir/bench/hex_view_driver"
size_mib="${SIZE_MIB:-$(bench_size 1024 256)}"
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }
for tool in xxd bc python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-hex-XXXXXX")"
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c $((size_mib << 20)) /dev/urandom >"$file"
sparse="$work/sparse.bin"
truncate -s 6G "$sparse"
echo "load: $(uptime)"

# xxd's time for the bytes of one frame: a dump of the 500 pages of 48 rows, divided.
frame_bytes=$((48 * 16))
peer_ms() {
  local started ended
  started=$(date +%s%N)
  xxd -u -g1 -l $((500 * frame_bytes)) "$1" >/dev/null
  ended=$(date +%s%N)
  echo "scale=4; ($ended - $started) / 1000000 / 500" | bc -l
}

for cache in warm cold; do
  if [ "$cache" = warm ]; then
    cat "$file" >/dev/null
    out="$("$driver" frames "$file")"
  else
    out="$("$driver" frames "$file" --cold)"
  fi
  peer="$(peer_ms "$file")"
  while read -r _ kind median p99 count cpu_median cpu_p99; do
    echo "$cache $kind: median $median ms, p99 $p99 ms over $count frames (UI thread processor time: median $cpu_median ms, p99 $cpu_p99 ms); xxd $peer ms per frame of bytes"
    ratio="$(decimals "$(echo "$p99 / $peer" | bc -l)" 2)"
    bench_line "hex view $kind frame, $cache cache, p99" "$(decimals "$p99" 3) ms (median $(decimals "$median" 3) ms)" \
      "$(decimals "$peer" 3) ms (xxd, same bytes)" "$ratio" "p99 < 8 ms" "$(at_most "$p99" 7.999)"
  done < <(grep '^FRAMES ' <<<"$out")
done

rss="$("$driver" rss "$sparse" | awk '/^RSS /{print $2}')"
peer_kib="$( { /usr/bin/time -f '%M' xxd -s $((3 << 30)) -l $((64 << 20)) "$sparse" >/dev/null; } 2>&1 | tail -n1)"
peer_rss="$(echo "scale=1; $peer_kib / 1024" | bc -l)"
echo "paging through 6 GiB: max resident $rss MiB; xxd over 64 MiB of it: $peer_rss MiB"
bench_line "hex view paging through 6 GiB, max resident size" "$rss MiB" "$peer_rss MiB (xxd)" \
  "$(decimals "$(echo "$rss / $peer_rss" | bc -l)" 1)" "< 100 MiB" "$(at_most "$rss" 99.999)"

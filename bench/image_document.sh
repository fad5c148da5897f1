#!/usr/bin/env bash
# ImageDocument::decode of a plasma JPEG and PNG made by ImageMagick, against
# `convert IN null:` on the same file (best of ROUNDS each, default 7, taking turns: a
# decode takes a quarter of a second, and either side's round can be a sixth slower as
# the host gives it): goal at most 1.0x convert, with
# the decoding process's peak resident memory at most 8 bytes per pixel plus 64 MiB.
# The magic wand over a uniform picture of the same size: at most 1 s; scaling it to
# 1920 pixels wide with scaledKeepingAspect: at most 150 ms.
# Default size 3000 x 2000; QB_BENCH_FULL=1 uses the full 6000 x 4000 (24 megapixels).
set -euo pipefail
build_dir="${1:-build-bench}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.bash"
driver="$(cd "$build_dir" && pwd)/bench/engine_tools_driver"
convert=/usr/bin/convert
"$convert" -version | grep -q ImageMagick || { echo "convert is not ImageMagick"; exit 1; }
width=3000; height=2000
if [ "${QB_BENCH_FULL:-0}" = 1 ]; then width=6000; height=4000; fi
pixels=$((width * height))
label="$((pixels / 1000000)) MP"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$convert" -size "${width}x${height}" -seed 7 plasma: "$work/plasma.png"
"$convert" "$work/plasma.png" -quality 92 "$work/plasma.jpg"

now() { date +%s.%N; }
for kind in jpg png; do
  file="$work/plasma.$kind"
  best_ours=; best_peer=; peak=0
  for _ in $(seq "${ROUNDS:-7}"); do
    out=$(/usr/bin/time -f 'rss %M' "$driver" decode "$file" 2>&1)
    o=$(echo "$out" | awk '$1 == "seconds" { print $2 }')
    rss=$(echo "$out" | awk '$1 == "rss" { print $2 }')
    t0=$(now); "$convert" "$file" null:; t1=$(now)
    p=$(echo "$t1 - $t0" | bc -l)
    [ "$rss" -gt "$peak" ] && peak=$rss
    if [ -z "$best_ours" ] || [ "$(echo "$o < $best_ours" | bc -l)" = 1 ]; then best_ours=$o; fi
    if [ -z "$best_peer" ] || [ "$(echo "$p < $best_peer" | bc -l)" = 1 ]; then best_peer=$p; fi
  done
  ratio=$(echo "$best_ours / $best_peer" | bc -l)
  echo "$kind: ours $best_ours s, convert $best_peer s, peak $peak KiB"
  bench_line "decode a $label plasma ${kind^^}" "$(decimals "$best_ours" 3) s" "$(decimals "$best_peer" 3) s (convert IN null:)" \
    "$(decimals "$ratio" 2)" "at most 1.0x convert" "$(at_most "$ratio" 1.0)"
  limit=$((pixels * 8 / 1024 + 65536))
  bench_line "peak memory decoding the $label ${kind^^}" "$((peak / 1024)) MiB" - - \
    "at most 8 B/pixel + 64 MiB ($((limit / 1024)) MiB)" "$(at_most "$peak" "$limit")"
done

wand=$("$driver" wand "$width" "$height" 3)
echo "$wand"
ms=$(echo "$wand" | awk '$1 == "ms" { print $2 }')
bench_line "magic wand over a uniform $label picture" "$(decimals "$ms" 1) ms" - - "at most 1000 ms" "$(at_most "$ms" 1000)"

scale=$("$driver" scale "$work/plasma.png" 1920 5)
echo "$scale"
ms=$(echo "$scale" | awk '$1 == "ms" { print $2 }')
bench_line "scale a $label picture to 1920 wide" "$(decimals "$ms" 1) ms" - - "at most 150 ms" "$(at_most "$ms" 150)"

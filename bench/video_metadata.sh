#!/usr/bin/env bash
# VideoMetadataReader::read of a 4 GiB MP4 whose movie box is at the end (a sparse file:
# a small ffmpeg clip's movie box behind a 64-bit media box), against
# `ffprobe -v error -show_entries format=duration` on the same file, best of 5 each.
# Goals: at most 65 reads and 4 MiB + 1 KiB read; at most 1.0x ffprobe.
set -euo pipefail
build_dir="${1:-build-bench}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.bash"
driver="$(cd "$build_dir" && pwd)/bench/engine_tools_driver"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i color=c=red:s=320x240:r=25:d=10 -c:v libx264 -preset ultrafast \
  -movflags +faststart "$work/clip.mp4"
python3 - "$work/clip.mp4" "$work/big.mp4" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
ftyp = struct.unpack('>I', data[:4])[0]
moov_size = struct.unpack('>I', data[ftyp:ftyp + 4])[0]
moov = data[ftyp:ftyp + moov_size]
assert moov[4:8] == b'moov'
total = 4 * 1024 ** 3
with open(sys.argv[2], 'wb') as out:
    out.write(data[:ftyp])
    out.write(struct.pack('>I4sQ', 1, b'mdat', total - ftyp - len(moov)))
    out.seek(total - len(moov))
    out.write(moov)
PY

now() { date +%s.%N; }
best_ours=; best_peer=
for round in 1 2 3 4 5; do
  out=$("$driver" video "$work/big.mp4")
  o=$(echo "$out" | awk '$1 == "seconds" { print $2 }')
  t0=$(now); ffprobe -v error -show_entries format=duration "$work/big.mp4" > /dev/null 2>&1; t1=$(now)
  p=$(echo "$t1 - $t0" | bc -l)
  if [ -z "$best_ours" ] || [ "$(echo "$o < $best_ours" | bc -l)" = 1 ]; then best_ours=$o; fi
  if [ -z "$best_peer" ] || [ "$(echo "$p < $best_peer" | bc -l)" = 1 ]; then best_peer=$p; fi
done
echo "$out"
reads=$(echo "$out" | awk '$1 == "reads" { print $2 }')
bytes=$(echo "$out" | awk '$1 == "bytes" { print $2 }')
bench_line "video metadata of a 4 GiB MP4, movie box last: reads" "$reads reads, $bytes B" - - \
  "at most 65 reads and 4 MiB + 1 KiB" "$([ "$reads" -le 65 ] && [ "$bytes" -le $((4 * 1024 * 1024 + 1024)) ] && echo yes || echo no)"
ratio=$(echo "$best_ours / $best_peer" | bc -l)
bench_line "video metadata of a 4 GiB MP4, movie box last: time" "$(decimals "$(echo "$best_ours * 1000" | bc -l)" 3) ms" \
  "$(decimals "$(echo "$best_peer * 1000" | bc -l)" 1) ms (ffprobe)" "$(decimals "$ratio" 3)" "at most 1.0x ffprobe" \
  "$(at_most "$ratio" 1.0)"

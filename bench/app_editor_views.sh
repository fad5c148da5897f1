#!/usr/bin/env bash
# The text editor control with formatted markdown and with syntax colours, offscreen at
# 1280 x 800, in one run:
#   a markdown file of SIZE_KIB (the harness's showcase fixture repeated) opened in
#   formatted mode, read to first painted screen (best of ROUNDS), against
#   `cmark --to html` of the same file (best of ROUNDS)
#                                   goal: under 100 ms and at most 2x cmark
#   typing in the middle of that file and moving the caret between lines, formatted
#                                   goal: median per keystroke and per move under 5 ms
#   400 KiB of the repository's C++ sources as one C file (cut at a line end, and under
#   the tokenizer's 100,000-token limit), highlighted with the shipped C definition on two cores
#   (taskset -c 0,1): from a keystroke to the repainted colours
#                                   goal: under 500 ms
#   typing in that file while passes run, wrap off and on
#                                   goal: median per keystroke under 6 ms
# SIZE_KIB defaults to 256; QB_BENCH_FULL=1 uses the full 1024 (1 MiB). No program does
# the highlighting or the typing beside us, so those rows have no peer.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="${1:-build-bench}"
driver="$(cd "$build_dir" && pwd)/bench/editor_views_driver"
syntax="$here/../src/app/syntax"
fixtures="$here/../tests/harness/fixtures"
size_kib="${SIZE_KIB:-$(bench_size 1024 256)}"
rounds="${ROUNDS:-5}"
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }
for tool in cmark bc taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-editor-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$fixtures/sample.png" "$work/"
md="$work/notes.md"
: >"$md"
while [ "$(stat -c %s "$md")" -lt $((size_kib << 10)) ]; do
  cat "$fixtures/showcase.md" >>"$md"
  echo >>"$md"
done
truncate -s $((size_kib << 10)) "$md"
find "$here/../src" -name '*.cpp' -o -name '*.h' | sort | xargs cat >"$work/all.c"
echo "load: $(uptime)"

now() { date +%s%N; }
best_peer=
for _ in $(seq "$rounds"); do
  t0=$(now)
  cmark --to html "$md" >/dev/null
  t1=$(now)
  ms=$(echo "($t1 - $t0) / 1000000" | bc -l)
  if [ -z "$best_peer" ] || [ "$(echo "$ms < $best_peer" | bc -l)" = 1 ]; then best_peer=$ms; fi
done
out="$("$driver" firstpaint "$md" "$rounds" "$syntax")"
ours=$(awk '$1 == "ms" { print $2 }' <<<"$out")
ratio=$(echo "$ours / $best_peer" | bc -l)
echo "formatted first paint of $size_kib KiB: ours $(decimals "$ours" 1) ms, cmark --to html $(decimals "$best_peer" 1) ms, ratio $(decimals "$ratio" 2)"
met=no
[ "$(at_most "$ours" 99.999)" = yes ] && [ "$(at_most "$ratio" 2.0)" = yes ] && met=yes
bench_line "markdown formatted first paint, $size_kib KiB" "$(decimals "$ours" 1) ms" \
  "$(decimals "$best_peer" 1) ms (cmark --to html)" "$(decimals "$ratio" 2)" "< 100 ms and at most 2x cmark" "$met"

out="$("$driver" typing "$md" 200 "$syntax")"
echo "$out"
for kind in typing caret; do
  ms=$(awk -v k="${kind}_ms" '$1 == k { print $2 }' <<<"$out")
  what="keystroke"
  [ "$kind" = caret ] && what="caret move between lines"
  bench_line "markdown formatted, $size_kib KiB: median per $what" "$(decimals "$ms" 2) ms" - - "< 5 ms" \
    "$(at_most "$ms" 4.999)"
done

out="$(taskset -c 0,1 "$driver" highlight "$syntax" "$work/all.c" 409600 "$rounds" 100)"
echo "$out"
kib=$(( $(awk '$1 == "bytes" { print $2 }' <<<"$out") >> 10 ))
tokens=$(awk '$1 == "tokens" { print $2 }' <<<"$out")
ms=$(awk '$1 == "latency_ms" { print $2 }' <<<"$out")
bench_line "C highlight, $kib KiB / $tokens tokens, 2 cores: keystroke to repainted colours (median)" \
  "$(decimals "$ms" 1) ms" - - "< 500 ms" "$(at_most "$ms" 499.999)"
for wrap in off on; do
  ms=$(awk -v k="typing_${wrap}_ms" '$1 == k { print $2 }' <<<"$out")
  bench_line "C highlight, $kib KiB, 2 cores: median per keystroke, wrap $wrap" "$(decimals "$ms" 2) ms" - - \
    "< 6 ms" "$(at_most "$ms" 5.999)"
done

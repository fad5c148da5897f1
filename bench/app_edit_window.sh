#!/usr/bin/env bash
# The F4 editor in the program's main window (1280 x 800, offscreen), in one run:
#   typing in a highlighted C file of about 400 KiB (the repository's C++ sources cut at
#   a line end under the tokenizer's 100,000-token limit), 20 ms apart while passes run,
#   wrap off and on: median per keystroke (key event and repaint)
#                                   goal: under 6 ms; beside it the same keys in the bare
#                                   text editor control with the highlighter, no window
#   Ctrl+S after inserting one byte into a large file (an atomic rewrite through the
#   document session, flushed): time from the key to "Saved file: NAME" on the status
#   line, against `dd if=F of=G bs=4M conv=fsync` on the same volume, then `rm G` and
#   `sync` of its folder (both sides end with one file's blocks freed), the two taking turns,
#   medians of RUNS              goal: at most 1.3 x dd
#   Ctrl+S after overwriting 3 bytes of that file (the journaled in-place patch): time to
#   the status line, median      goal: under 150 ms
# SIZE_MIB is the large file's size: 256 by default, 2048 (2 GiB) with QB_BENCH_FULL=1;
# RUNS (default 11) runs of each side. Files go below QB_BENCH_TMP (default /tmp). A synced
# rewrite of 256 MiB took 490 to 940 ms on one machine, and dd 570 to 900 ms, as the disk
# gave it: a median of three was one round's luck.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="${1:-build-bench}"
driver="$(cd "$build_dir" && pwd)/bench/edit_window_driver"
syntax="$here/../src/app/syntax"
size_mib="${SIZE_MIB:-$(bench_size 2048 256)}"
runs="${RUNS:-11}"
keys="${KEYS:-200}"
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }
for tool in dd fallocate bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-edit-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/typing" "$work/save" "$work/tmp"
export TMPDIR="$work/tmp"
echo "load: $(uptime)"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ns() { date +%s%N; }

# --- typing -------------------------------------------------------------------------------
find "$here/../src" -name '*.cpp' -o -name '*.h' | sort | xargs cat >"$work/all.c"
out="$("$driver" typing "$work/typing" "$syntax" "$work/all.c" 409600 "$keys")"
echo "$out"
kib=$(( $(awk '$1 == "bytes" { print $2 }' <<<"$out") >> 10 ))
tokens=$(awk '$1 == "tokens" { print $2 }' <<<"$out")
for wrap in off on; do
  ours=$(awk -v k="window_${wrap}_ms" '$1 == k { print $2 }' <<<"$out")
  bare=$(awk -v k="control_${wrap}_ms" '$1 == k { print $2 }' <<<"$out")
  ratio=$(echo "$ours / $bare" | bc -l)
  echo "typing, wrap $wrap: edit window $(decimals "$ours" 2) ms, bare control $(decimals "$bare" 2) ms, ratio $(decimals "$ratio" 2)"
  bench_line "edit window, C $kib KiB / $tokens tokens highlighted: median per keystroke, wrap $wrap" \
    "$(decimals "$ours" 2) ms" "$(decimals "$bare" 2) ms (bare editor control)" "$(decimals "$ratio" 2)" \
    "< 6 ms" "$(at_most "$ours" 5.999)"
done

# --- saving ---------------------------------------------------------------------------------
big="$work/save/big.bin"
fallocate -l "${size_mib}M" "$big" 2>/dev/null || head -c "${size_mib}M" /dev/zero >"$big"
# Read once, so neither side pays for the first read from the disk.
cat "$big" >/dev/null
ours_runs=()
dd_runs=()
for _ in $(seq "$runs"); do
  out="$("$driver" save "$work/save" big.bin insert 1)"
  ours_runs+=("$(awk '$1 == "SAVE" { print $2 }' <<<"$out")")
  # Ours replaces the file and syncs its folder, which frees the old file's blocks within
  # its time (on a volume mounted with discard, the commit also discards them); dd's copy
  # is removed and its folder synced within dd's time, so that neither side leaves freed
  # blocks for the other's round.
  t0=$(now_ns)
  dd if="$big" of="$work/save/copy.bin" bs=4M conv=fsync status=none
  rm -f "$work/save/copy.bin"
  sync "$work/save"
  t1=$(now_ns)
  dd_runs+=("$(echo "($t1 - $t0) / 1000000" | bc -l)")
done
ours=$(printf '%s\n' "${ours_runs[@]}" | median)
peer=$(printf '%s\n' "${dd_runs[@]}" | median)
ratio=$(echo "$ours / $peer" | bc -l)
echo "Ctrl+S after one inserted byte, $size_mib MiB: ours $(printf '%.0f ' "${ours_runs[@]}")ms," \
  "dd conv=fsync $(printf '%.0f ' "${dd_runs[@]}")ms"
echo "   medians: ours $(decimals "$ours" 0) ms, dd $(decimals "$peer" 0) ms, ratio $(decimals "$ratio" 2)"
bench_line "edit window Ctrl+S, 1 byte inserted in $size_mib MiB (rewrite, fsync): to the status line" \
  "$(decimals "$ours" 0) ms" "$(decimals "$peer" 0) ms (dd bs=4M conv=fsync)" "$(decimals "$ratio" 2)" \
  "<= 1.3x dd" "$(at_most "$ratio" 1.3)"

out="$("$driver" save "$work/save" big.bin overwrite "$runs")"
patch=$(awk '$1 == "SAVE" { print $2 }' <<<"$out" | median)
echo "Ctrl+S after 3 overwritten bytes, $size_mib MiB: $(awk '$1 == "SAVE" { printf "%s ", $2 }' <<<"$out")ms, median $(decimals "$patch" 1) ms"
bench_line "edit window Ctrl+S, 3 bytes overwritten in $size_mib MiB (journaled patch): to the status line" \
  "$(decimals "$patch" 1) ms" - - "< 150 ms" "$(at_most "$patch" 149.999)"

#!/usr/bin/env bash
# Burning a tree onto the fake drive (an image file) through XorrisoDiscBurner, against
# the same xorriso burn command run alone, in the same run:
#   ours: inspection, measurement and burn, verification off
#   peer: xorriso with the burn arguments XorrisoDiscBurner builds
#   goal: at most 1.1 x the peer
# The two alternate, RUNS rounds each (default 7), on a warm page cache; the best time of
# each is kept. Default tree 256 MiB; QB_BENCH_FULL=1 gives the goal's 1 GiB.
# xorriso syncs an image file every few MiB as it writes, so a round takes what the disk
# gives it then: on one machine rounds of either side took 0.8 s or 1.8 s, as it fell,
# and in one run only one round of fourteen was fast. While one side's best is still
# half again the other's, one side has not had its fast round yet: more rounds follow
# then, up to MAX_RUNS (default 21) each.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/disc_tools_driver"
runs="${RUNS:-7}"
max_runs="${MAX_RUNS:-21}"
mebibytes="${MEBIBYTES:-$(bench_size 1024 256)}"
command -v xorriso >/dev/null || { echo "xorriso is missing (scripts/install-deps installs it)"; exit 1; }

work="$(mktemp -d /tmp/qb-bench-burn-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/T/a" "$work/T/b"
# Four files a quarter each, plus a few hundred small ones.
for i in 1 2 3 4; do
  head -c $((mebibytes * 1024 * 1024 / 4)) /dev/urandom >"$work/T/$([ $i -le 2 ] && echo a || echo b)/part$i.bin"
done
for i in $(seq 300); do printf 'note %d\n' "$i" >"$work/T/a/note$i.txt"; done

image="$work/disc.iso"
mapfile -d '' arguments < <("$exe" burn-args "$image" "$work/T")

now() { date +%s.%N; }
ours_best=""; peer_best=""; rounds_seen=""
apart() { # whether one best is still over 1.5 times the other
  [ "$(echo "$ours_best > 1.5 * $peer_best || $peer_best > 1.5 * $ours_best" | bc -l)" = 1 ]
}
round=0
while [ "$round" -lt "$runs" ] || { [ "$round" -lt "$max_runs" ] && apart; }; do
  round=$((round + 1))
  rm -f "$image"; sync
  t0=$(now); "$exe" burn "$image" "$work/T"; t1=$(now)
  d=$(echo "$t1 - $t0" | bc -l)
  rounds_seen+=" ours $(decimals "$d" 3)"
  if [ -z "$ours_best" ] || [ "$(echo "$d < $ours_best" | bc -l)" = 1 ]; then ours_best=$d; fi
  rm -f "$image"; sync
  t0=$(now); xorriso "${arguments[@]}" >/dev/null 2>&1; t1=$(now)
  d=$(echo "$t1 - $t0" | bc -l)
  rounds_seen+=" / xorriso $(decimals "$d" 3);"
  if [ -z "$peer_best" ] || [ "$(echo "$d < $peer_best" | bc -l)" = 1 ]; then peer_best=$d; fi
done
echo "$round rounds (s):$rounds_seen"
[ -s "$image" ] || { echo "the peer burn left no image" >&2; exit 1; }
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf "burn of %s MiB onto an image file: ours %8.3f s   xorriso alone %8.3f s   ratio %.2f (goal <= 1.1)\n" \
  "$mebibytes" "$ours_best" "$peer_best" "$ratio"
bench_line "disc burn of $mebibytes MiB onto an image file" "$(decimals "$ours_best" 3) s" \
  "$(decimals "$peer_best" 3) s xorriso" "$(decimals "$ratio" 2)" "<= 1.1 x xorriso" "$(at_most "$ratio" 1.1)"

#!/usr/bin/env bash
# A folder of ENTRIES entries (default 1,000,000 with QB_BENCH_FULL=1, else 100,000; the
# names and sizes of bench/app_big_folder.sh) in the left panel of a running window
# (offscreen, 1280 x 800), with `ls -lU FOLDER | sort` of the same folder beside every
# figure, as what listing and ordering every entry's facts costs (median of RUNS,
# default 3). FOLDER=<path> uses a folder made before instead of making one.
#   start: from creating the window to the rows with their sizes and dates painted, and
#       the longest the window did not answer until every entry had its details
#       (a 5 ms timer on the UI thread; its longest gap).       goal: no stall over 100 ms
#   Ctrl+R, REFRESHES times (default 3) with the cursor a few pages down and three
#       entries marked: from the key to the refreshed rows painted with their sizes and
#       dates (median), the longest stall, and whether cursor and marks stayed.
#                                            goal: at most 2 s, no stall over 100 ms
#   memory 2 s after the last refresh settled against 2 s after the first listing
#       settled (resident set).                                  goal: at most 1.2 x
#   one letter typed as a name filter: from the key to the rows it leaves painted.
#                                                                goal: under 300 ms
# Then the same again on two cores (taskset -c 0,1), unless TWO_CORES=0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
build_dir="$(cd "${1:-build-bench}" && pwd)"
driver="$build_dir/bench/big_folder_refresh_driver"
runs="${RUNS:-3}"
refreshes="${REFRESHES:-3}"
entries="${ENTRIES:-$(bench_size 1000000 100000)}"
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }
command -v taskset >/dev/null || { echo "no taskset"; exit 1; }

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-big-refresh-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty"
if [ -n "${FOLDER:-}" ]; then
  folder="$(cd "$FOLDER" && pwd)"
  entries=$(find "$folder" -mindepth 1 -maxdepth 1 -printf x | wc -c)
else
  folder="$work/big"
  python3 - "$folder" "$entries" <<'PY'
import os, random, sys
path, count = sys.argv[1], int(sys.argv[2])
os.makedirs(path)
rng = random.Random(84)
words = ["report", "invoice", "notes", "scan", "budget", "draft", "photo", "track", "backup", "meeting",
         "holiday", "letter", "summary", "chapter", "recording"]
tags = ["final", "v2", "old", "copy", "2023", "draft", "Smith", "March"]
kinds = [".pdf", ".txt", ".docx", ".xlsx", ".mp3", ".log", ".csv", ".md", ".jpg", ""]
for i in range(count):
    if i % 50 == 0:
        os.mkdir(os.path.join(path, "folder %d" % i))
        continue
    if i % 3 == 0:
        name = "%s_%04d%02d%02d_%06d%s" % (rng.choice(("IMG", "DSC")), 2015 + i % 10, 1 + i % 12, 1 + i % 28, i,
                                          rng.choice((".jpg", ".png")))
    else:
        name = "%s %s-%d%s" % (rng.choice(words), rng.choice(tags), i, rng.choice(kinds))
    with open(os.path.join(path, name), "wb") as out:
        out.write(b"x" * rng.randrange(0, 4096))
PY
fi

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() { printf '%s\n' "$@" | sort -g | tail -n1; }
# `ls -lU | sort` of the folder: prints "<ms> <max resident kB of sort>".
peer_once() { # cpu list
  local start end
  start=$(date +%s%N)
  taskset -c "$1" /usr/bin/time -f '%M' -o "$work/peer-rss" sh -c 'ls -lU "$1" | sort >/dev/null' sh "$folder"
  end=$(date +%s%N)
  echo "$(echo "($end - $start) / 1000000" | bc -l) $(cat "$work/peer-rss")"
}

# One table: the driver and the peer alternately, RUNS times each, on the cpus given.
table() { # label, cpu list
  local label="$1" cpus="$2" out run peer
  local refresh=() refresh_stall=() start=() start_stall=() filter=() ratio=() kept=yes peers=() peer_rss=()
  for run in $(seq "$runs"); do
    if ! out=$(taskset -c "$cpus" "$driver" "$folder" "$work/empty" "$refreshes" 2>"$work/driver.err"); then
      cat "$work/driver.err" >&2
      bench_line "big folder$label: Ctrl+R to refreshed rows, $entries entries" failed - - "<= 2000 ms" no
      return 1
    fi
    refresh+=("$(echo "$out" | awk '/^REFRESH_DETAILS/ { print $2 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')")
    refresh_stall+=("$(echo "$out" | awk '/^REFRESH_STALL/ { print $2 }' | sort -g | tail -n1)")
    start+=("$(echo "$out" | awk '/^START_DETAILS/ { print $2 }')")
    start_stall+=("$(echo "$out" | awk '/^START_STALL/ { print $2 }')")
    filter+=("$(echo "$out" | awk '/^FILTER_ROWS/ { print $2 }')")
    first=$(echo "$out" | awk '/^RSS_FIRST/ { print $2 }')
    last=$(echo "$out" | awk '/^RSS / { v = $2 } END { print v }')
    ratio+=("$(echo "$last / $first" | bc -l)")
    echo "$out" | grep -q '^KEPT no' && kept=no
    peer=$(peer_once "$cpus")
    peers+=("${peer% *}")
    peer_rss+=("${peer#* }")
    printf '  run %s: refresh %.0f ms (stall %.0f ms), start %.0f ms (stall %.0f ms), filter %.0f ms, memory %s kB -> %s kB (%.2f x, peak %s kB); ls -lU | sort %.0f ms, %s kB\n' \
      "$run" "${refresh[-1]}" "${refresh_stall[-1]}" "${start[-1]}" "${start_stall[-1]}" "${filter[-1]}" "$first" \
      "$last" "${ratio[-1]}" "$(echo "$out" | awk '/^PEAK/ { print $2 }')" "${peer% *}" "${peer#* }"
  done
  local peer_ms refresh_ms refresh_worst start_ms start_worst filter_ms memory
  peer_ms=$(median "${peers[@]}")
  refresh_ms=$(median "${refresh[@]}")
  refresh_worst=$(maximum "${refresh_stall[@]}")
  start_ms=$(median "${start[@]}")
  start_worst=$(maximum "${start_stall[@]}")
  filter_ms=$(median "${filter[@]}")
  memory=$(maximum "${ratio[@]}")
  printf '%s entries%s (medians of %s, %s refreshes a run, load average %s):\n' "$entries" "$label" "$runs" \
    "$refreshes" "$(cut -d' ' -f1 /proc/loadavg)"
  printf '  Ctrl+R to refreshed rows %.1f ms, longest stall %.1f ms, cursor and marks kept: %s   ls -lU | sort %.1f ms   ratio %.2f\n' \
    "$refresh_ms" "$refresh_worst" "$kept" "$peer_ms" "$(echo "$refresh_ms / $peer_ms" | bc -l)"
  printf '  start to rows with details %.1f ms, longest stall to settled %.1f ms\n' "$start_ms" "$start_worst"
  printf '  memory after %s refreshes / after the first listing: %.2f x (worst run)\n' "$refreshes" "$memory"
  printf '  first filter letter to its rows %.1f ms\n' "$filter_ms"
  bench_line "big folder$label: Ctrl+R to refreshed rows, $entries entries" "$(decimals "$refresh_ms" 1) ms" \
    "$(decimals "$peer_ms" 1) ms ls -lU piped to sort" "$(decimals "$(echo "$refresh_ms / $peer_ms" | bc -l)" 2)" \
    "<= 2000 ms, cursor and marks kept" "$([ "$kept" = yes ] && at_most "$refresh_ms" 2000 || echo no)"
  bench_line "big folder$label: longest UI stall in Ctrl+R, $entries entries" "$(decimals "$refresh_worst" 1) ms" \
    "$(decimals "$peer_ms" 1) ms ls -lU piped to sort" "$(decimals "$(echo "$refresh_worst / $peer_ms" | bc -l)" 3)" \
    "<= 100 ms" "$(at_most "$refresh_worst" 100)"
  bench_line "big folder$label: longest UI stall from start to settled, $entries entries" \
    "$(decimals "$start_worst" 1) ms" "$(decimals "$peer_ms" 1) ms ls -lU piped to sort" \
    "$(decimals "$(echo "$start_worst / $peer_ms" | bc -l)" 3)" "<= 100 ms" "$(at_most "$start_worst" 100)"
  bench_line "big folder$label: memory after $refreshes refreshes / first listing, $entries entries" \
    "$(decimals "$memory" 2) x" "$(median "${peer_rss[@]}") kB max resident of sort after ls -lU" - "<= 1.2 x" \
    "$(at_most "$memory" 1.2)"
  bench_line "big folder$label: first filter letter to its rows, $entries entries" "$(decimals "$filter_ms" 1) ms" \
    "$(decimals "$peer_ms" 1) ms ls -lU piped to sort" "$(decimals "$(echo "$filter_ms / $peer_ms" | bc -l)" 3)" \
    "< 300 ms" "$(at_most "$filter_ms" 299.999)"
}

echo "load: $(uptime)"
echo "folder: $entries entries; $runs runs; $refreshes refreshes a run"
all_cpus="0-$(($(nproc) - 1))"
table "" "$all_cpus"
if [ "${TWO_CORES:-1}" = 1 ]; then
  table ", 2 cores" "0,1"
fi

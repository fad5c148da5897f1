#!/usr/bin/env bash
# A folder of ENTRIES entries (default 100,000: small files with the names cameras,
# office programs and downloads give, and a folder in every fifty), as a user meets it:
#   exec to the settled window with that folder in the right panel, against doublecmd-qt
#       (a two-panel file manager of Debian's) opening the same folder in its right panel;
#       each under its own Xvfb display with a fresh configuration, run alternately, RUNS
#       runs each (default 5), medians. "Settled" is the last change of the screen's
#       pixels before they stay the same for QUIET seconds (default 6): a screen that only
#       holds still for 1.5 s may still be loading (doublecmd-qt shows "Loading file
#       list..." for longer than that before its rows come). The time to the first 1.5 s
#       without a change is printed beside it.          goal: at most 0.75 x doublecmd-qt
#   Enter on that folder in a running window (offscreen, 1280 x 800): from the key to the
#       first paint of the list with the folder's rows, and to the paint with the sizes
#       and dates of the rows on screen (median of RUNS); `ls -lU` of the folder beside
#       it, as what listing every entry's facts costs.     goal: rows under 300 ms
#   The start again with both programs on two cores (taskset -c 0,1), unless TWO_CORES=0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
build_dir="$(cd "${1:-build-bench}" && pwd)"
program="$build_dir/src/app/quillbarrow"
driver="$build_dir/bench/big_folder_driver"
peer="$(command -v doublecmd || true)"
runs="${RUNS:-5}"
entries="${ENTRIES:-100000}"
quiet="${QUIET:-6}"
settled_screen="$here/tools/settled_screen.py"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }
[ -n "$peer" ] || { echo "no doublecmd-qt (scripts/install-deps installs it for the benchmarks)"; exit 1; }
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "no python3-xlib"; exit 1; }

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-big-folder-XXXXXX")"
xvfb_pids=()
cleanup() {
  local pid
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# One Xvfb display, its name left in started_display. Not in a subshell: the clean-up
# must know the server's pid.
start_display() {
  local log="$work/xvfb-$1.log" file="$work/display-$1"
  exec 3>"$file"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$log" 2>&1 &
  xvfb_pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$file" ] && break; sleep 0.1; done
  [ -s "$file" ] || { echo "Xvfb did not start: $(cat "$log")" >&2; return 1; }
  started_display=":$(head -n1 "$file")"
}
start_display ours
ours_display="$started_display"
start_display peer
peer_display="$started_display"
for display in "$ours_display" "$peer_display"; do
  for _ in $(seq 50); do DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
done

folder="$work/parent/big"
mkdir -p "$work/home" "$work/parent"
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

# One start under a display: prints "<settled ms> <first quiet ms>", or fails.
settle() { # display, shot file, command...
  local display="$1" shot="$2" out
  shift 2
  out=$(DISPLAY="$display" QT_QPA_PLATFORM=xcb /usr/bin/python3 "$settled_screen" --settle "$quiet" \
    --shot "$shot" -- "$@") || return 1
  echo "$out" | awk '/^SETTLED/ { print $2, $4 }'
}
# The cpus the programs may use: every one, or two for the table of two cores.
cpus="0-$(($(nproc) - 1))"
start_ours() {
  rm -rf "$work/config"
  mkdir -p "$work/config"
  printf '[panels]\nleft_path = "%s"\nright_path = "%s"\n' "$work/home" "$folder" >"$work/config/settings.toml"
  HOME="$work/home" QUILLBARROW_CONFIG_DIR="$work/config" settle "$ours_display" "$work/ours.ppm" \
    taskset -c "$cpus" "$program"
}
start_peer() {
  rm -rf "$work/peer-config" "$work/peer-home"
  mkdir -p "$work/peer-config" "$work/peer-home"
  HOME="$work/peer-home" settle "$peer_display" "$work/peer.ppm" taskset -c "$cpus" "$peer" --no-splash \
    --config-dir="$work/peer-config" -L "$work/home" -R "$folder"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "load: $(uptime)"
echo "folder: $entries entries; $runs runs of each; settled = no change for $quiet s"
ours=() ours_first=() theirs=() theirs_first=()
for run in $(seq "$runs"); do
  if ! figures=$(start_ours); then
    bench_line "big folder: exec to settled window, $entries entries in a panel" failed - - "<= 0.75x doublecmd-qt" no
    exit 1
  fi
  ours+=("${figures% *}")
  ours_first+=("${figures#* }")
  figures=$(start_peer) || { echo "doublecmd-qt did not settle"; exit 1; }
  theirs+=("${figures% *}")
  theirs_first+=("${figures#* }")
  echo "  run $run: ours ${ours[-1]} ms (first 1.5 s still at ${ours_first[-1]} ms), doublecmd-qt ${theirs[-1]} ms (${theirs_first[-1]} ms)"
done
if [ -n "${QB_BIG_FOLDER_SHOT:-}" ]; then
  cp "$work/ours.ppm" "$QB_BIG_FOLDER_SHOT"
fi

# Enter in a running window, with ls -lU of the folder between the runs.
rows=() details=() listings=()
driver_out=$(QT_QPA_PLATFORM=offscreen "$driver" "$work/parent" big "$runs") || {
  echo "$driver_out"
  bench_line "big folder: Enter to painted rows, $entries entries" failed - - "< 300 ms" no
  exit 1
}
mapfile -t rows < <(echo "$driver_out" | awk '/^ROWS/ { print $2 }')
mapfile -t details < <(echo "$driver_out" | awk '/^DETAILS/ { print $2 }')
for run in $(seq "$runs"); do
  start=$(date +%s%N)
  ls -lU "$folder" >/dev/null
  listings+=("$(echo "($(date +%s%N) - $start) / 1000000" | bc -l)")
done

ours_median=$(median "${ours[@]}")
peer_median=$(median "${theirs[@]}")
ratio=$(echo "$ours_median / $peer_median" | bc -l)
first_ratio=$(echo "$(median "${ours_first[@]}") / $(median "${theirs_first[@]}")" | bc -l)
rows_median=$(median "${rows[@]}")
details_median=$(median "${details[@]}")
ls_median=$(median "${listings[@]}")
printf 'exec to settled window, %s entries in the right panel (medians of %s, load average %s):\n' \
  "$entries" "$runs" "$(cut -d' ' -f1 /proc/loadavg)"
printf '  ours %.1f ms   doublecmd-qt %.1f ms   ratio %.2f   (goal <= 0.75)\n' "$ours_median" "$peer_median" "$ratio"
printf '  first 1.5 s without a change: ours %.1f ms   doublecmd-qt %.1f ms   ratio %.2f\n' \
  "$(median "${ours_first[@]}")" "$(median "${theirs_first[@]}")" "$first_ratio"
printf 'Enter on the folder: rows painted %.1f ms, with sizes and dates %.1f ms   ls -lU %.1f ms   (goal < 300 ms)\n' \
  "$rows_median" "$details_median" "$ls_median"
bench_line "big folder: exec to settled window, $entries entries in a panel" "$(decimals "$ours_median" 1) ms" \
  "$(decimals "$peer_median" 1) ms doublecmd-qt" "$(decimals "$ratio" 2)" "<= 0.75x doublecmd-qt" \
  "$(at_most "$ratio" 0.75)"
bench_line "big folder: Enter to painted rows, $entries entries" "$(decimals "$rows_median" 1) ms" \
  "$(decimals "$ls_median" 1) ms ls -lU" "$(decimals "$(echo "$rows_median / $ls_median" | bc -l)" 2)" "< 300 ms" \
  "$(at_most "$rows_median" 299.999)"

if [ "${TWO_CORES:-1}" = 1 ]; then
  cpus="0,1"
  ours=() theirs=()
  for run in $(seq "$runs"); do
    if ! figures=$(start_ours); then
      bench_line "big folder, 2 cores: exec to settled window, $entries entries in a panel" failed - - \
        "<= 0.75x doublecmd-qt" no
      exit 1
    fi
    ours+=("${figures% *}")
    figures=$(start_peer) || { echo "doublecmd-qt did not settle on two cores"; exit 1; }
    theirs+=("${figures% *}")
    echo "  run $run on 2 cores: ours ${ours[-1]} ms, doublecmd-qt ${theirs[-1]} ms"
  done
  ours_median=$(median "${ours[@]}")
  peer_median=$(median "${theirs[@]}")
  ratio=$(echo "$ours_median / $peer_median" | bc -l)
  printf 'exec to settled window on 2 cores: ours %.1f ms   doublecmd-qt %.1f ms   ratio %.2f   (goal <= 0.75)\n' \
    "$ours_median" "$peer_median" "$ratio"
  bench_line "big folder, 2 cores: exec to settled window, $entries entries in a panel" \
    "$(decimals "$ours_median" 1) ms" "$(decimals "$peer_median" 1) ms doublecmd-qt" "$(decimals "$ratio" 2)" \
    "<= 0.75x doublecmd-qt" "$(at_most "$ratio" 0.75)"
fi

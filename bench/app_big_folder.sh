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
#       without a change is printed beside it.
#       The settled window is read over the accessibility bus (AT-SPI, never OCR) before
#       the program is ended, outside the figures. Ours must show both panels' summaries,
#       the big folder's with its size and its counts of files and folders, and its first
#       row "folder 0" with that row's date. doublecmd-qt draws its grids, paths and
#       summary lines itself and gives them no text, so it must show what it does give:
#       its panels' tabs "home" and "big", and a right grid whose scroll range is at
#       least ENTRIES pixels (an empty grid has none). A start whose window does not
#       fails the row. The bus slows the starts beyond the run-to-run noise (RUNS=5,
#       TWO_CORES=1, twice each way; medians in ms with / without it: ours 586, 587 /
#       477, 473; doublecmd-qt 7658, 7343 / 6614, 5433, its first 1.5 s still 1191,
#       1133 / 975, 960; on two cores doublecmd-qt 7040, 6574 / 5661, 5310), so the
#       timed starts run without it, and one more start of each program (one more on
#       two cores too) runs with it and is checked, its time not counted. A11Y_TIMED=1
#       runs and checks every timed start with the bus instead.
#                                                      goal: at most 0.75 x doublecmd-qt
#   Enter on that folder in a running window (offscreen, 1280 x 800): from the key to the
#       first paint of the list with the folder's rows, and to the paint with the sizes
#       and dates of the rows on screen (median of RUNS); `ls -lU` of the folder beside
#       it, as what listing every entry's facts costs.     goal: rows under 300 ms
#   The start again with both programs on two cores (taskset -c 0,1), unless TWO_CORES=0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
# start_session_bus, start_a11y and a11y_reader, as the window checks use them
. "$here/../scripts/window-check.bash"
build_dir="$(cd "${1:-build-bench}" && pwd)"
program="$build_dir/src/app/quillbarrow"
driver="$build_dir/bench/big_folder_driver"
peer="$(command -v doublecmd || true)"
runs="${RUNS:-5}"
entries="${ENTRIES:-100000}"
quiet="${QUIET:-6}"
timed_checked=no
[ "${A11Y_TIMED:-0}" = 0 ] || timed_checked=yes
settled_screen="$here/tools/settled_screen.py"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
[ -x "$driver" ] || { echo "no driver at $driver"; exit 1; }
[ -n "$peer" ] || { echo "no doublecmd-qt (scripts/install-deps installs it for the benchmarks)"; exit 1; }
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "no python3-xlib"; exit 1; }
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "no python3-gi with gir1.2-atspi-2.0 (scripts/install-deps installs them)"; exit 1; }
for tool in dbus-daemon dbus-send xdotool setpriv /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "no $tool (scripts/install-deps installs it)"; exit 1; }
done
# The checks compare the English texts.
export LC_ALL=C.UTF-8
unset LANGUAGE

work="$(mktemp -d "${QB_BENCH_TMP:-/tmp}/qb-bench-big-folder-XXXXXX")"
# The X servers and the buses run in process groups of their own and get a signal when
# this script dies; here their whole groups are ended (the launcher's holds the
# accessibility bus and its registry). Each program ends with its settled_screen.py.
groups=()
a11y_bus_pid=""
a11y_launcher_pid=""
cleanup() {
  local pid
  for pid in "${groups[@]}" $a11y_launcher_pid $a11y_bus_pid; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# One Xvfb display, its name left in started_display. Not in a subshell: the clean-up
# must know the server's pid.
start_display() {
  local log="$work/xvfb-$1.log" file="$work/display-$1"
  exec 3>"$file"
  setsid setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$log" 2>&1 &
  groups+=($!)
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

# The accessibility bus of a session bus of the run's own, its registry started before
# the first start. A checked start gets a11y_env; the others find no bus, as the starts
# did before the checks. Qt 6 asks the session bus for the accessibility bus. Qt 5.15
# asks too, but it registers its application before the answer comes, on no bus, and
# then never shows on it; it is found only by the display's AT_SPI_BUS property (which
# the launcher, started without a display, does not set): settle puts it on the display
# for the checked starts alone, and the server forgets it when the start ends.
export XDG_RUNTIME_DIR="$work/runtime"
start_session_bus "$work/bus" || { echo "the session bus did not start"; exit 1; }
start_a11y || { echo "at-spi-bus-launcher did not start"; exit 1; }
a11y_address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress)
a11y_address="${a11y_address#"${a11y_address%%[! ]*}"}"
dbus-send --bus="$a11y_address" --print-reply --dest=org.a11y.atspi.Registry /org/a11y/atspi/accessible/root \
  org.freedesktop.DBus.Peer.Ping >/dev/null || { echo "the accessibility registry did not start"; exit 1; }
a11y_env=(DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR QT_LINUX_ACCESSIBILITY_ALWAYS_ON

folder="$work/parent/big"
mkdir -p "$work/home" "$work/parent"
# Prints the bytes of all the files it made.
file_bytes=$(python3 - "$folder" "$entries" <<'PY'
import os, random, sys
path, count = sys.argv[1], int(sys.argv[2])
os.makedirs(path)
rng = random.Random(84)
words = ["report", "invoice", "notes", "scan", "budget", "draft", "photo", "track", "backup", "meeting",
         "holiday", "letter", "summary", "chapter", "recording"]
tags = ["final", "v2", "old", "copy", "2023", "draft", "Smith", "March"]
kinds = [".pdf", ".txt", ".docx", ".xlsx", ".mp3", ".log", ".csv", ".md", ".jpg", ""]
total = 0
for i in range(count):
    if i % 50 == 0:
        os.mkdir(os.path.join(path, "folder %d" % i))
        continue
    if i % 3 == 0:
        name = "%s_%04d%02d%02d_%06d%s" % (rng.choice(("IMG", "DSC")), 2015 + i % 10, 1 + i % 12, 1 + i % 28, i,
                                          rng.choice((".jpg", ".png")))
    else:
        name = "%s %s-%d%s" % (rng.choice(words), rng.choice(tags), i, rng.choice(kinds))
    size = rng.randrange(0, 4096)
    total += size
    with open(os.path.join(path, name), "wb") as out:
        out.write(b"x" * size)
print(total)
PY
)

# --- the last frames, read over AT-SPI ---------------------------------------------------
# What they must show: one entry in every fifty is a folder; the folder's total as our
# summary shows it (MB, then GB and TB from 1024 on); its first row, the folders first
# and "folder 0" before any other name, with its date as our panel shows it.
frame_folders=$(((entries + 49) / 50))
frame_files=$((entries - frame_folders))
frame_size=$(awk -v bytes="$file_bytes" 'BEGIN {
  split("KB MB GB TB", unit, " "); value = bytes / 1024 / 1024; step = 2
  while (step < 4 && value >= 1024) { value /= 1024; step++ }
  printf "%.2f %s", value, unit[step] }')
frame_date=$(date -d "@$(stat -c %Y "$folder/folder 0")" '+%Y-%m-%d %H:%M')
frame_notes="$work/frame-notes"
export frame_folders frame_files frame_size frame_date frame_notes entries a11y_reader

# The window of the program in SETTLED_PID whose title matches the pattern.
shown_window() { # title pattern
  local window
  for window in $(xdotool search --onlyvisible --pid "$SETTLED_PID" 2>/dev/null); do
    # shellcheck disable=SC2053
    [[ "$(xdotool getwindowname "$window" 2>/dev/null)" == $1 ]] && { echo "$window"; return 0; }
  done
  echo "  no window titled $1 shows" >&2
  return 1
}

# Our settled window: each panel's list names its rows, the ".." row first with the
# panel's summary ("<size> · <n> files, <n> folders"), the others with their size or
# <DIR>, date and permissions. Says on stderr what it lacks, and fails.
frame_of_ours() {
  local window dump left right lacks=()
  window=$(shown_window 'QuillBarrow*') || return 1
  dump=$("$a11y_reader" dump "$window") || { echo "  our window is not on the accessibility bus" >&2; return 1; }
  # "name TAB the other columns" of each row of the panel's list
  rows_of() { awk -F'\t' -v panel="$1" '$1 == "list" { list = $3 } $1 == "list item" && list == panel { print $3 "\t" $5 }' <<<"$dump"; }
  left=$(rows_of "Left panel")
  right=$(rows_of "Right panel")
  [ "$(sed -n 1p <<<"$left")" = "..	0.00 MB · 0 files, 0 folders" ] || lacks+=("the empty left panel's summary,")
  [ "$(sed -n 1p <<<"$right")" = "..	$frame_size · $frame_files files, $frame_folders folders" ] ||
    lacks+=("the big folder's summary ($frame_size · $frame_files files, $frame_folders folders),")
  [[ "$(sed -n 2p <<<"$right")" == "folder 0	<DIR>, $frame_date,"* ]] ||
    lacks+=("its first row (folder 0, <DIR>, $frame_date),")
  [ "${#lacks[@]}" -eq 0 ] && return 0
  echo "  our last frame lacks ${lacks[*]} reading: left $(head -n 2 <<<"$left" | tr '\t\n' '  ')| right $(head -n 2 <<<"$right" | tr '\t\n' '  ')" >&2
  return 1
}

# doublecmd-qt's settled window: Lazarus draws its file grids, their headers, the paths
# and the summary lines itself, with no name or text on the bus; the panels' tabs are
# named by their folders, and the grids' scroll bars tell their ranges (in pixels).
# Should it ever give its summaries ("files: 0 of N, folders: 0 of N"), both panels'
# counts are required. Says on stderr what it lacks, and fails.
frame_of_peer() {
  local window dump middle tabs range note lacks=()
  window=$(shown_window 'Double Commander*') || return 1
  dump=$("$a11y_reader" dump "$window") || { echo "  doublecmd-qt's window is not on the accessibility bus" >&2; return 1; }
  # The panels' border: the middle of the window.
  middle=$(xdotool getwindowgeometry --shell "$window" |
    awk -F= '$1 == "X" { x = $2 } $1 == "WIDTH" { width = $2 } END { print x + int(width / 2) }')
  tabs=$(awk -F'\t' -v middle="$middle" '
    $1 == "page tab" { split($2, r, " "); printf "%s:%s ", (r[1] < middle ? "left" : "right"), $3 }' <<<"$dump")
  [[ " $tabs" == *" left:home "* ]] || lacks+=("the left panel's tab home,")
  [[ " $tabs" == *" right:big "* ]] || lacks+=("the right panel's tab big,")
  # The maximum of the right grid's vertical scroll bar (taller than wide).
  range=$("$a11y_reader" values "$window" | awk -F'\t' -v middle="$middle" '
    $1 == "scroll bar" { split($2, r, " "); if (r[1] >= middle && r[4] > r[3]) { print $5; exit } }')
  awk -v range="${range:-0}" -v least="$entries" 'BEGIN { exit !(range >= least) }' ||
    lacks+=("a right grid with a scroll range of $entries pixels or more (read: ${range:-none}),")
  if [[ "$dump" == *"files: "* ]]; then
    [[ "$dump" == *"files: 0 of 0, folders: 0 of 0"* ]] || lacks+=("the empty left panel's summary,")
    [[ "$dump" == *"files: 0 of $frame_files, folders: 0 of $frame_folders"* ]] || lacks+=("the big folder's summary,")
  else
    note="doublecmd-qt's file grids, headers, paths and summary lines give no text over AT-SPI: its rows, sizes, dates and counts could not be read, only its tabs and the right grid's scroll range"
    grep -qxF "$note" "$frame_notes" 2>/dev/null || echo "$note" >>"$frame_notes"
  fi
  [ "${#lacks[@]}" -eq 0 ] && return 0
  echo "  doublecmd-qt's last frame lacks ${lacks[*]} reading tabs $tabs" >&2
  return 1
}
# settled_screen.py runs them in a bash of their own.
export -f shown_window frame_of_ours frame_of_peer

# One start under a display: prints "<settled ms> <first quiet ms>", or fails. With a
# check (frame_of_ours or frame_of_peer, or - for none) the program runs with the
# accessibility bus and its settled window is checked before it is ended; a window that
# fails the check still prints its figures, with the status 3.
settle() { # display, shot file, check, command...
  local display="$1" shot="$2" check="$3" out status=0 figures then=() env=()
  shift 3
  if [ "$check" != - ]; then
    then=(--root-property "AT_SPI_BUS=$a11y_address" --then bash -c "$check")
    env=("${a11y_env[@]}")
  fi
  out=$(env "${env[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb /usr/bin/python3 "$settled_screen" \
    --settle "$quiet" --shot "$shot" "${then[@]}" -- "$@") || status=$?
  figures=$(awk '/^SETTLED/ { print $2, $4 }' <<<"$out")
  [ -n "$figures" ] || return 1
  echo "$figures"
  return "$status"
}
# The cpus the programs may use: every one, or two for the table of two cores.
cpus="0-$(($(nproc) - 1))"
start_ours() { # checked: yes|no
  local check=-
  [ "$1" = no ] || check=frame_of_ours
  rm -rf "$work/config"
  mkdir -p "$work/config"
  printf '[panels]\nleft_path = "%s"\nright_path = "%s"\n' "$work/home" "$folder" >"$work/config/settings.toml"
  HOME="$work/home" QUILLBARROW_CONFIG_DIR="$work/config" settle "$ours_display" "$work/ours.ppm" "$check" \
    taskset -c "$cpus" "$program"
}
start_peer() { # checked: yes|no
  local check=-
  [ "$1" = no ] || check=frame_of_peer
  rm -rf "$work/peer-config" "$work/peer-home"
  mkdir -p "$work/peer-config" "$work/peer-home"
  HOME="$work/peer-home" settle "$peer_display" "$work/peer.ppm" "$check" taskset -c "$cpus" "$peer" --no-splash \
    --config-dir="$work/peer-config" -L "$work/home" -R "$folder"
}
# One start of ours or the peer's, its figures left in figures; a window that failed its
# check sets frames_ok to no. Fails when the program did not settle.
start_of() { # ours|peer, checked: yes|no
  local status=0
  figures=$("start_$1" "$2") || status=$?
  [ "$status" -ne 3 ] || frames_ok=no
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ]
}
# With the timed starts unchecked, a checked start of each program, its time not counted.
checked_starts() { # label
  [ "$timed_checked" = no ] || return 0
  local ours_figures
  start_of ours yes || return 1
  ours_figures="$figures"
  start_of peer yes || return 1
  echo "  checked start$1, not counted: ours ${ours_figures% *} ms, doublecmd-qt ${figures% *} ms"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

goal="<= 0.75x doublecmd-qt, last frames show the listing"
echo "load: $(uptime)"
echo "folder: $entries entries; $runs runs of each; settled = no change for $quiet s;" \
  "timed starts read over AT-SPI: $timed_checked"
ours=() ours_first=() theirs=() theirs_first=() frames_ok=yes
for run in $(seq "$runs"); do
  if ! start_of ours "$timed_checked"; then
    bench_line "big folder: exec to settled window, $entries entries in a panel" failed - - "$goal" no
    exit 1
  fi
  ours+=("${figures% *}")
  ours_first+=("${figures#* }")
  start_of peer "$timed_checked" || { echo "doublecmd-qt did not settle"; exit 1; }
  theirs+=("${figures% *}")
  theirs_first+=("${figures#* }")
  echo "  run $run: ours ${ours[-1]} ms (first 1.5 s still at ${ours_first[-1]} ms), doublecmd-qt ${theirs[-1]} ms (${theirs_first[-1]} ms)"
done
checked_starts "" || { echo "a checked start did not settle"; exit 1; }
[ ! -s "$frame_notes" ] || sed 's/^/  /' "$frame_notes"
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
printf '  ours %.1f ms   doublecmd-qt %.1f ms   ratio %.2f   (goal <= 0.75); every last frame shows the listing: %s\n' \
  "$ours_median" "$peer_median" "$ratio" "$frames_ok"
printf '  first 1.5 s without a change: ours %.1f ms   doublecmd-qt %.1f ms   ratio %.2f\n' \
  "$(median "${ours_first[@]}")" "$(median "${theirs_first[@]}")" "$first_ratio"
printf 'Enter on the folder: rows painted %.1f ms, with sizes and dates %.1f ms   ls -lU %.1f ms   (goal < 300 ms)\n' \
  "$rows_median" "$details_median" "$ls_median"
bench_line "big folder: exec to settled window, $entries entries in a panel" "$(decimals "$ours_median" 1) ms" \
  "$(decimals "$peer_median" 1) ms doublecmd-qt" "$(decimals "$ratio" 2)" "$goal" \
  "$([ "$frames_ok" = yes ] && at_most "$ratio" 0.75 || echo no)"
bench_line "big folder: Enter to painted rows, $entries entries" "$(decimals "$rows_median" 1) ms" \
  "$(decimals "$ls_median" 1) ms ls -lU" "$(decimals "$(echo "$rows_median / $ls_median" | bc -l)" 2)" "< 300 ms" \
  "$(at_most "$rows_median" 299.999)"

if [ "${TWO_CORES:-1}" = 1 ]; then
  cpus="0,1"
  ours=() theirs=() frames_ok=yes
  for run in $(seq "$runs"); do
    if ! start_of ours "$timed_checked"; then
      bench_line "big folder, 2 cores: exec to settled window, $entries entries in a panel" failed - - "$goal" no
      exit 1
    fi
    ours+=("${figures% *}")
    start_of peer "$timed_checked" || { echo "doublecmd-qt did not settle on two cores"; exit 1; }
    theirs+=("${figures% *}")
    echo "  run $run on 2 cores: ours ${ours[-1]} ms, doublecmd-qt ${theirs[-1]} ms"
  done
  checked_starts " on 2 cores" || { echo "a checked start did not settle on two cores"; exit 1; }
  ours_median=$(median "${ours[@]}")
  peer_median=$(median "${theirs[@]}")
  ratio=$(echo "$ours_median / $peer_median" | bc -l)
  printf 'exec to settled window on 2 cores: ours %.1f ms   doublecmd-qt %.1f ms   ratio %.2f   (goal <= 0.75); every last frame shows the listing: %s\n' \
    "$ours_median" "$peer_median" "$ratio" "$frames_ok"
  bench_line "big folder, 2 cores: exec to settled window, $entries entries in a panel" \
    "$(decimals "$ours_median" 1) ms" "$(decimals "$peer_median" 1) ms doublecmd-qt" "$(decimals "$ratio" 2)" \
    "$goal" "$([ "$frames_ok" = yes ] && at_most "$ratio" 0.75 || echo no)"
fi

#!/usr/bin/env bash
# Start-up of the real program, as a user waits for it: from exec to the first frame
# of the main window with both panels listing a folder of ENTRIES entries (default
# 500), under a private Xvfb display, each run with a fresh configuration. Goal: under
# 300 ms (median of RUNS runs, default 15).
#
# The program notes the moment itself: with QUILLBARROW_STARTUP_TRACE naming a file it
# appends the CLOCK_MONOTONIC time of the first frame that paints both listed panels;
# the launcher notes the same clock just before exec. The peer, run alternately with
# it, is a plain Qt window of the same shape (bench/peers/qt_two_lists.cpp: menu bar,
# two lists of the same folder) that notes its first frame the same way, so the ratio
# shows what the program adds to what the toolkit itself costs on this machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
build_dir="$(cd "${1:-build-bench}" && pwd)"
program="$build_dir/src/app/quillbarrow"
peer="$build_dir/bench/startup_peer_qt_window"
runs="${RUNS:-15}"
entries="${ENTRIES:-500}"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
[ -x "$peer" ] || { echo "no peer at $peer"; exit 1; }

work="$(mktemp -d /tmp/qb-bench-startup-XXXXXX)"
program_pid=""
xvfb_pid=""
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

home="$work/home"
mkdir -p "$home"
python3 - "$home" "$entries" <<'PY'
import os, sys
home, entries = sys.argv[1], int(sys.argv[2])
for i in range(entries):
    path = os.path.join(home, "entry-%04d%s" % (i, "" if i % 8 == 0 else ".txt"))
    if i % 8 == 0:
        os.mkdir(path)
    else:
        with open(path, "wb") as f:
            f.write(b"x" * (i * 37 % 5000))
PY

# One start: prints the milliseconds from exec to the first frame, or fails.
first_frame() { # executable
  rm -rf "$work/config" "$work/trace" "$work/start"
  # Notes the monotonic clock, then becomes the program.
  HOME="$home" QUILLBARROW_CONFIG_DIR="$work/config" QUILLBARROW_STARTUP_TRACE="$work/trace" \
    python3 -c 'import os, sys, time
open(sys.argv[1], "w").write("%d\n" % time.monotonic_ns())
os.execv(sys.argv[2], [sys.argv[2]])' "$work/start" "$1" >"$work/program.log" 2>&1 &
  program_pid=$!
  for _ in $(seq 200); do [ -s "$work/trace" ] && break; sleep 0.05; done
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
  if [ ! -s "$work/trace" ]; then
    echo "$(basename "$1"): no frame with both lists painted within 10 s" >&2
    cat "$work/program.log" >&2
    return 1
  fi
  echo "($(head -n1 "$work/trace") - $(head -n1 "$work/start")) / 1000000" | bc -l
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours=()
theirs=()
for run in $(seq "$runs"); do
  if ! ms=$(first_frame "$program"); then
    bench_line "start-up: exec to first painted window, both panels listed" failed - - "< 300 ms" no
    exit 1
  fi
  ours+=("$ms")
  ms=$(first_frame "$peer") || exit 1
  theirs+=("$ms")
done

ours_median=$(median "${ours[@]}")
peer_median=$(median "${theirs[@]}")
ratio=$(echo "$ours_median / $peer_median" | bc -l)
printf 'start-up, exec to first frame with both panels listed (%s entries), medians of %s runs (load average %s):\n' \
  "$entries" "$runs" "$(cut -d' ' -f1 /proc/loadavg)"
printf '  ours %.1f ms (best %.1f)   plain Qt window %.1f ms (best %.1f)   ratio %.2f   (goal < 300 ms)\n' \
  "$ours_median" "$(printf '%s\n' "${ours[@]}" | sort -g | head -n1)" "$peer_median" \
  "$(printf '%s\n' "${theirs[@]}" | sort -g | head -n1)" "$ratio"
bench_line "start-up: exec to first painted window, both panels listed" "$(decimals "$ours_median" 1) ms" \
  "$(decimals "$peer_median" 1) ms plain Qt window" "$(decimals "$ratio" 2)" "< 300 ms" "$(at_most "$ours_median" 299.999)"

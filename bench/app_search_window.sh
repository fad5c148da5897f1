#!/usr/bin/env bash
# The file-search window and its model against the bare engine and the peers, in the
# same run on the same trees:
#   a default search (every entry): SearchViewModel from its search command to its done
#   status with every row in its list model, against the engine alone (SearchScan) on a
#   thread of its own, as the window runs its walk, and find -mindepth 1
#                                            goal: at most 1.1 x the engine
#   (the engine on the main thread is printed beside: a fresh thread's walk took some
#   0.6 ms, 2 %, longer than the main thread's on this kind of machine)
#   peak resident memory of the model's run  goal: under 300 MiB
#   a content search over 20,000 files through the window itself: the needle typed into
#   its content box, every other criterion at its default (so case is ignored), Search
#   clicked, until the done status with every row listed and the window's pending paints
#   done, against grep -rl -F                goal: at most 1.2 x grep -rl -F
# Ours are timed inside the process, from the command or the click on: the platform's and
# the catalog's start-up are paid once per program, not per search (app_startup.sh has
# them). The peers' figures are their whole runs, process start included. Each side runs
# alternately with the others on a warm page cache; each figure is the best of RUNS runs
# (default 21: a search of 20,000 entries takes some 30 ms, in which the host's noise
# alone moves either side by a tenth, and a busy spell of the host can hold either side
# off its floor for several rounds in a row). The default search's tree has 20,000 entries by
# default and the goal's 200,000 with QB_BENCH_FULL=1 (ENTRIES sets it directly); the content tree always holds
# 20,000 files (search_walk.sh's tree, in which one file in 97 holds the needle).
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_app_search_window"
runs="${RUNS:-21}"
entries="${ENTRIES:-$(bench_size 200000 20000)}"

work="$(mktemp -d /tmp/qb-bench-search-window-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Directories of 40 entries, three levels deep, small files.
python3 - "$work/T" "$entries" <<'PY'
import os, sys
root, entries = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
made, i = 0, 0
queue = [root]
while made < entries:
    parent = queue.pop(0)
    for k in range(40):
        if made >= entries:
            break
        if k < 4:
            d = os.path.join(parent, "dir%02d" % k)
            os.mkdir(d)
            queue.append(d)
        else:
            with open(os.path.join(parent, "file%06d.txt" % i), "wb") as f:
                f.write(b"x" * (i % 500))
            i += 1
        made += 1
PY
search_tree "$work/C" 1000000 20000

now() { date +%s.%N; }
smaller() { [ -z "$2" ] || [ "$(echo "$1 < $2" | bc -l)" = 1 ]; }
# The whole run of a peer's command, in seconds.
timed() {
    local t0 t1
    t0=$(now); sh -c "$1" >/dev/null; t1=$(now)
    echo "$t1 - $t0" | bc -l
}

# The first runs warm the cache and check that every side finds the same.
peer_count=$(find "$work/T" -mindepth 1 | wc -l)
engine_count=$("$exe" engine "$work/T" | sed -n 1p)
model_count=$("$exe" model "$work/T" 2>/dev/null | sed -n 1p)
[ "$engine_count" = "$peer_count" ] || { echo "engine found $engine_count, find $peer_count" >&2; exit 1; }
[ "$model_count" = "$peer_count" ] || { echo "model listed $model_count rows, find $peer_count" >&2; exit 1; }

thread_count=$("$exe" engine-thread "$work/T" | sed -n 1p)
[ "$thread_count" = "$peer_count" ] || { echo "engine on a thread found $thread_count, find $peer_count" >&2; exit 1; }

model_best=""; engine_best=""; main_best=""; find_best=""; peak_kib=0; rounds_seen=""
for _ in $(seq "$runs"); do
    out=$("$exe" model "$work/T" 2>/dev/null)
    d=$(echo "$out" | sed -n 2p)
    rounds_seen+=" $(decimals "$d" 3)"
    if smaller "$d" "$model_best"; then model_best=$d; fi
    kib=$(echo "$out" | sed -n 3p)
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    d=$("$exe" engine-thread "$work/T" | sed -n 2p)
    rounds_seen+=" / $(decimals "$d" 3)"
    if smaller "$d" "$engine_best"; then engine_best=$d; fi
    d=$("$exe" engine "$work/T" | sed -n 2p)
    rounds_seen+=" / $(decimals "$d" 3)"
    if smaller "$d" "$main_best"; then main_best=$d; fi
    d=$(timed "find '$work/T' -mindepth 1")
    rounds_seen+=" / $(decimals "$d" 3);"
    if smaller "$d" "$find_best"; then find_best=$d; fi
done
echo "rounds, model / engine on a thread / engine on the main thread / find (s):$rounds_seen"
ratio=$(echo "$model_best / $engine_best" | bc -l)
peak_mib=$(echo "$peak_kib / 1024" | bc -l)
printf "default search over %s entries: window model %8.3f s   engine on a thread %8.3f s (main thread %.3f s)   find %8.3f s   ratio %.2f (goal <= 1.1)\n" \
    "$entries" "$model_best" "$engine_best" "$main_best" "$find_best" "$ratio"
printf "peak resident memory of the window model: %.1f MiB (goal < 300)\n" "$peak_mib"
bench_line "search window model, every entry of $entries" "$(decimals "$model_best" 3) s" \
    "$(decimals "$engine_best" 3) s engine on a thread (main thread $(decimals "$main_best" 3) s, find $(decimals "$find_best" 3) s)" \
    "$(decimals "$ratio" 2)" "<= 1.1 x the engine" "$(at_most "$ratio" 1.1)"
bench_line "search window model peak memory, $entries entries" "$(decimals "$peak_mib" 1) MiB" "-" "-" \
    "< 300 MiB" "$(at_most "$peak_mib" 300)"

needle=findme-needle
grep_count=$(grep -rl -F "$needle" "$work/C" | wc -l)
window_count=$("$exe" window "$work/C" "$needle" 2>/dev/null | sed -n 1p)
engine_count=$("$exe" engine "$work/C" "$needle" | sed -n 1p)
[ "$window_count" = "$grep_count" ] || { echo "window listed $window_count files, grep $grep_count" >&2; exit 1; }
[ "$engine_count" = "$grep_count" ] || { echo "engine found $engine_count files, grep $grep_count" >&2; exit 1; }
window_best=""; engine_best=""; grep_best=""
for _ in $(seq "$runs"); do
    d=$("$exe" window "$work/C" "$needle" 2>/dev/null | sed -n 2p)
    if smaller "$d" "$window_best"; then window_best=$d; fi
    # grep's list goes to a file and is counted, as in search_walk.sh: GNU grep treats
    # /dev/null as output like -q.
    d=$(timed "grep -rl -F '$needle' '$work/C' > '$work/grep.out'")
    if smaller "$d" "$grep_best"; then grep_best=$d; fi
    [ "$(wc -l < "$work/grep.out")" = "$grep_count" ] || { echo "grep listed $(wc -l < "$work/grep.out") files in a timed run" >&2; exit 1; }
    d=$("$exe" engine "$work/C" "$needle" | sed -n 2p)
    if smaller "$d" "$engine_best"; then engine_best=$d; fi
done
ratio=$(echo "$window_best / $grep_best" | bc -l)
printf "content search over 20000 files (%s hits): window %8.3f s   engine %8.3f s   grep -rl -F %8.3f s   ratio %.2f (goal <= 1.2)\n" \
    "$grep_count" "$window_best" "$engine_best" "$grep_best" "$ratio"
bench_line "search window, content over 20000 files" "$(decimals "$window_best" 3) s" \
    "$(decimals "$grep_best" 3) s grep -rl -F (engine $(decimals "$engine_best" 3) s)" "$(decimals "$ratio" 2)" \
    "<= 1.2 x grep -rl -F" "$(at_most "$ratio" 1.2)"

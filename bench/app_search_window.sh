#!/usr/bin/env bash
# A default search (every entry) through the file-search window's model, against the
# bare engine and find -mindepth 1, in the same run on the same tree:
#   SearchViewModel under the offscreen platform until its done status, every row in
#   its list model                      goal: at most 1.2 x the engine driver
#   peak resident memory of that run    goal: under 300 MiB
# The three run alternately on a warm page cache; each figure is the best of RUNS runs
# (default 3), process start included. The tree has 20,000 entries by default and the
# goal's 200,000 with QB_BENCH_FULL=1 (ENTRIES sets it directly).
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_app_search_window"
runs="${RUNS:-3}"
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

now() { date +%s.%N; }
best() { # command
    local b="" t0 t1 d
    for _ in $(seq "$runs"); do
        t0=$(now); sh -c "$1" >/dev/null; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
    done
    echo "$b"
}

peer_count=$(find "$work/T" -mindepth 1 | wc -l)
engine_count=$("$exe" engine "$work/T")
model_out=$("$exe" model "$work/T")
model_count=$(echo "$model_out" | sed -n 1p)
peak_kib=$(echo "$model_out" | sed -n 2p)
[ "$engine_count" = "$peer_count" ] || { echo "engine found $engine_count, find $peer_count" >&2; exit 1; }
[ "$model_count" = "$peer_count" ] || { echo "model listed $model_count rows, find $peer_count" >&2; exit 1; }

model_best=""; engine_best=""; find_best=""
for _ in $(seq "$runs"); do
    d=$(RUNS=1 best "'$exe' model '$work/T'")
    if [ -z "$model_best" ] || [ "$(echo "$d < $model_best" | bc -l)" = 1 ]; then model_best=$d; fi
    d=$(RUNS=1 best "'$exe' engine '$work/T'")
    if [ -z "$engine_best" ] || [ "$(echo "$d < $engine_best" | bc -l)" = 1 ]; then engine_best=$d; fi
    d=$(RUNS=1 best "find '$work/T' -mindepth 1")
    if [ -z "$find_best" ] || [ "$(echo "$d < $find_best" | bc -l)" = 1 ]; then find_best=$d; fi
done
ratio=$(echo "$model_best / $engine_best" | bc -l)
peak_mib=$(echo "$peak_kib / 1024" | bc -l)
printf "default search over %s entries: window model %8.3f s   engine %8.3f s   find %8.3f s   ratio %.2f (goal <= 1.2)\n" \
    "$entries" "$model_best" "$engine_best" "$find_best" "$ratio"
printf "peak resident memory of the window model: %.1f MiB (goal < 300)\n" "$peak_mib"
bench_line "search window model, every entry of $entries" "$(decimals "$model_best" 3) s" \
    "$(decimals "$engine_best" 3) s engine (find $(decimals "$find_best" 3) s)" "$(decimals "$ratio" 2)" \
    "<= 1.2 x the engine driver" "$(at_most "$ratio" 1.2)"
bench_line "search window model peak memory, $entries entries" "$(decimals "$peak_mib" 1) MiB" "-" "-" \
    "< 300 MiB" "$(at_most "$peak_mib" 300)"

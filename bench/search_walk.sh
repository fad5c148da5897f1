#!/usr/bin/env bash
# The search walk and matcher against find and grep in the same run on the same tree:
#   mask '*.c', case-sensitive, over 200,000 entries   goal: at most 1.5 x find T -name '*.c'
#   content Contains, case-sensitive                    goal: at most 1.5 x grep -rl -F
# Ours and the peer run alternately on a warm page cache; each figure is the best of RUNS
# runs (default 5), process start included on both sides. ENTRIES (default 200000, the
# goal's size) shrinks the tree; QB_BENCH_FULL changes nothing here, the default is full.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_search_walk"
runs="${RUNS:-5}"
entries="${ENTRIES:-200000}"

work="$(mktemp -d /tmp/qb-bench-search-XXXXXX)"
trap 'rm -rf "$work"' EXIT

search_tree "$work/T" "$entries"

now() { date +%s.%N; }
ours_best=""; peer_best=""
race() { # ours, peer
    ours_best=""; peer_best=""
    for _ in $(seq "$runs"); do
        local t0 t1 d
        t0=$(now); sh -c "$1"; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$ours_best" ] || [ "$(echo "$d < $ours_best" | bc -l)" = 1 ]; then ours_best=$d; fi
        t0=$(now); sh -c "$2"; t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$peer_best" ] || [ "$(echo "$d < $peer_best" | bc -l)" = 1 ]; then peer_best=$d; fi
    done
}

# Warm the cache, and check that both sides find the same.
ours_count=$("$exe" name "$work/T" '*.c')
peer_count=$(find "$work/T" -name '*.c' | wc -l)
[ "$ours_count" = "$peer_count" ] || { echo "mask: ours found $ours_count, find $peer_count" >&2; exit 1; }
race "'$exe' name '$work/T' '*.c' > /dev/null" "find '$work/T' -name '*.c' > /dev/null"
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf "mask '*.c' over %s entries (%s hits):   ours %8.3f s   find %8.3f s   ratio %.2f (goal <= 1.5)\n" \
    "$entries" "$ours_count" "$ours_best" "$peer_best" "$ratio"
bench_line "search mask '*.c' over $entries entries" "$(decimals "$ours_best" 3) s" \
    "$(decimals "$peer_best" 3) s find -name" "$(decimals "$ratio" 2)" "<= 1.5 x find -name" "$(at_most "$ratio" 1.5)"

ours_count=$("$exe" content "$work/T" 'findme-needle')
peer_count=$(grep -rl -F 'findme-needle' "$work/T" | wc -l)
[ "$ours_count" = "$peer_count" ] || { echo "content: ours found $ours_count, grep $peer_count" >&2; exit 1; }
# grep's list goes to a file and is counted, as in text_documents.sh: GNU grep treats
# /dev/null as output like -q and stops reading a file at its first match (with -l it
# does so anyway; grep 3.8 still opens every file), and the count shows the timed run
# did the whole search.
race "'$exe' content '$work/T' 'findme-needle' > /dev/null" "grep -rl -F 'findme-needle' '$work/T' > '$work/grep.out'"
[ "$(wc -l < "$work/grep.out")" = "$ours_count" ] || { echo "grep listed $(wc -l < "$work/grep.out") files in the timed run" >&2; exit 1; }
ratio=$(echo "$ours_best / $peer_best" | bc -l)
printf "content over %s entries (%s hits):   ours %8.3f s   grep -rl -F %8.3f s   ratio %.2f (goal <= 1.5)\n" \
    "$entries" "$ours_count" "$ours_best" "$peer_best" "$ratio"
bench_line "search content over $entries entries" "$(decimals "$ours_best" 3) s" \
    "$(decimals "$peer_best" 3) s grep -rl -F" "$(decimals "$ratio" 2)" "<= 1.5 x grep -rl -F" \
    "$(at_most "$ratio" 1.5)"

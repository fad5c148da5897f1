#!/usr/bin/env bash
# A full pass of the markdown model over a 10 MB markdown file (read, decode, every
# line, the block range of every code and table line) against cmark rendering the same
# file to HTML, cmark-gfm printed beside it; each side run ROUNDS times, best time kept.
# Goal: at most 1.0 times cmark, wherever the clone lies and whatever documentation is installed.
set -euo pipefail
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_markdown_model"
here="$(cd "$(dirname "$0")" && pwd)"
rounds="${ROUNDS:-5}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$exe" --write-corpus "$work/docs.md" "$here/.."

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
run_peer() {
    local t0 t1
    t0=$(now)
    "$@" "$work/docs.md" > /dev/null
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}

ours=(); cmark=(); gfm=()
for ((r = 0; r < rounds; r++)); do
    ours+=("$("$exe" --full-pass "$work/docs.md" 2> "$work/counts")")
    cmark+=("$(run_peer cmark)")
    gfm+=("$(run_peer cmark-gfm)")
done
o=$(best "${ours[@]}"); c=$(best "${cmark[@]}"); g=$(best "${gfm[@]}")
ratio=$(echo "$o / $c" | bc -l)
met=$(echo "$ratio <= 1.0" | bc -l)
printf 'file: %s bytes, %s\n' "$(stat -c %s "$work/docs.md")" "$(cat "$work/counts")"
printf 'full pass  ours %.3f s   cmark %.3f s   cmark-gfm %.3f s   ratio to cmark %.2f (goal <= 1.0)\n' \
    "$o" "$c" "$g" "$ratio"
printf 'BENCH|markdown full pass (10 MB)|%.3f s|%.3f s (cmark; cmark-gfm %.3f s)|%.2f|at most 1.0x cmark|%s\n' \
    "$o" "$c" "$g" "$ratio" "$([ "$met" = 1 ] && echo yes || echo no)"

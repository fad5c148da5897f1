#!/usr/bin/env bash
# Tokenizing 1 MiB of C source (the repository's own sources, concatenated) with the
# shipped C/C++ definition, median of 5 runs: goal at most 200 ms. A catalog load over
# 64 definition files (copies of the shipped ones), median of 5: goal at most 200 ms.
# No peer program does either job, so the peer column stays empty.
set -euo pipefail
build_dir="${1:-build-bench}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.bash"
driver="$(cd "$build_dir" && pwd)/bench/engine_tools_driver"
syntax="$here/../src/app/syntax"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
find "$here/../src" -name '*.cpp' -o -name '*.h' | sort | xargs cat > "$work/all.c"
head -c 1048576 "$work/all.c" > "$work/source.c"

tokenize=$("$driver" tokenize "$syntax/c-cpp.json" "$work/source.c" 5)
ms=$(echo "$tokenize" | awk '$1 == "ms" { print $2 }')
echo "$tokenize"
bench_line "tokenize 1 MiB of C++ (shipped C/C++ definition)" "$(decimals "$ms" 1) ms" - - "at most 200 ms" \
  "$(at_most "$ms" 200)"

mkdir "$work/app"
i=0
while [ "$i" -lt 64 ]; do
  for f in "$syntax"/*.json; do
    [ "$i" -lt 64 ] || break
    cp "$f" "$work/app/$(printf 'd%02d' "$i")-$(basename "$f")"
    i=$((i + 1))
  done
done
catalog=$("$driver" catalog "$work/app" "$work/user" 5)
echo "$catalog"
ms=$(echo "$catalog" | awk '$1 == "ms" { print $2 }')
bench_line "syntax catalog load of 64 definitions" "$(decimals "$ms" 1) ms" - - "at most 200 ms" "$(at_most "$ms" 200)"

#!/usr/bin/env bash
# Minifying every PHP file of Debian's wordpress sources (unpacked by scripts/install-deps)
# against one php process calling php_strip_whitespace on the same files; each side run
# 3 times, best kept. Goal: at most 1.0 times php.
set -euo pipefail
build_dir="${1:-build-bench}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.bash"
driver="$(cd "$build_dir" && pwd)/bench/engine_tools_driver"
root=/usr/local/lib/quillbarrow-test-peers/wordpress/usr/share/wordpress

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
find "$root" -type f -name '*.php' | sort > "$work/list"
cat > "$work/strip.php" <<'PHP'
<?php
$files = file($argv[1], FILE_IGNORE_NEW_LINES | FILE_SKIP_EMPTY_LINES);
$start = hrtime(true);
$bytes = 0;
foreach ($files as $f)
    $bytes += strlen(php_strip_whitespace($f));
printf("seconds %.4f\nbytes_out %d\n", (hrtime(true) - $start) / 1e9, $bytes);
PHP
best_ours=; best_php=
for round in 1 2 3; do
  ours=$("$driver" minify "$work/list")
  peer=$(php -n "$work/strip.php" "$work/list")
  o=$(echo "$ours" | awk '$1 == "seconds" { print $2 }')
  p=$(echo "$peer" | awk '$1 == "seconds" { print $2 }')
  if [ -z "$best_ours" ] || [ "$(echo "$o < $best_ours" | bc -l)" = 1 ]; then best_ours=$o; fi
  if [ -z "$best_php" ] || [ "$(echo "$p < $best_php" | bc -l)" = 1 ]; then best_php=$p; fi
done
echo "files: $(wc -l < "$work/list")"
echo "$ours"
echo "php: $peer"
ratio=$(echo "$best_ours / $best_php" | bc -l)
bench_line "minify the PHP files of wordpress" "$(decimals "$best_ours" 3) s" "$(decimals "$best_php" 3) s (php_strip_whitespace)" \
  "$(decimals "$ratio" 2)" "at most 1.0x php" "$(at_most "$ratio" 1.0)"

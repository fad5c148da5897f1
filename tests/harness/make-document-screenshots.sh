#!/usr/bin/env bash
# Renders the reference screenshots of the hex view (light and dark) and of the text view
# under Xvfb into
# docs/screenshots: a warm frame with a selection in both panes, an edited byte and the
# caret, over a cold frame far into the file whose pages have not arrived (placeholders;
# the harness makes every read wait 150 ms, as a slow disk would).
# Usage: tests/harness/make-document-screenshots.sh BUILD_DIR
set -euo pipefail

build=${1:?build directory with qb_document_view_harness}
root=$(cd "$(dirname "$0")/../.." && pwd)
harness="$build/tests/qb_document_view_harness"
out="$root/docs/screenshots"
mkdir -p "$out"
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT

# A binary-looking start (the ls program's first bytes) and 64 MiB after it.
file="$fixture/sample.bin"
head -c 4096 "$(command -v ls)" >"$file"
head -c $((64 << 20)) /dev/urandom >>"$file"

for theme in light dark; do
  args=("$file" --hex --slow-disk 150 --size 760x300 --screenshot "$out/hex-view-$theme.png")
  [ "$theme" = dark ] && args+=(--dark)
  xvfb-run -a -s "-screen 0 1280x1024x24" env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$harness" "${args[@]}"
  echo "wrote $out/hex-view-$theme.png"
done

# The text view: line numbers, control pictures, a tab, wide characters and the find bar
# with its count and the selected match.
text="$fixture/sample.txt"
{
  printf 'QuillBarrow text view\n'
  printf 'col1\tcol2\ttab-separated\n'
  printf 'control: \001 \033 \177 end\n'
  printf 'wide: \xe4\xb8\xad\xe6\x96\x87 and \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n'
  for i in $(seq 1 40); do printf 'line %d of the sample, with a needle in line %d\n' "$i" "$((i * 7))"; done
} >"$text"
xvfb-run -a -s "-screen 0 1280x1024x24" env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$harness" "$text" --text \
  --find "needle in line 21" --size 760x420 --screenshot "$out/text-view.png"
echo "wrote $out/text-view.png"

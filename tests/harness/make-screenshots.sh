#!/usr/bin/env bash
# Renders the reference screenshots of the file panel (list and icon view, light and
# dark) under Xvfb into docs/screenshots, from a small fixture directory made here.
# Usage: tests/harness/make-screenshots.sh BUILD_DIR
set -euo pipefail

build=${1:?build directory with qb_panel_view_harness}
root=$(cd "$(dirname "$0")/../.." && pwd)
harness="$build/tests/qb_panel_view_harness"
out="$root/docs/screenshots"
mkdir -p "$out"
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT

mkdir -p "$fixture/panel"/{Documents,Music,Pictures,"Projects 2026"}
cd "$fixture/panel"
printf 'notes\n' > notes.md
printf 'readme\n' > README
printf 'alias ll="ls -l"\n' > .bashrc
head -c 123456 /dev/zero > archive.tar.gz
head -c 2048 /dev/zero > "a rather long file name that needs two lines to show.txt"
head -c 4096 /dev/zero > report-final-v2.pdf
python3 - <<'PY'
import struct, zlib
def png(name, w, h, colour):
    rows = b''.join(b'\x00' + b''.join(bytes(colour(x, y)) for x in range(w)) for y in range(h))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    with open(name, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
png('sunset.png', 160, 100, lambda x, y: (255, 120 + y, 40 + x // 2))
png('sea.png', 100, 160, lambda x, y: (20, 80 + y // 2, 160 + x // 2))
PY
cd - > /dev/null

for theme in light dark; do
  for view in list icons; do
    args=("$fixture/panel" --size 640x420 --screenshot "$out/panel-$view-$theme.png")
    [ "$theme" = dark ] && args+=(--dark)
    [ "$view" = icons ] && args+=(--icons)
    xvfb-run -a -s "-screen 0 1280x1024x24" env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$harness" "${args[@]}"
    echo "wrote $out/panel-$view-$theme.png"
  done
done

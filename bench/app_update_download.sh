#!/usr/bin/env bash
# The updater's download and install of a 200 MiB package, against curl and tar in the
# same run on the same files, each side run alternately ROUNDS times (best time kept):
#   1. download and verification (signature, size, SHA-256) from python3 -m http.server
#      on 127.0.0.1, against `curl -s -o` of the same package from the same server:
#      throughput ours / curl at least 0.8;
#   2. unpacking into an install root, against `tar -xJf` of the same package:
#      time ours / tar at most 1.3.
# The package is made by scripts/make-release (xz preset 1) and is PACKAGE_MIB MiB (200):
# its program is text blocks, each followed by a random one so that no two text blocks lie
# within xz's window, then as many random bytes as make up the package's size, so xz has
# work of both kinds. The text's share is measured by compressing text the same way.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="$(cd "$build_dir" && pwd)/bench/bench_app_update_download"
mib="${PACKAGE_MIB:-200}"
rounds="${ROUNDS:-5}"
for tool in curl tar xz python3 openssl bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill -KILL -- "-$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/program" "$mib" <<'PY'
import lzma, os, random, sys
path, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
text = bytearray()
while len(text) < (1 << 20):
    text += rnd.choice(words) + b" "
text = bytes(text[: 1 << 20])
# Random bytes stay their size in the package; a text block shrinks to its share, measured
# as it lies in the program, between random blocks.
noise = os.urandom(1 << 20)
share = (len(lzma.compress(text + noise + text, preset=1)) - len(noise)) / (2 << 20)
texts = mib // 2
random_bytes = max(texts << 20, round((mib - texts * share) * (1 << 20)))
with open(path, "wb") as f:
    for i in range(texts):
        f.write(text)
        f.write(os.urandom(1 << 20))
    f.write(os.urandom(random_bytes - (texts << 20)))
PY
chmod +x "$work/program"
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
openssl pkey -in "$work/key.pem" -pubout -out "$work/public.pem"
python3 "$root/scripts/make-release" --build-dir "$work" --feed-dir "$work/feed" --key "$work/key.pem" \
  --version 1.0.0 --channel linux-x64 --program "$work/program" --xz-preset 1 >/dev/null
package="$work/feed/linux-x64/quillbarrow-1.0.0-linux-x64.tar.xz"
size=$(stat -c %s "$package")
# Within 2% of the size the goal was set for, or the figures are not the ones asked for.
if [ $((size * 50)) -lt $((mib * 49 << 20)) ] || [ $((size * 50)) -gt $((mib * 51 << 20)) ]; then
  echo "the package is $((size >> 20)) MiB, not $mib MiB"; exit 1
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
setsid setpriv --pdeathsig KILL python3 -m http.server --bind 127.0.0.1 --directory "$work/feed" "$port" \
  >/dev/null 2>&1 &
server_pid=$!
# Killed in the clean-up; no job report of it.
disown "$server_pid"
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

ours=(); peer=()
for ((r = 0; r < rounds; r++)); do
  rm -rf "$work/root"
  seconds=$("$exe" --download "http://127.0.0.1:$port/" "$work/public.pem" "$work/root") ||
    { echo "the download failed"; exit 1; }
  ours+=("$seconds")
  cmp -s "$package" "$work/root/downloaded" || { echo "download differs"; exit 1; }
  t0=$(now); curl -s -o "$work/curl.tar.xz" "http://127.0.0.1:$port/linux-x64/$(basename "$package")"; t1=$(now)
  peer+=("$(echo "$t1 - $t0" | bc -l)")
  rm -f "$work/curl.tar.xz"
done
o=$(best "${ours[@]}"); p=$(best "${peer[@]}")
ours_mbs=$(echo "$size / 1048576 / $o" | bc -l); peer_mbs=$(echo "$size / 1048576 / $p" | bc -l)
ratio=$(echo "$ours_mbs / $peer_mbs" | bc -l)
printf 'package %.1f MiB\n' "$(echo "$size / 1048576" | bc -l)"
printf 'download %d MiB   ours %7.1f MiB/s   curl -s -o %7.1f MiB/s   ratio %.2f (goal >= 0.8)\n' \
  "$((size >> 20))" "$ours_mbs" "$peer_mbs" "$ratio"
bench_line "update download + verify ($((size >> 20)) MiB)" "$(decimals "$ours_mbs" 1) MiB/s" \
  "$(decimals "$peer_mbs" 1) MiB/s curl" "$(decimals "$ratio" 2)" ">= 0.8 x curl" "$(at_least "$ratio" 0.8)"

ours=(); peer=()
for ((r = 0; r < rounds; r++)); do
  rm -rf "$work/root"
  seconds=$("$exe" --install "$package" 1.0.0 "$work/root") || { echo "the install failed"; exit 1; }
  ours+=("$seconds")
  rm -rf "$work/tar"; mkdir -p "$work/tar"
  t0=$(now); tar -xJf "$package" -C "$work/tar"; t1=$(now)
  peer+=("$(echo "$t1 - $t0" | bc -l)")
done
diff -r "$work/root/versions/1.0.0" "$work/tar" >/dev/null || { echo "unpacked trees differ"; exit 1; }
o=$(best "${ours[@]}"); p=$(best "${peer[@]}")
ratio=$(echo "$o / $p" | bc -l)
printf 'unpack   %d MiB   ours %7.2f s       tar -xJf    %7.2f s       ratio %.2f (goal <= 1.3)\n' \
  "$((size >> 20))" "$o" "$p" "$ratio"
bench_line "update unpack ($((size >> 20)) MiB package)" "$(decimals "$o" 2) s" "$(decimals "$p" 2) s tar -xJf" \
  "$(decimals "$ratio" 2)" "<= 1.3 x tar -xJf" "$(at_most "$ratio" 1.3)"

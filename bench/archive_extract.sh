#!/usr/bin/env bash
# Full extraction (what opening an archive costs) of one 1 GiB tree packed as zip,
# tar.gz and 7z, by our extractor and by `unzip -q`, `bsdtar -xf` and `7z x`, in the
# same run on the same archives, each side run alternately ROUNDS times (best time
# kept). Prints both figures and the ratio ours / peer (goal: at most 1.3 each).
# The tree is 128 MiB unless QB_BENCH_FULL=1 asks for the full 1 GiB; TREE_MIB sets it.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_archive_extract"
tree_mib="${TREE_MIB:-$(bench_size 1024 128)}"
rounds="${ROUNDS:-2}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"
# Half the bytes in 2,000 small text files, half in 64 MiB files that are half text,
# half random: deflate and LZMA both get real work of every kind.
python3 - "$work/tree" "$tree_mib" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(11)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
def text(size):
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words) + b" "
    return bytes(out[:size])
block = text(1 << 20)
small_total = (mib << 20) // 2
count = 2000
each = small_total // count
for i in range(count):
    d = os.path.join(root, "small", "d%02d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.txt" % i), "wb") as f:
        f.write(block[: each - (i % 97)])
large = max(1, (mib // 2) // 64)
for i in range(large):
    with open(os.path.join(root, "large%d.bin" % i), "wb") as f:
        for j in range(min(64, mib // 2)):
            f.write(block if j % 2 == 0 else os.urandom(1 << 20))
PY
(cd "$work/tree" && zip -q -r -6 "$work/x.zip" . && tar -czf "$work/x.tar.gz" . && 7z a -bd -mx=5 "$work/x.7z" . > /dev/null)
sync

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
run_peer() { # target, command...
    local target="$1"; shift
    rm -rf "$target"; mkdir -p "$target"
    local t0 t1; t0=$(now); "$@" > /dev/null; t1=$(now)
    echo "$t1 - $t0" | bc -l
}
run_ours() { # archive, target
    rm -rf "$2"
    "$exe" --extract "$1" "$2"
}

printf 'tree: %s MiB  (zip %s, tar.gz %s, 7z %s bytes)\n' "$tree_mib" \
    "$(stat -c %s "$work/x.zip")" "$(stat -c %s "$work/x.tar.gz")" "$(stat -c %s "$work/x.7z")"
for kind in zip tar.gz 7z; do
    ours=(); peer=()
    for ((r = 0; r < rounds; r++)); do
        ours+=("$(run_ours "$work/x.$kind" "$work/ours")")
        case "$kind" in
            zip) peer+=("$(run_peer "$work/peer" unzip -q "$work/x.zip" -d "$work/peer")") ;;
            tar.gz) peer+=("$(run_peer "$work/peer" bsdtar -xf "$work/x.tar.gz" -C "$work/peer")") ;;
            7z) peer+=("$(run_peer "$work/peer" 7z x -y -bd "-o$work/peer" "$work/x.7z")") ;;
        esac
    done
    diff -r "$work/ours" "$work/peer" > /dev/null || { echo "$kind: trees differ"; exit 1; }
    o=$(best "${ours[@]}"); p=$(best "${peer[@]}")
    case "$kind" in zip) name="unzip -q";; tar.gz) name="bsdtar -xf";; 7z) name="7z x";; esac
    ratio=$(echo "$o / $p" | bc -l)
    printf '%-7s ours %8.2f s   %-11s %8.2f s   ratio %.2f (goal <= 1.3)\n' "$kind" "$o" "$name" "$p" "$ratio"
    bench_line "extract $kind ($tree_mib MiB tree)" "$(decimals "$o" 2) s" "$(decimals "$p" 2) s $name" \
        "$(decimals "$ratio" 2)" "<= 1.3 x $name" "$(at_most "$ratio" 1.3)"
    rm -rf "$work/ours" "$work/peer"
done

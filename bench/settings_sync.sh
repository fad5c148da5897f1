#!/usr/bin/env bash
# Settings sync against its peers, each side run ROUNDS times (the key derivation
# KDF_ROUNDS times), best time kept:
#  - SyncFiles::encrypt at 600,000 iterations against `openssl kdf ... PBKDF2` with the
#    same count (the key derivation is the cost); goal: at most 1.1 times openssl.
#  - SyncPackage::parse of a package text of ENTRIES entries against Python's
#    tomllib.loads of the same text; goal: at most 1.0 times tomllib.
# Defaults keep the run short (4,000 entries, about 3.3 MiB); QB_BENCH_FULL=1 uses the
# full size of 20,000 entries (about 16 MiB).
set -euo pipefail
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_settings_sync"
rounds="${ROUNDS:-9}"
# A key derivation here took anything from 0.19 to 0.38 s on a quiet machine, on either
# side, as the virtual machine's processor gave it: many short rounds find each side's
# floor.
kdf_rounds="${KDF_ROUNDS:-15}"
entries=4000
[ "${QB_BENCH_FULL:-0}" = 1 ] && entries=20000

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

# Which side goes first alternates from round to round, so that neither always meets what
# the machine was still doing before the round (in one full run ours, always first, was a
# third slower in every round while the peer was not).
peer_once() {
    local t0 t1
    t0=$(now)
    openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:'correct horse battery staple' \
        -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f -kdfopt iter:600000 PBKDF2 > /dev/null
    t1=$(now)
    peer+=("$(echo "$t1 - $t0" | bc -l)")
}
ours=(); peer=()
for ((r = 0; r < kdf_rounds; r++)); do
    if ((r % 2 == 1)); then peer_once; fi
    ours+=("$("$exe" --encrypt 600000 1)")
    if ((r % 2 == 0)); then peer_once; fi
done
o=$(best "${ours[@]}"); p=$(best "${peer[@]}")
ratio=$(echo "$o / $p" | bc -l)
printf 'encrypt (600,000 iterations)  ours %.3f s   openssl kdf %.3f s   ratio %.2f (goal <= 1.1)\n' "$o" "$p" "$ratio"
printf 'BENCH|settings package encrypt (600,000 PBKDF2 iterations)|%.3f s|%.3f s (openssl kdf)|%.2f|at most 1.1x openssl kdf|%s\n' \
    "$o" "$p" "$ratio" "$([ "$(echo "$ratio <= 1.1" | bc -l)" = 1 ] && echo yes || echo no)"

"$exe" --write-package "$work/package.toml" "$entries"
size=$(stat -c %s "$work/package.toml")
ours=(); peer=()
for ((r = 0; r < rounds; r++)); do
    ours+=("$("$exe" --parse "$work/package.toml" 1 2> /dev/null)")
    peer+=("$(python3 -c '
import sys, time, tomllib
text = open(sys.argv[1], encoding="utf-8").read()
t0 = time.perf_counter()
tomllib.loads(text)
print(time.perf_counter() - t0)
' "$work/package.toml")")
done
o=$(best "${ours[@]}"); p=$(best "${peer[@]}")
ratio=$(echo "$o / $p" | bc -l)
printf 'parse (%s entries, %s bytes)  ours %.3f s   tomllib %.3f s   ratio %.2f (goal <= 1.0)\n' "$entries" "$size" "$o" "$p" "$ratio"
printf 'BENCH|settings package parse (%s entries, %.1f MiB)|%.3f s|%.3f s (python tomllib)|%.2f|at most 1.0x tomllib|%s\n' \
    "$entries" "$(echo "$size / 1048576" | bc -l)" "$o" "$p" "$ratio" \
    "$([ "$(echo "$ratio <= 1.0" | bc -l)" = 1 ] && echo yes || echo no)"

#!/usr/bin/env bash
# A conversion through FfmpegVideoConverter::convert against ffmpeg run directly with
# the identical argument list (FfmpegArguments::build for H.264 720p, constant quality
# 60). The source is a 1280x720 testsrc2 picture with a sine tone, made by ffmpeg. The
# two ways alternate, ROUNDS times each (default 3), and the best wall time of each is
# kept, both measured from this script around the whole process. Prints both figures
# and the ratio ours / ffmpeg (goal: at most 1.05).
# The source lasts 10 s by default; QB_BENCH_FULL=1 makes it the full 20 s.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
driver="$(cd "$build_dir" && pwd)/bench/ffmpeg_convert_driver"
rounds="${ROUNDS:-6}"
seconds=10
[ "${QB_BENCH_FULL:-0}" = 1 ] && seconds=20
ffmpeg="$(command -v ffmpeg)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source="$work/source.mp4"
"$ffmpeg" -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$source"

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

# Both ways write the same output path, so the argument lists are identical.
out="$work/out.mp4"
mapfile -d '' arguments < <("$driver" --arguments "$ffmpeg" "$source" "$out")
run_ours() {
    rm -f "$out"
    t0=$(now); blocks=$("$driver" --convert "$ffmpeg" "$source" "$out"); t1=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
    [ -s "$out" ] || { echo "our conversion wrote nothing"; exit 1; }
    [ "$blocks" -gt 0 ] || { echo "no progress block reached the sink"; exit 1; }
}
run_peer() {
    rm -f "$out"
    # ffmpeg writes its progress blocks to standard output, as it does for us; here
    # they are dropped.
    t0=$(now); "$ffmpeg" "${arguments[@]}" > /dev/null; t1=$(now)
    peer+=("$(echo "$t1 - $t0" | bc -l)")
    [ -s "$out" ] || { echo "ffmpeg wrote nothing"; exit 1; }
}
# Which way goes first alternates: the one that follows the other's encode starts on a
# warmer machine, which alone moved a side by a few hundredths.
ours=(); peer=()
for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then run_ours; run_peer; else run_peer; run_ours; fi
    if [ -n "${VERBOSE:-}" ]; then echo "  round $r: ours ${ours[-1]} s, ffmpeg ${peer[-1]} s"; fi
done

o=$(best "${ours[@]}"); p=$(best "${peer[@]}")
ratio=$(echo "$o / $p" | bc -l)
printf 'source %s s 1280x720; %s progress blocks\n' "$seconds" "$blocks"
printf 'convert: ours %.2f s   ffmpeg %.2f s   ratio %.3f (goal <= 1.05)\n' "$o" "$p" "$ratio"
bench_line "ffmpeg convert H.264 720p q60 (${seconds} s source)" "$(decimals "$o" 2) s" "$(decimals "$p" 2) s ffmpeg" \
    "$(decimals "$ratio" 3)" "<= 1.05 x ffmpeg" "$(at_most "$ratio" 1.05)"

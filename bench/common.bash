# Helpers shared by the bench/*.sh scripts; sourced, not a benchmark of its own.

# One result line for bench/run-all's table:
#   bench_line <hot path> <ours> <peer or -> <ratio or -> <goal text> <yes|no>
bench_line() {
  printf 'BENCH|%s|%s|%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" "$5" "$6"
}

# yes when the first number is at most (at_most) or at least (at_least) the second.
at_most() { [ "$(echo "$1 <= $2" | bc -l)" = 1 ] && echo yes || echo no; }
at_least() { [ "$(echo "$1 >= $2" | bc -l)" = 1 ] && echo yes || echo no; }

# A number with a fixed count of decimals.
decimals() { printf "%.${2}f" "$1"; }

# The size a benchmark uses by default: the quick one, so that `make bench` runs every
# benchmark in a few minutes, or the full one with QB_BENCH_FULL=1 (the sizes the goals
# were set for). An explicit variable of the script's own overrides both.
#   bench_size <full> <quick>
bench_size() {
  if [ "${QB_BENCH_FULL:-0}" = 1 ]; then echo "$1"; else echo "$2"; fi
}

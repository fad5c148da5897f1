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

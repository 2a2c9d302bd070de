#!/usr/bin/env bash
# The long crash sweep, by hand: the demo server's first and second runs killed at every write
# operation's calls 1, 2, middle and last (before and after) and at every write of the store
# (whole and torn), and beside a reader that holds a read transaction across the crash.
# Prints a table: crash points tried, every database sound, converged, not converged (and each
# point that did not). Needs a build (scripts/setup.sh). QUORVEL_JOBS: processes side by side
# (default: cores).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${QUORVEL_BUILD_DIR:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. scripts/sweep_shards.sh
run_sweep_shards "$build/bin/test_crash_sweep" "$out"
row() {  # label, lines
  local tried sound converged
  tried=$(printf '%s' "$2" | grep -c .)
  sound=$(printf '%s' "$2" | grep -v -c -e 'integrity_check' -e 'dump failed')
  converged=$(printf '%s' "$2" | grep -c $'\tconverged$')
  printf '%-22s %6s %8s %10s %14s\n' "$1" "$tried" "$sound" "$converged" "$((tried - converged))"
}
printf '%-22s %6s %8s %10s %14s\n' "" "tried" "sound" "converged" "not converged"
while IFS= read -r stage; do
  row "$stage" "$(grep -F "$stage"$'\t' "$out/all")"
done < <(cut -f1 "$out/all" | sort -u)
row "all" "$(cat "$out/all")"
tried=$(grep -c . "$out/all")
converged=$(grep -c $'\tconverged$' "$out/all")
if [ "$tried" -gt "$converged" ]; then
  echo
  echo "not converged or not sound:"
  grep -v $'\tconverged$' "$out/all" | cut -c1-240 | sed 's/^/  /'
fi
[ "$tried" -gt 0 ] && [ "$tried" -eq "$converged" ]

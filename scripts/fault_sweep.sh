#!/usr/bin/env bash
# The long sweep of single fault rules, by hand: every operation the demo server's second run
# reaches, at its calls 1, 2, middle and last, every call and every call from the middle on.
# Prints a table: rules tried, converged, not converged (and each rule that did not).
# Needs a build (scripts/setup.sh). QUORVEL_JOBS: processes side by side (default: cores).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${QUORVEL_BUILD_DIR:-build}  # build-asan: the same sweep under the sanitizers
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. scripts/sweep_shards.sh
run_sweep_shards "$build/bin/test_fault_sweep" "$out"
tried=$(wc -l <"$out/all")
converged=$(grep -c $'\tconverged$' "$out/all")
points=$(cut -d: -f1 "$out/all" | sort -u | wc -l)
printf '%-16s %6s\n' "fault points" "$points" "rules tried" "$tried" "converged" "$converged" \
  "not converged" "$((tried - converged))"
if [ "$tried" -gt "$converged" ]; then
  echo
  echo "not converged or not ended well:"
  grep -v $'\tconverged$' "$out/all" | sed 's/^/  /'
fi
[ "$tried" -gt 0 ] && [ "$tried" -eq "$converged" ]

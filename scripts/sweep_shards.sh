# Sourced by the sweep scripts: runs a sweep's test binary in QUORVEL_JOBS shards side by side
# (default: cores) with the long table, each appending its report lines to $out/report.N, and
# leaves them sorted in $out/all.
run_sweep_shards() {  # binary, out folder
  local binary=$1 out=$2 jobs pids=() i
  [ -x "$binary" ] || { echo "no $binary: build first (bash scripts/setup.sh)" >&2; exit 1; }
  jobs=${QUORVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}
  for ((i = 0; i < jobs; i++)); do
    QUORVEL_SWEEP=long QUORVEL_SWEEP_SHARD="$i/$jobs" QUORVEL_SWEEP_REPORT="$out/report.$i" \
      "$binary" --gtest_brief=1 >"$out/log.$i" 2>&1 &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i"; done
  cat "$out"/report.* 2>/dev/null | sort >"$out/all"
}

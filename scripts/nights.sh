#!/usr/bin/env bash
# Moves an emulated server through N nights, as a nightly job would: each night the server's
# clock a day on, a day's mail from `domsim mail`, the survey, and the report adding the survey
# to the history database (quorvel-history.nsf unless HISTORY says otherwise). MAIL may hold
# options for `domsim mail` (say "--deliver 6 --delete 2" for a quieter day than its default).
#   bash scripts/nights.sh DIR N [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: bash scripts/nights.sh DIR N [SEED]" >&2
  exit 2
fi
dir=$1
nights=$2
seed=${3:-1}
history=${HISTORY:-quorvel-history.nsf}
domsim=${DOMSIM:-build/bin/domsim}
ini="$dir/notes.ini"
[ -f "$ini" ] || { echo "$dir is no server folder (no notes.ini)" >&2; exit 1; }

for ((night = 1; night <= nights; night++)); do
  clock=$(sed -n 's/^SimClock=//p' "$ini" | tail -n 1)
  [ -n "$clock" ] || clock=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  next=$(date -u -d "$clock + 1 day" +%Y-%m-%dT%H:%M:%SZ)
  grep -v '^SimClock=' "$ini" > "$ini.new" || true
  echo "SimClock=$next" >> "$ini.new"
  mv "$ini.new" "$ini"
  # shellcheck disable=SC2086
  "$domsim" mail "$dir" --seed $((seed * 1000 + night)) ${MAIL:-} >/dev/null
  "$domsim" load "$dir" quorvel -d -R -O -a >/dev/null
  "$domsim" report "$dir" --history "$history" >/dev/null
  [ -t 1 ] && printf '\rnight %d of %d (%s)' "$night" "$nights" "$next"
done
[ -t 1 ] && echo
echo "$nights nights kept in $history of $dir, the last surveyed at $next"

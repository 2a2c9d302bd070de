#!/usr/bin/env bash
# The survey on a live server, measured on a generated one: reports made beside the task (made,
# failed) over first and later runs, and surveys made while `domsim mail --during` writes to the
# mail files (runs, error lines, summaries lost). Needs the build (bash scripts/setup.sh).
#
#   bash scripts/live_server.sh [--rounds N] [--mailfiles N] [--docs N] [--seed N] [--keep DIR]
#
# Each round copies the generated server and makes a first and two later runs with reports in a
# loop beside each (from before the run starts until after it has ended), then a first and two
# later runs each beside `domsim mail` (started first, the survey begun after its first write,
# mail stopped once the survey has ended; it keeps one mail file open, then many). A report fails
# when it exits non-zero. An error line is a console line "Error, ..." that names a database
# that exists. A summary is lost when a fresh survey of the final state (its mail files as the
# run left them, quorvel.nsf as it was before the run) keeps one for a path the run's
# quorvel.nsf has none for.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3 mailfiles=300 docs=100 seed=5 keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --mailfiles) mailfiles="$2"; shift 2 ;;
    --docs) docs="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--mailfiles N] [--docs N] [--seed N] [--keep DIR]" >&2; exit 2 ;;
  esac
done

domsim="$PWD/build/bin/domsim"
[ -x "$domsim" ] || { echo "no $domsim: run bash scripts/setup.sh first" >&2; exit 1; }
work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT

server="$work/generated"
[ -d "$server" ] || "$domsim" generate "$server" --mailfiles "$mailfiles" --docs "$docs" --seed "$seed" >/dev/null

# A copy of a server's settings and databases: run/ and the console log belong to its runs.
copy_server() {
  rm -rf "$2"
  mkdir -p "$2"
  cp "$1/notes.ini" "$2/"
  cp -r "$1/data" "$2/data"
}

survey() { "$domsim" load "$1" quorvel -R -O -a; }

# The paths quorvel.nsf of a server keeps a summary for, one a line.
summary_paths() { "$domsim" report "$1" --csv "$1/paths.csv" >/dev/null && tail -n +2 "$1/paths.csv" | cut -d, -f1 | sort; }

# Error lines of a run (file $2) that name a database of server $1 that exists; each is kept.
error_lines() {
  local count=0 line word path
  while IFS= read -r line; do
    for word in $(printf '%s\n' "$line" | tr '()' '  '); do
      path=$(printf '%s' "$word" | tr '\\' '/')
      case "$path" in *.nsf|*.ntf) ;; */*) path="$path.nsf" ;; *) continue ;; esac
      if [ -f "$1/data/$path" ]; then count=$((count + 1)); echo "$line" >>"$work/error-lines.txt"; break; fi
    done
  done < <(grep -F 'Quorvel: Error, ' "$2" || true)
  echo "$count"
}

declare -A made=([first]=0 [later]=0) failed=([first]=0 [later]=0)
failures="$work/report-failures.txt"
: >"$failures"
: >"$work/error-lines.txt"
# Reports in a loop from before the run starts until after it has ended; $2: first or later.
reports_beside_run() {
  local dir="$1" kind="$2" out="$work/report.out" err="$work/report.err"
  "$domsim" report "$dir" >"$out" 2>"$err" || true
  survey "$dir" >"$work/load.out" &
  local load=$! last=0
  while [ "$last" = 0 ]; do
    kill -0 "$load" 2>/dev/null || last=1
    made[$kind]=$((made[$kind] + 1))
    if ! "$domsim" report "$dir" >"$out" 2>"$err"; then
      failed[$kind]=$((failed[$kind] + 1))
      head -1 "$err" >>"$failures"
    fi
  done
  wait "$load" || echo "survey exit status $? beside reports" >&2
}

runs=0 errors=0 lost=0 unfinished=0
# One survey while domsim mail writes, from its first write until the survey has ended.
survey_beside_mail() {
  local dir="$1" name="$2" open="$3" before="$work/before"
  rm -rf "$before" && mkdir -p "$before" && cp "$dir"/data/quorvel.nsf* "$before/"
  rm -f "$dir/started"
  "$domsim" mail "$dir" --seed "$runs" --deliver 200000 --delete 2000 --during 300 --open "$open" --started "$dir/started" >"$work/mail.out" 2>&1 &
  local mail=$!
  while [ ! -e "$dir/started" ] && kill -0 "$mail" 2>/dev/null; do sleep 0.01; done
  survey "$dir" >"$work/$name.out" || true
  kill -TERM "$mail"
  wait "$mail" || echo "domsim mail exit status $?" >&2
  runs=$((runs + 1))
  [ "$(tail -1 "$work/$name.out")" = "Quorvel: Shutdown" ] || unfinished=$((unfinished + 1))
  errors=$((errors + $(error_lines "$dir" "$work/$name.out")))
  # The fresh survey of the final state: the mail files as they are now, quorvel.nsf as before.
  local fresh="$work/fresh"
  copy_server "$dir" "$fresh"
  rm -f "$fresh"/data/quorvel.nsf*
  cp "$before"/* "$fresh/data/"
  survey "$fresh" >/dev/null
  lost=$((lost + $(comm -23 <(summary_paths "$fresh") <(summary_paths "$dir") | grep -c . || true)))
}

start=$(date +%s)
for round in $(seq 1 "$rounds"); do
  live="$work/live"
  copy_server "$server" "$live"
  reports_beside_run "$live" first
  for run in 2 3; do reports_beside_run "$live" later; done
  # Mail keeps one file open (each write then checkpoints into the file) or many.
  copy_server "$server" "$live"
  for run in 1 2 3; do survey_beside_mail "$live" "run$run" $((run % 2 ? 1 : 64)); done
done

echo "server: $mailfiles mail files x $docs documents (seed $seed), $rounds rounds in $(( $(date +%s) - start )) s"
echo "reports beside the task: first runs ${made[first]} made, ${failed[first]} failed; later runs ${made[later]} made, ${failed[later]} failed"
if [ -s "$failures" ]; then sed 's/[0-9A-F]\{3,\} cannot/N cannot/' "$failures" | sort | uniq -c | sort -rn | head -5 | sed 's/^/  /'; fi
echo "surveys beside domsim mail --during: $runs runs, $unfinished without Shutdown, $errors error lines naming an existing database, $lost summaries lost"
if [ -s "$work/error-lines.txt" ]; then sort "$work/error-lines.txt" | uniq -c | sort -rn | head -5 | sed 's/^/  /'; fi

#!/usr/bin/env bash
# Sets everything up, makes the demo server from examples/ in demo/, runs the survey on it and
# writes its report page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
rm -rf demo
build/bin/domsim create demo examples/demo.json
build/bin/domsim load demo quorvel -d -R -O -a
echo
# Thirty nights of mail and surveys, so that the page shows trends and forecasts
# (NIGHTS=N for more or fewer). A quiet day of mail (two messages a mailbox), so that the demo's
# small quotas are reached after the thirty nights rather than within them.
MAIL="${MAIL:---deliver 6 --delete 2}" bash scripts/nights.sh demo "${NIGHTS:-30}"
echo
build/bin/domsim report demo --history quorvel-history.nsf --html demo/report.html
echo
echo "The report page: $(pwd)/demo/report.html"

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
build/bin/domsim report demo --html demo/report.html
echo
echo "The report page: $(pwd)/demo/report.html"

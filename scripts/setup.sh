#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages; chromium opens the report page
# in the browser test, MinGW-w64 cross-builds the system for Windows) when it is missing, then
# builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libsqlite3-dev nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev
          libbenchmark-dev tzdata chromium g++-mingw-w64-x86-64)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
  # The downloaded packages are not needed once installed, and the build wants the room.
  $SUDO apt-get clean
fi

# --packages-only: install what is missing and build nothing (the sanitizer build has its own folder).
[ "${1:-}" = "--packages-only" ] && exit 0

# The build takes about 200 MB: say so before it starts rather than fail half-way through.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt 300000 ]; then
  echo "Warning: only $((free_kb / 1024)) MB free on this disk; the build needs about 200 MB." >&2
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

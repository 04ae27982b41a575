#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the host tests (sanitizers), the Windows tests under Wine and a short run
# of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps test

jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# One wineserver for the whole run: a Wine start then costs a tenth.
source tools/wine-env
cormadil_wine_prefix null
cormadil_wine_start
trap 'wineserver -k 2>/dev/null || true' EXIT

status=0
echo "== host tests"
ctest --preset native -j "$jobs" || status=1
echo "== Windows tests (Wine)"
ctest --preset win64 -j "$jobs" || status=1
echo "== fuzz targets (a short run each)"
ctest --preset fuzz -j "$jobs" || status=1
exit $status

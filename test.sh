#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the host tests (sanitizers), the Windows tests under Wine and a short run
# of each fuzz target. Ends with a table of each phase's seconds
# (also in build/phases.txt).
set -euo pipefail
cd "$(dirname "$0")"
source tools/phases
phases_begin build/phases.txt
trap phases_table EXIT
phase install tools/install-deps test

jobs=$(nproc)
cmake --preset native >/dev/null
phase build-native cmake --build --preset native -j "$jobs"
cmake --preset win64 >/dev/null
phase build-win64 cmake --build --preset win64 -j "$jobs"
cmake --preset fuzz >/dev/null
phase build-fuzz cmake --build --preset fuzz -j "$jobs"

# One wineserver for the whole run: a Wine start then costs a tenth.
source tools/wine-env
phase wine-prefix cormadil_wine_prefix null
cormadil_wine_start
trap 'wineserver -k 2>/dev/null || true; phases_table' EXIT

status=0
echo "== host tests"
phase test-host ctest --preset native -j "$jobs" || status=1
echo "== Windows tests (Wine)"
phase test-wine ctest --preset win64 -j "$jobs" -E '_e2e$' || status=1
echo "== end to end on a simulated controller"
phase test-e2e ctest --preset win64 -j "$jobs" -R '_e2e$' || status=1
echo "== fuzz targets (a short run each)"
phase test-fuzz ctest --preset fuzz -j "$jobs" || status=1
exit $status

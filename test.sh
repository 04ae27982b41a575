#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the host tests (sanitizers), the Windows tests under Wine, the end-to-end
# scripts on a simulated controller and a short run of each fuzz target, and
# checks that the Markdown documents' links and commands point at what is there.
# Ends with a table of each phase's seconds (also in build/phases.txt).
#
# What does not wait for something else runs beside it: the Windows side's
# packages install and its Wine prefixes are made while the host programs
# the simulated controller needs and then the Windows side build (the
# compiler installed first); the rest of the host build (the fuzz targets
# with it), the host tests and the fuzz targets' runs go on while the
# Windows tests run. A
# background phase's output is kept in build/logs/ and shown once it has
# ended.
set -euo pipefail
cd "$(dirname "$0")"
source tools/phases
phases_begin build/phases.txt
logs=build/logs
mkdir -p "$logs"
jobs=$(nproc)
source tools/wine-env

# Background phases by name; on any exit the script waits for them, so no
# test is left running behind it.
declare -A background_pid
cleanup() {
  wait 2>/dev/null || true
  cormadil_wine_stop
  phases_table
}
trap cleanup EXIT

# Runs a phase in the background, its output into build/logs/NAME.log.
background() {
  local name=$1
  shift
  phase "$name" "$@" >"$logs/$name.log" 2>&1 &
  background_pid[$name]=$!
}
# Waits for a background phase and shows its output; returns its status.
finish() {
  local status=0
  wait "${background_pid[$1]}" || status=$?
  echo "== $1"
  cat "$logs/$1.log"
  return $status
}

# The Windows side's packages, then the Wine prefixes the tests run in. The
# compiler comes first and says so in a file: the Windows build starts
# once it is there, while Wine is still installing.
compiler_ready=$logs/compiler-ready
rm -f "$compiler_ready"
windows_side() {
  phase install-compiler tools/install-deps compiler || return 1
  touch "$compiler_ready"
  phase install-wine tools/install-deps windows || return 1
  phase wine-prefixes cormadil_test_prefixes
}
# Waits for the compiler; fails when the Windows side ended without it.
wait_compiler() {
  until [ -e "$compiler_ready" ]; do
    kill -0 "${background_pid[install-windows]}" 2>/dev/null || [ -e "$compiler_ready" ] || return 1
    sleep 0.2
  done
}

status=0
phase install-host tools/install-deps host
background install-windows windows_side
# The documents' links, images and commands: a fraction of a second, and a
# broken one is worth knowing before the long part of the run.
phase check-links tools/check-links || status=1

# The Windows tests need of the host build only the simulated controller's
# module responder and the image tool; the rest of it (the sanitized host
# tests, most of its time) is built beside the Windows tests, which then
# start once the Windows side is built instead of after both builds.
cmake --preset native >/dev/null
phase build-host-tools cmake --build --preset native -j "$jobs" --target kv7700-modules kv7700-image

wait_compiler || { finish install-windows; exit 1; }
cmake --preset win32 >/dev/null
phase build-win32 cmake --build --preset win32 -j "$jobs"
# The host build's rest (the fuzz targets with it) starts as soon as the
# Windows build has ended: on a fresh machine Wine still installs then, for
# half a minute and more. It is nice'd: beside the Windows tests it takes the
# cores they leave idle while they wait on windows and programs, and yields
# them when a test computes.
background build-native nice cmake --build --preset native -j "$jobs"
finish install-windows || exit 1

# One wineserver for the Windows tests: a Wine start then costs a tenth. The
# tests wait on windows and programs more than they compute (a third to a
# half of a core each, tools/test-cpu), so four times as many run at once
# as there are cores: on two cores the seven controllers' chains of
# end-to-end scripts and the tests that share drive C (which take turns)
# then all start at once, and none starts only once another has ended (the
# cores were idle 47 s of the run with six at once; with seven, the drive C
# chain was the last 10 s). The host tests and the fuzz targets go beside
# them (beside the Windows build they took the cores it needs). (Three
# times as many once made a backplane module's answer late: another
# controller's responder, at the same real-time priority, spun on its
# hung-up line and held the core; it now ends there.)
cormadil_wine_start
# The scripts that start ./run.sh find what it needs built, and must not
# build in the host build folder while the rest of it is built beside them.
export CORMADIL_BUILT=1
# The host tests and the fuzz targets' runs once the host build has ended,
# twice as many at once as there are cores: beside the Windows tests, with
# as many as cores, the fuzz targets' 10 s each came after the longest host
# tests and the run took 14 s longer.
background test-windows ctest --preset win32 -j $((jobs * 4))
if finish build-native; then
  phase test-host ctest --preset native -j $((jobs * 2)) || status=1
else
  status=1
fi
finish test-windows || status=1
exit $status

#!/usr/bin/env bash
# Installs what is missing, builds, and starts Cormadil under Wine on the
# simulated KV7700 in ./kv7700 (or $CORMADIL_HOME). Restarting the controller
# from the program boots it again and starts the program anew. Without a
# display it runs on a virtual screen, saves screenshots into
# build/screenshots/ and ends.
#   ./run.sh [--service]   --service: the technician's service mode, every page
#   ./run.sh VERB ARGS...  a command of cormadil.exe (/backup C:\CompactFlash\a.bak):
#                          run once on the controller, in its running session
#                          if ./run.sh shows its windows elsewhere or runs
#                          another command; prints and ends with the
#                          program's exit code
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
args=()
command=
for arg in "$@"; do
  case $arg in
    --service) args+=(/service) ;;
    /* | -*) args+=("$arg"); command=1 ;;
    *) [ -n "$command" ] || { echo "usage: ./run.sh [--service] | ./run.sh VERB ARGS..." >&2; exit 2; }
       args+=("$arg") ;;
  esac
done
# Two started together build one after the other: one build folder takes
# one build at a time. A test run that built what this needs says so
# (CORMADIL_BUILT=1): it builds the rest of a build folder meanwhile, and a
# second build in the same folder would spoil the first's records.
if [ -z "${CORMADIL_BUILT:-}" ]; then
  mkdir -p build
  exec {building}>build/run.lock
  flock "$building"
  # A command needs no screen, so nothing to show one with.
  if [ -n "$command" ]; then tools/install-deps test; else tools/install-deps run; fi

  jobs=$(nproc)
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$jobs" --target kv7700
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$jobs" --target kv7700-modules
  exec {building}>&-
fi

source tools/wine-env
source tools/kv7700
bin=$root/build/win32/bin
home=${CORMADIL_HOME:-$root/kv7700}
screen=1024x768
KV7700_SCREEN=$screen

if [ -n "$command" ]; then
  # The controller reaches only its own folder: a file of the Linux machine
  # named through drive Z would not be found, or a backup would be written
  # where nobody finds it. Refused before the controller starts.
  for arg in "${args[@]}"; do
    case $arg in
      [Zz]:*) kv7700_reaches "$home" "$arg" || {
          echo "./run.sh: $arg is outside the controller, which reaches only its own folder: put the file on" \
            "its card ($home/prefix/drive_c/CompactFlash) and name it C:\\CompactFlash\\..." >&2
          exit 64; } ;;
    esac
  done
  # A command needs no screen: with none, Wine's null driver shows its window
  # nowhere.
  # Commands side by side share the session: the first prepares and boots
  # it, the last to end stops it.
  trap kv7700_leave EXIT
  kv7700_join "$home" "$bin" "$root/build/native/sim/controller"
  code=0
  kv7700_command "$bin/cormadil.exe" "${args[@]}" || code=$?
  echo "cormadil.exe ${args[*]}: exit code $code"
  exit "$code"
fi

xvfb=
cleanup() {
  # A second signal while it stops must not leave half of it running.
  trap '' TERM INT HUP
  kv7700_leave
  # (The stop ends this shell's background jobs, the virtual screen among them.)
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  return 0
}
trap cleanup EXIT

headless=
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  display=:$((90 + RANDOM % 9))
  Xvfb "$display" -screen 0 ${screen}x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=$display
  sleep 1
fi

# (Never under a command that runs on the controller: it waits for them.)
kv7700_start "$home" "$bin" "$root/build/native/sim/controller"
echo "KV7700 controller folder: $home"
# Its FTP, Telnet and HTTP servers, on the ports run/network names.
kv7700_network_wait || true

if [ -z "$headless" ]; then
  kv7700_run "$bin/cormadil.exe" ${args[@]+"${args[@]}"} || true
  exit 0
fi

shots=$root/build/screenshots
mkdir -p "$shots"
# A program of the controller's session, as the windows it drives.
drive() { kv7700_wine "$bin/drive.exe" "$@"; }
shot() { sleep 0.7; import -display "$DISPLAY" -window root "$shots/$1.png"; echo "  $shots/$1.png"; }

kv7700_wine "$bin/cormadil.exe" ${args[@]+"${args[@]}"} &
app=$!
launcher="Cormadil for KV7700"
window="Cormadil Ver 1.0.0.0 for KV7700"
drive wait "$launcher" 60000
echo "Cormadil runs on a virtual screen (no DISPLAY); screenshots:"
shot launcher
if [ ${#args[@]} -gt 0 ]; then
  # Every tab of the service mode's General Setting window.
  service="$window - Service"
  drive click "$launcher" 1076 && drive wait "$service"
  mapfile -t labels < <(drive tabs "$service" | tr -d '\r')
  for label in "${labels[@]}"; do
    drive tab "$service" "$label"
    name=$(tr 'A-Z' 'a-z' <<<"$label" | tr -c 'a-z0-9\n' '-' | tr -s '-')
    shot "service-${name%-}"
  done
else
  drive click "$launcher" 1076 && drive wait "$window" && shot general-setting
fi
drive click "$launcher" 1075 && drive wait "$window" && shot system-configuration
drive close "$launcher"
wait "$app" || true

#!/usr/bin/env bash
# Service mode end to end: the real cormadil.exe started with /service on a
# fresh simulated controller, driven from another process as a technician
# would use it, by window captions, tab labels and control ids. The program
# runs as the controller runs it: each restart boots the controller and
# starts the program again, as it was started.
#   service.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
bin=$(realpath "$1")
hostbin=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/wine-env"
source "$root/tools/kv7700"
home=$root/build/e2e-kv7700
rm -rf "$home/run" "$home/flash.bin" "$home/hardware.txt"
trap kv7700_stop EXIT
kv7700_prepare "$home" "$bin" "$hostbin" >/dev/null
kv7700_boot >/dev/null
c=$WINEPREFIX/drive_c

launcher="Cormadil for KV7700"
window="Cormadil Ver 1.0.0.0 for KV7700"
service="$window - Service"
drive() { wine "$bin/drive.exe" "$@" </dev/null | tr -d '\r'; }
fail() { echo "service.sh: $*" >&2; exit 1; }
regvalue() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v {print $3}'; }
passed=()

# --- The default mode: one tab, no Maintenance page.
kv7700_wine "$bin/cormadil.exe" &
app=$!
drive wait "$launcher" 60000 || fail "no launcher"
drive click "$launcher" 1076 && drive wait "$window" || fail "no General Setting window"
[ "$(drive tabs "$window")" = "General Setting" ] || fail "default mode shows the tabs: $(drive tabs "$window")"
drive text "$window" 1131 >/dev/null 2>&1 && fail "default mode has a Maintenance button"
[ "$(drive enabled "$window" 1068)" = 0 ] || fail "default mode enables the memory slider"
drive close "$launcher"
code=0; wait "$app" || code=$?
[ "$code" = 0 ] || fail "the default program ended with $code"
passed+=("default mode")

# --- Service mode, restarted as the controller restarts it.
log=$home/run/service.log
kv7700_run "$bin/cormadil.exe" /service >"$log" 2>&1 &
runner=$!
restarts() { grep -c '^KV7700: restarting' "$log" || true; }
# Waits for restart number $1 and for the program to be back.
restarted() {
  for _ in $(seq 1200); do [ "$(restarts)" -ge "$1" ] && break; sleep 0.1; done
  [ "$(restarts)" -ge "$1" ] || fail "$2: the controller did not restart"
  drive wait "$launcher" 60000 || fail "$2: the program did not come back"
}
# Opens the General Setting window on the tab with that label.
open_tab() {
  drive click "$launcher" 1076
  drive wait "$service" || fail "no General Setting window in service mode"
  drive tab "$service" "$1" || fail "no tab \"$1\""
}
drive wait "$launcher" 60000 || fail "no launcher in service mode"

open_tab Maintenance
tabs=$(drive tabs "$service" | paste -sd '|')
[ "${tabs##*|}" = Maintenance ] || fail "the tabs: $tabs"
[ "${tabs%%|*}" = "General Setting" ] || fail "the tabs: $tabs"
[ "$(drive text "$service" 1136)" = '\CompactFlash\K5t5t_Backup.bak' ] || fail "the backup path field"
passed+=("service mode tabs")

# The memory boundary: moved with the slider, applied on the Maintenance page.
drive tab "$service" "General Setting"
[ "$(drive enabled "$service" 1068)" = 1 ] || fail "service mode leaves the memory slider disabled"
drive drag "$service" 1068 300
drive tab "$service" Maintenance
drive click "$service" 1141
for _ in $(seq 50); do [ -n "$(regvalue 'HKLM\NORVEX' MemDivision)" ] && break; sleep 0.1; done
[ "$(regvalue 'HKLM\NORVEX' MemDivision)" = 0x12c0 ] || fail "MemDivision is $(regvalue 'HKLM\NORVEX' MemDivision)"
passed+=("memory division")

# Confirm Registry saves the registry and restarts; the program comes back in
# service mode with the saved division.
drive click "$service" 1133
drive wait "Save Registry" && drive answer "Save Registry" yes >/dev/null || fail "no Save Registry question"
drive wait "System Reboot" && drive answer "System Reboot" yes >/dev/null || fail "no System Reboot question"
restarted 1 "Confirm Registry"
drive click "$launcher" 1076
drive wait "$service" || fail "the restart did not come back in service mode"
[ "$(regvalue 'HKLM\NORVEX' MemDivision)" = 0x12c0 ] || fail "the saved MemDivision did not survive the restart"
passed+=("restart in service mode")

drive close "$launcher"
code=0; wait "$runner" || code=$?
[ "$code" = 0 ] || fail "closing the launcher ended the program with $code"
echo "service.sh: passed: ${passed[*]/%/;}"

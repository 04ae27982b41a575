#!/usr/bin/env bash
# The real cormadil.exe on a simulated controller, driven from another
# process as a person would use it: by window captions and control ids,
# answering its message boxes.
#   program.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/wine-env"
script=program.sh
source "$root/tools/kv7700"
source "$root/tests/e2e/steps.sh"
kv7700_e2e_start "$script" "$1" "$2"
lap "the controller started"

launcher="Cormadil for KV7700"
window="Cormadil Ver 1.0.0.0 for KV7700"
drive() { kv7700_wine "$bin/drive.exe" "$@" | tr -d '\r'; }
depth() { kv7700_wine reg query 'HKLM\SOFTWARE\Geode' /v FrameBufferDepth | tr -d '\r' | awk '/FrameBufferDepth/ {print $3}'; }
# What the controller shows comes with a failure (fail, steps.sh).
report() { kv7700_report "$bin/drive.exe"; }
steps_report=report
start() { kv7700_wine "$bin/cormadil.exe" & app=$!; drive wait "$launcher" 60000 || fail "no launcher"; }
# (not in a subshell: only this shell can wait for the program)
ended() { code=0; wait "$app" || code=$?; }

# The System Configuration window shows the description's modules, the
# serially addressed one by the model it answers over COM1.
start
drive click "$launcher" 1075 && drive wait "$window"
[ "$(drive text "$window" 1006)" = "I-6712" ] || fail "slot 1"
[ "$(drive text "$window" 1007)" = "I-52R81" ] || fail "slot 2 (serially addressed)"
[ "$(drive text "$window" 1018)" = "4B 37 37 30 00 01 23 45" ] || fail "serial number"
# View Registry starts the registry viewer at its controller path.
drive click "$window" 1013
drive wait "Registry Editor" || fail "the registry viewer did not start"
drive close "Registry Editor"
# Without the viewer the page's own failure path shows.
viewer="$WINEPREFIX/drive_c/System_Disk/tools/RegistryViewer/RegView.exe"
mv "$viewer" "$viewer.away"
drive click "$window" 1013
drive wait "View Registry" || fail "no message for a missing viewer"
[ "$(drive answer "View Registry" ok)" = "CreateProcess failed" ] || fail "wrong message for a missing viewer"
mv "$viewer.away" "$viewer"
lap "System Configuration, View Registry"
drive click "$window" 1004 && drive gone "$window" 5000 || fail "Home did not hide the window"

# 24 Bpp, then Confirm Registry: save, then reboot.
drive click "$launcher" 1076 && drive wait "$window"
drive click "$window" 1123
sleep 0.5
[ "$(depth)" = "1800" ] || fail "24 Bpp wrote $(depth)"
drive click "$window" 1088
drive wait "Save Registry" && drive answer "Save Registry" yes >/dev/null
drive wait "System Reboot" && drive answer "System Reboot" yes >/dev/null
ended; [ "$code" = 75 ] || fail "Reset_Halvor did not restart (exit code $code)"
kv7700_boot >/dev/null
[ "$(depth)" = "1800" ] || fail "the saved depth did not survive the restart"
lap "24 Bpp saved, restart"

# "Change " opens the regional settings applet by its default action and
# waits for it; the page answers again once it is closed.
start
drive click "$launcher" 1076 && drive wait "$window"
drive click "$window" 1097
drive wait "Regional Settings" || fail "the regional settings applet did not open"
drive close "Regional Settings"
drive gone "Regional Settings" 10000 || fail "the applet did not close"
drive close "$launcher"
ended; [ "$code" = 0 ] || fail "closing the launcher did not end the program (exit code $code)"

# 32 Bpp without saving: gone after the next restart.
start
drive click "$launcher" 1076 && drive wait "$window"
drive click "$window" 1124
sleep 0.5
[ "$(depth)" = "2000" ] || fail "32 Bpp wrote $(depth)"
drive close "$launcher"
ended; [ "$code" = 0 ] || fail "closing the launcher did not end the program (exit code $code)"
kv7700_boot >/dev/null
[ "$(depth)" = "1800" ] || fail "an unsaved change survived the restart"
lap "regional settings, 32 Bpp unsaved"
echo "program.sh: 1 passed, 0 failed"

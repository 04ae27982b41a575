#!/usr/bin/env bash
# Installs what is missing, builds, and starts Cormadil under Wine on the
# simulated KV7700 in ./kv7700 (or $CORMADIL_HOME). Without a display it runs
# on a virtual screen and saves screenshots into build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
tools/install-deps run

cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)" --target cormadil TalPlatformSDK drive

home=${CORMADIL_HOME:-$root/kv7700}
mkdir -p "$home"
export CORMADIL_WINEPREFIX="$home/prefix"
source tools/wine-env
# One prefix serves a desktop and a headless run: X when there is a display.
cormadil_wine_prefix x11,null

bin=$root/build/win64/bin
# The controller's screen: a Wine desktop of its own, which also draws the
# window frames and captions where no window manager runs.
# Every program of the prefix (the driver of the screenshots too) shares it.
screen=1024x768
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d KV7700 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v KV7700 /d $screen /f >/dev/null 2>&1
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$bin/cormadil.exe"
fi

shots=$root/build/screenshots
mkdir -p "$shots"
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 ${screen}x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
sleep 1

drive() { wine "$bin/drive.exe" "$@"; }
shot() { sleep 0.7; import -display "$display" -window root "$shots/$1.png"; echo "  $shots/$1.png"; }

wine "$bin/cormadil.exe" &
app=$!
launcher="Cormadil for KV7700"
window="Cormadil Ver 1.0.0.0 for KV7700"
drive wait "$launcher" 60000
echo "Cormadil runs on a virtual screen (no DISPLAY); screenshots:"
shot launcher
drive click "$launcher" 1076 && drive wait "$window" && shot general-setting
drive click "$launcher" 1075 && drive wait "$window" && shot system-configuration
drive close "$launcher"
wait "$app" || true

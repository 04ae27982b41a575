#!/usr/bin/env bash
# End to end on a simulated controller of its own (build/e2e-kv7700): boots
# it, runs controller_test.exe in its prefix, and meets the backplane
# module answering fully, short, garbled and not at all.
#   controller.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
bin=$(realpath "$1")
hostbin=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$hostbin/kv7700-modules" ] || { echo "controller.sh: build the host target kv7700-modules first" >&2; exit 1; }
source "$root/tools/wine-env"
source "$root/tools/kv7700"
home=$root/build/e2e-kv7700
# A fresh controller each run; the prefix is kept, it takes long to make.
rm -rf "$home/run" "$home/flash.bin" "$home/hardware.txt"
trap kv7700_stop EXIT
kv7700_prepare "$home" "$bin" "$hostbin" >/dev/null
status=0
for answer in full short garbled none; do
  KV7700_ANSWER=$answer kv7700_boot >/dev/null
  KV7700_ANSWER=$answer wine "$bin/controller_test.exe" --gtest_filter='BackplaneLine.*' --gtest_brief=1 || status=1
done
wine "$bin/controller_test.exe" --gtest_filter='-BackplaneLine.*' || status=1

# A description with a fault stops the boot, naming the file and the line.
sed -i 's/^ram pages = 16384$/ram pages = lots/' "$home/hardware.txt"
line=$(grep -n '^ram pages = lots$' "$home/hardware.txt" | cut -d: -f1)
if message=$(wine "$bin/kv7700-boot.exe" 2>&1); then
  echo "controller.sh: a faulty description booted" >&2; status=1
elif ! grep -q "hardware.txt:$line: expected a positive number" <<<"$message"; then
  echo "controller.sh: the boot said: $message" >&2; status=1
fi
exit $status

#!/usr/bin/env bash
# End to end on a simulated controller of its own (build/e2e-kv7700): boots
# it, runs controller_test.exe in its prefix, and meets the backplane
# module answering fully, short, garbled, not at all, late and twice over.
#   controller.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=${KV7700_IMAGE_TOOL:-$root/build/native/tools/image/kv7700-image}
[ -x "$tool" ] || { echo "controller.sh: build the host target kv7700-image first" >&2; exit 1; }
source "$root/tools/wine-env"
script=controller.sh
source "$root/tools/kv7700"
source "$root/tests/e2e/steps.sh"
kv7700_e2e_start "$script" "$1" "$2"
lap "the controller started"
rm -f "$home/hardware.good"
status=0
# An OS image written through the OS image page: the controller restarts,
# with the image in its OS region and the registry it had saved cleared.
head -c 300000 /dev/urandom > "$home/run/os.nb0"
"$tool" make "$WINEPREFIX/drive_c/Temp/os.bin" --start 0x80001000 --flat "$home/run/os.nb0" >/dev/null
code=0
KV7700_OS_IMAGE='C:\Temp\os.bin' kv7700_wine "$bin/controller_test.exe" --gtest_filter='OsImageUpdate.*' --gtest_brief=1 || code=$?
if [ $code != 75 ]; then
  echo "controller.sh: the OS image update did not restart the controller (exit code $code)" >&2; status=1
elif ! kv7700_boot >"$home/run/boot.txt" || ! grep -q "no saved registry in flash, factory registry" "$home/run/boot.txt"; then
  echo "controller.sh: the restart after the update said: $(cat "$home/run/boot.txt")" >&2; status=1
elif ! cmp -s <(tail -c +$((0x80000 + 1)) "$home/flash.bin" | head -c 300000) "$home/run/os.nb0"; then
  echo "controller.sh: the OS region does not hold the image" >&2; status=1
fi
lap "OS image update"
for answer in full short garbled none; do
  KV7700_ANSWER=$answer kv7700_boot >/dev/null
  KV7700_ANSWER=$answer kv7700_wine "$bin/controller_test.exe" --gtest_filter='BackplaneLine.*' --gtest_brief=1 || status=1
done
lap "backplane answers"
kv7700_wine "$bin/controller_test.exe" --gtest_filter='-BackplaneLine*:LargeRam.*:SystemBackup.*' || status=1
lap "the other tests"

# Backup All writes \CompactFlash\K5t5t_Backup.bak; Restore All of that file
# brings the flash back byte for byte and restarts the controller.
kv7700_wine "$bin/controller_test.exe" --gtest_filter='SystemBackup.BackupAll*' --gtest_brief=1 || status=1
cp "$home/flash.bin" "$home/flash.backed-up"
code=0
kv7700_wine "$bin/controller_test.exe" --gtest_filter='SystemBackup.RestoreAll*' --gtest_brief=1 || code=$?
if [ "$code" != 75 ]; then
  echo "controller.sh: Restore All ended with exit code $code, not a restart" >&2; status=1
elif ! cmp -s "$home/flash.bin" "$home/flash.backed-up"; then
  echo "controller.sh: after Restore All the flash differs from the backed-up flash" >&2; status=1
fi
rm -f "$home/flash.backed-up"
lap "Backup All, Restore All"

cp "$home/hardware.txt" "$home/hardware.good"
# The description the controller was made with, changed by a sed script.
describe() { cp "$home/hardware.good" "$home/hardware.txt"; sed -i "$1" "$home/hardware.txt"; }
line_of() { grep -n "^$1\$" "$home/hardware.txt" | cut -d: -f1; }

# 4 GiB of RAM in 64 KiB pages: more pages than 32,767.
describe 's/^ram page size = .*/ram page size = 65536/; s/^ram pages = .*/ram pages = 65536/;
          s/^ram storage pages = .*/ram storage pages = 8192/; s/^ram refused storage pages = .*/ram refused storage pages = 40000-40015/'
kv7700_wine "$bin/controller_test.exe" --gtest_filter='LargeRam.*' --gtest_brief=1 || status=1
lap "large RAM"

# A serially addressed module in every slot, each answering late, or twice
# over: what one leaves on the backplane line never shows in another slot.
describe 's/^slot \([1-7]\) = .*/slot \1 = 6600 52R8\1/'
for answer in late long; do
  KV7700_ANSWER=$answer kv7700_boot >/dev/null
  KV7700_ANSWER=$answer kv7700_wine "$bin/controller_test.exe" --gtest_filter='BackplaneLineAllSerial.*' --gtest_brief=1 || status=1
done
lap "serial modules late and twice"

# A faulty description stops the boot, naming the file the person edits
# (its Linux path) and the line; a layout that no bus can carry is such a
# fault, not one of the flash contents.
file=$(realpath -m "$home/hardware.txt")
boot_says() {
  local message
  if message=$(kv7700_wine "$bin/kv7700-boot.exe" 2>&1); then
    echo "controller.sh: a faulty controller booted" >&2; status=1
  elif ! grep -qF "$1" <<<"$message"; then
    echo "controller.sh: the boot said: $message" >&2; echo "  expected: $1" >&2; status=1
  fi
}
describe 's/^ram pages = 16384$/ram pages = lots/'
boot_says "KV7700: $file:$(line_of 'ram pages = lots'): expected a positive number"
describe 's/^flash = .*/flash = 3x28F128J3/'
boot_says "KV7700: $file:$(line_of 'flash = 3x28F128J3'): flash layout \"3x28F128J3\": 3 chips side by side"
# Flash contents made for another layout are the flash contents' fault; the
# message names both files.
describe 's/^flash = .*/flash = 4xAm29F016D*2/'
boot_says "KV7700: the flash contents $(realpath -m "$home/flash.bin") cannot be used with the flash of $file:$(line_of 'flash = 4xAm29F016D\*2'): it holds 33554432 bytes"
cp "$home/hardware.good" "$home/hardware.txt"
lap "faulty descriptions"
exit $status

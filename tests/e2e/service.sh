#!/usr/bin/env bash
# Service mode end to end: the real cormadil.exe started with /service on a
# fresh simulated controller, driven from another process as a technician
# would use it, by window captions, tab labels and control ids. The program
# runs as the controller runs it: each restart boots the controller and
# starts the program again, as it was started.
#   service.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=${KV7700_IMAGE_TOOL:-$root/build/native/tools/image/kv7700-image}
[ -x "$tool" ] || { echo "service.sh: build the host target kv7700-image first" >&2; exit 1; }
script=service.sh
source "$root/tests/e2e/helpers.sh" "$1" "$2"
# What earlier runs left on the controller's drive.
rm -f "$c/CompactFlash/K5t5t_Backup.bak" "$c/Temp/"*.bin "$c/System_Disk/monitor.exe"

tabs_expected="General Setting|OS Image Update|Network Services|I/O Slots|Auto Execute|Maintenance"
# A query that fails other than by not finding the value (reg's 1) says how
# on the script's output: an empty answer alone could not tell a missing
# value from a reg that did not run.
regvalue() {
  local out status=0
  out=$(kv7700_wine reg query "$1" /v "$2" 2>"$home/run/reg.err") || status=$?
  [ "$status" -le 1 ] || echo "$script: reg query $1 /v $2 ended with $status: $(tr -d '\r' <"$home/run/reg.err")" >&2
  tr -d '\r' <<<"$out" | awk -v v="$2" '$1 == v {print $3}'
}
# Waits until a value reads as expected; the registry is written by another process.
regwait() { for _ in $(seq 50); do [ "$(regvalue "$1" "$2")" = "$3" ] && return 0; sleep 0.1; done; return 1; }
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
lap "default mode"

# --- Service mode, restarted as the controller restarts it. The flash takes
# 3 % of its parts' real time: long enough to watch its work.
export KV7700_FLASH_PACE=0.03
runner_log=$home/run/service.log
kv7700_run "$bin/cormadil.exe" /service >"$runner_log" 2>&1 &
runner=$!
# Saves the registry from the Maintenance page and restarts.
confirm_registry_and_restart() {
  open_tab Maintenance
  drive click "$service" 1133
  drive wait "Save Registry" && drive answer "Save Registry" yes >/dev/null || fail "$2: no Save Registry question"
  drive wait "System Reboot" && drive answer "System Reboot" yes >/dev/null || fail "$2: no System Reboot question"
  restarted "$1" "$2"
}
drive wait "$launcher" 60000 || fail "no launcher in service mode"

open_tab Maintenance
[ "$(drive tabs "$service" | paste -sd '|')" = "$tabs_expected" ] || fail "the tabs: $(drive tabs "$service" | paste -sd '|')"
[ "$(drive text "$service" 1136)" = '\CompactFlash\K5t5t_Backup.bak' ] || fail "the backup path field"
passed+=("service mode tabs")
lap "service mode tabs"

# The memory boundary: moved with the slider, applied on the Maintenance page.
open_tab "General Setting"
[ "$(drive enabled "$service" 1068)" = 1 ] || fail "service mode leaves the memory slider disabled"
drive drag "$service" 1068 300
open_tab Maintenance
drive click "$service" 1141
regwait 'HKLM\NORVEX' MemDivision 0x12c0 || fail "MemDivision is $(regvalue 'HKLM\NORVEX' MemDivision)"
passed+=("memory division")
lap "memory division"

# Auto-execute: Program 3 takes a program chosen with Browse.
touch "$c/System_Disk/monitor.exe"
open_tab "Auto Execute"
drive tap "$service" 1021
for _ in $(seq 50); do [ "$(drive enabled "$service" 1036)" = 1 ] && break; sleep 0.1; done
[ "$(drive enabled "$service" 1036)" = 1 ] || fail "Browse stays disabled after a tap on Program 3"
drive click "$service" 1036
choose 'C:\System_Disk\monitor.exe'
[ "$(drive text "$service" 1021)" = 'C:\System_Disk\monitor.exe' ] || fail "Program 3 reads $(drive text "$service" 1021)"
drive click "$service" 1081
regwait 'HKLM\Init' Launch82 'C:\System_Disk\monitor.exe' || fail "Launch82 is $(regvalue 'HKLM\Init' Launch82)"
passed+=("auto-execute")
lap "auto-execute"

# Network: a password with FTP authentication on, kept over a restart. Pa1
# holds each character XOR the key 3C 71 9E 0B D2 64, as 16 bits.
open_tab "Network Services"
[ "$(drive checked "$service" 1063)" = 0 ] || fail "FTP authentication is on at the start"
drive toggle "$service" 1063
for _ in $(seq 50); do [ "$(drive enabled "$service" 1065)" = 1 ] && break; sleep 0.1; done
[ "$(drive checked "$service" 1063)" = 1 ] || fail "the FTP Server box did not check"
drive type "$service" 1065 'Kv77#pw'
drive type "$service" 1066 'Kv77#pw'
drive click "$service" 1061
regwait 'HKLM\NORVEX' Pa2 0x7 || fail "Pa2 is $(regvalue 'HKLM\NORVEX' Pa2)"
[ "$(regvalue 'HKLM\NORVEX' Pa1)" = 77000700A9003C00F10014004B00 ] || fail "Pa1 is $(regvalue 'HKLM\NORVEX' Pa1)"
[ "$(regvalue 'HKLM\comm\FTPD' UseAuthentication)" = 0x1 ] || fail "FTP UseAuthentication is not 1"
confirm_registry_and_restart 1 "network password"
# (open_tab finds the window by its service-mode caption: the program came
# back in service mode.)
open_tab "Network Services"
[ "$(drive checked "$service" 1063)" = 1 ] || fail "FTP authentication is off after the restart"
[ "$(drive text "$service" 1065)" = '*******' ] || fail "the password box shows \"$(drive text "$service" 1065)\""
[ "$(drive text "$service" 1066)" = '*******' ] || fail "the confirmation box shows \"$(drive text "$service" 1066)\""
[ "$(regvalue 'HKLM\Init' Launch82)" = 'C:\System_Disk\monitor.exe' ] || fail "Launch82 did not survive the restart"
[ "$(regvalue 'HKLM\NORVEX' MemDivision)" = 0x12c0 ] || fail "MemDivision did not survive the restart"
passed+=("network password" "restart in service mode")
lap "network password" "restart in service mode"

# Backups: Backup All writes the system region and its CheckSUM; a byte of
# the flash changed afterwards comes back with Restore All, which restarts.
backup=$c/CompactFlash/K5t5t_Backup.bak
open_tab Maintenance
# Dump Registry first: the registry region, as it is, into the fixed file.
rm -f "$c/CompactFlash/NORVEX/Tools/BackUp.REG"
drive click "$service" 1131
drive wait "Save Registry" && drive answer "Save Registry" yes >/dev/null || fail "Dump Registry asked nothing"
drive wait Cormadil || fail "Dump Registry showed no message"
[ "$(drive answer Cormadil ok)" = "Registry dump to dumpfile successed." ] || fail "Dump Registry did not succeed"
cmp -s "$c/CompactFlash/NORVEX/Tools/BackUp.REG" <(tail -c +$((0x1F40000 + 1)) "$flash") \
  || fail "the registry dump does not hold the registry region"
drive click "$service" 1137
drive wait Cormadil 120000 || fail "Backup All showed no summary"
[ "$(drive answer Cormadil ok)" = "BackupAll OK !" ] || fail "Backup All did not succeed"
[ "$(stat -c %s "$backup")" = 33030148 ] || fail "the backup file has $(stat -c %s "$backup") bytes"
cmp -s <(head -c 33030144 "$backup") <(system) || fail "the backup file does not hold the system region"
[ "$(tail -c 4 "$backup" | checksum)" = "$(system | checksum)" ] || fail "the backup file's CheckSUM is wrong"
lap "Dump Registry, Backup All"
# A byte of every block of the OS image region, zeroed behind the program's
# back: the restore leaves blocks that hold the file's bytes alone, so each
# of these gives it an erase to make, and the bar something to show.
perl -e 'open(my $f, "+<", $ARGV[0]) or die;
         for (my $at = 0x80000 + 0x1000; $at < 0x1F40000; $at += 0x40000) { seek($f, $at, 0); print $f "\x00" }' "$flash"
cmp -s <(head -c 33030144 "$backup") <(system) && fail "the flash did not change"
drive click "$service" 1138
choose 'C:\CompactFlash\K5t5t_Backup.bak'
drive wait Cormadil || fail "Restore All gave no notice"
# While it works, the Maintenance page's bar moves and the window answers,
# shut to input: every reading is an answer of the window, framed by two
# looks at whether it takes input. The restore begins the moment the notice
# is answered and may be half done by the time another Wine process has
# started, so the watcher is running before the answer (it says "watching").
bar=$home/run/restore-all-bar.txt
rm -f "$bar"
kv7700_wine "$bin/drive.exe" watchbar "$service" 1143 Cormadil </dev/null >"$bar" &
watcher=$!
until [ -s "$bar" ]; do
  kill -0 "$watcher" 2>/dev/null || fail "the bar's watcher did not start"
  sleep 0.05
done
[ "$(drive answer Cormadil ok)" = "Please wait about 3 minutes,the halvor will reboot after finish." ] || fail "Restore All's notice"
watched=0; wait "$watcher" || watched=$?
[ "$watched" != 2 ] || fail "Restore All's notice stayed"
[ "$watched" = 0 ] || fail "the bar could not be read during Restore All (exit code $watched)"
readings=()
while read -r position open; do
  if [ "$position" -gt 0 ] && [ "$position" -lt 100 ]; then
    [ "$open" = 1 ] && fail "the window took input at $position % of Restore All"
    readings+=("$position")
  fi
done < <(tail -n +2 "$bar" | tr -d '\r')
[ "${#readings[@]}" -ge 3 ] || fail "the bar moved through ${readings[*]:-nothing}"
drive wait Cormadil 300000 || fail "Restore All showed no summary"
[ "$(drive answer Cormadil ok)" = "Restore Backup File OK !" ] || fail "Restore All did not succeed"
restarted 2 "Restore All"
cmp -s <(head -c 33030144 "$backup") <(system) || fail "Restore All did not bring the flash back"
lap "Restore All, watched, restarted"
# A Restore All of what the flash already holds erases and programs nothing,
# and still restarts, as its notice says.
before=$(md5sum < "$flash")
open_tab Maintenance
drive click "$service" 1138
choose 'C:\CompactFlash\K5t5t_Backup.bak'
drive wait Cormadil && drive answer Cormadil ok >/dev/null || fail "the second Restore All gave no notice"
drive wait Cormadil 300000 || fail "the second Restore All showed no summary"
[ "$(drive answer Cormadil ok)" = "Restore Backup File OK !" ] || fail "the second Restore All did not succeed"
restarted 3 "a Restore All of the flash as it is"
[ "$(md5sum < "$flash")" = "$before" ] || fail "a Restore All of the flash as it is changed it"
passed+=("backups, with progress")
lap "backups, with progress"

# Slots: Change To New Module on the controller's pair of 2-port modules
# (RS232 in slot 1, RS485 in slot 3); after the restart the tree shows slot
# 1's ports registered as COM5 and COM6 and slot 3's as COM7 and COM8.
open_tab "I/O Slots"
drive tree "$service" 1113 > "$home/run/tree-before.txt"
grep -q '^  ' "$home/run/tree-before.txt" && fail "a fresh controller shows registered ports: $(cat "$home/run/tree-before.txt")"
drive select "$service" 1113 'Slot_1: I-6712' || fail "no slot 1 in the tree: $(cat "$home/run/tree-before.txt")"
drive click "$service" 1114
restarted 4 "Change To New Module"
lap "Change To New Module, restarted"
open_tab "I/O Slots"
drive tree "$service" 1113 > "$home/run/tree-after.txt"
diff -u - "$home/run/tree-after.txt" <<'TREE' || fail "the tree after the registration differs (above)"
Slot_1: I-6712
  Com 5:
    I/O Base:8000140
    SYSINTR:2c
  Com 6:
    I/O Base:8000160
    SYSINTR:2d
Slot_3: I-6742
  Com 7:
    I/O Base:8000340
    SYSINTR:2e
  Com 8:
    I/O Base:8000360
    SYSINTR:2f
Slot_4: I-6620
Slot_5: I-6631
TREE
# COM5 is slot 1's first port: what the program's side sends reaches the
# device plugged in there, and the device's answer comes back.
[ -e "$home/run/com5-far" ] || fail "the restart brought up no COM5"
printf 'KV7700 module here' > "$home/run/com5-far"
[ "$(drive com COM5 'are you there?')" = 'KV7700 module here' ] || fail "COM5 brought no answer"
[ "$(timeout 5 head -c 14 "$home/run/com5-far" || true)" = 'are you there?' ] || fail "COM5's far end got nothing"
passed+=("slot modules")
lap "slot modules"

# OS image update: a broken image leaves the flash as it was; a good one is
# written, the controller restarts and the OS region holds it byte for byte.
head -c 300000 /dev/urandom > "$home/run/os.nb0"
"$tool" make "$c/Temp/os.bin" --start 0x80001000 --flat "$home/run/os.nb0" >/dev/null
cp "$c/Temp/os.bin" "$c/Temp/broken.bin"
# One data byte of the first record changed: its checksum no longer holds.
perl -e 'open(my $f, "+<", $ARGV[0]) or die; seek($f, 100, 0); read($f, my $b, 1); seek($f, 100, 0); print $f chr(ord($b) ^ 0x5A)' "$c/Temp/broken.bin"
before=$(md5sum < "$flash")
open_tab "OS Image Update"
drive click "$service" 1045
choose 'C:\Temp\broken.bin'
[ "$(drive enabled "$service" 1048)" = 1 ] || fail "Write to Flash Now stays disabled for a .bin file"
drive click "$service" 1048
drive wait ERROR || fail "a broken image gave no message"
drive answer ERROR ok >/dev/null
[ "$(md5sum < "$flash")" = "$before" ] || fail "a broken image changed the flash"
lap "a broken OS image refused"
drive click "$service" 1045
choose 'C:\Temp\os.bin'
backup_sum=$(md5sum < "$backup")
# While the flash is erased and written nothing else starts: the window takes
# no input, a tab that another program chooses stays, a posted Backup All is
# dropped. The chip holds still in the middle of the write while the test
# looks: a loaded machine would otherwise finish it first.
kv7700_hold_flash "$home"
drive click "$service" 1048
writing=
for _ in $(seq 600); do case "$(drive text "$service" 1047)" in "Now "*) writing=1; break ;; esac; sleep 0.05; done
[ -n "$writing" ] || fail "the OS write showed no progress: $(drive text "$service" 1047)"
[ "$(drive windowenabled "$service")" = 0 ] || fail "the window takes input during the OS write"
drive tab "$service" "I/O Slots"
[ "$(drive selected "$service")" = "OS Image Update" ] || fail "another tab came up during the OS write"
drive click "$service" 1137
kv7700_release_flash "$home"
restarted 5 "OS image update"
# The session that restart began (the factory registry brings no COM ports)
# keeps its desktop held, whatever shell booted it: its holder ended with
# the restart's boot, and the desktop could close under the next windows.
held=
for pid in $(pgrep -f 'kv7700-desktop\.exe' || true); do
  [ "/proc/$pid/ns/pid" -ef "/proc/$(_kv7700_server_pid)/ns/pid" ] && held=1
done
[ -n "$held" ] || fail "the session after the OS update has no desktop holder"
[ "$(md5sum < "$backup")" = "$backup_sum" ] || fail "a Backup All ran during the OS write"
cmp -s <(tail -c +$((0x80000 + 1)) "$flash" | head -c 300000) "$home/run/os.nb0" || fail "the OS region does not hold the image"
passed+=("OS image update, locked while it writes")
lap "OS image update, locked while it writes"

# The same image again: the controller holds it, with settings saved in its
# hive since; a box says so, nothing is written, and nothing restarts.
printf 'settings' | dd of="$flash" bs=1 seek=$((0x1F40000 + 16)) conv=notrunc status=none
before=$(md5sum < "$flash")
open_tab "OS Image Update"
drive click "$service" 1045
choose 'C:\Temp\os.bin'
drive click "$service" 1048
drive wait Cormadil || fail "the image the controller holds gave no box"
[ "$(drive answer Cormadil ok)" = "The controller already holds this OS image. Nothing was written, the settings are kept, and the controller is not restarted." ] ||
  fail "the image the controller holds: another box"
[ "$(md5sum < "$flash")" = "$before" ] || fail "the image the controller holds changed the flash"
[ "$(starts)" = 6 ] || fail "the image the controller holds restarted the controller"
passed+=("OS image update of the image the controller holds")
lap "OS image update of the image the controller holds"

drive close "$launcher"
code=0; wait "$runner" || code=$?
[ "$code" = 0 ] || fail "closing the launcher ended the program with $code"
echo "service.sh: passed: ${passed[*]/%/;}"

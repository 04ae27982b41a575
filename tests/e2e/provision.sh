#!/usr/bin/env bash
# Commands end to end: the real cormadil.exe run with a verb on a simulated
# controller, as a provisioning script runs it, while the same program shows
# its windows in service mode (restarted as the controller restarts it).
# Exit codes, the flash before and after, the restarts (boots) each command
# caused, the log's lines, and one flash writer at a time between a command
# and the windows.
#   provision.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=provision.sh
source "$root/tests/e2e/helpers.sh" "$1" "$2"
cflog=$c/CompactFlash/cormadil.log
# (A command's own words come first in a failure's report.)
report() { echo "the last command said:"; tail -n 5 "$home/run/command.out" 2>/dev/null; kv7700_report "$bin/drive.exe"; }
rm -f "$c/CompactFlash/"*.bak "$c/CompactFlash/"*.tmp "$c/CompactFlash/"*.old "$cflog"

# Flash geometry of the default description (2 x 28F128J3): 256 KiB blocks;
# the system region from 0x80000 to the end, the registry hive its last 3.
block=$((0x40000))
system_start=$((0x80000))
registry_start=$((0x1F40000))
backup_size=$((0x1F80000 + 4))
# A programmed OS image, so that equal and differing blocks mean something.
head -c $((registry_start - system_start)) /dev/urandom |
  dd of="$flash" bs=1M seek=$system_start oflag=seek_bytes conv=notrunc status=none

# Commands run through kv7700_command; each one's output is kept, and their
# start scripts' output, with the windows', counts the boots.
commands_log=$home/run/commands.log
: >"$commands_log"
run_command() {
  code=0
  kv7700_command "$bin/cormadil.exe" "$@" >"$home/run/command.out" 2>&1 || code=$?
  cat "$home/run/command.out" >>"$commands_log"
}
boots() { cat "$runner_log" "$commands_log" | grep -c -e '^KV7700: registry loaded' -e '^KV7700: no saved registry' || true; }
runs=0  # command runs, each of which logs one line
flashsum() { md5sum <"$flash"; }
# (A quoted value escapes its quotes and backslashes with a backslash.)
field() { tail -n 1 "$cflog" | grep -oE "(^| )$1=(\"([^\"\\]|\\\\.)*\"|[^ ]*)" | sed 's/^ //' | cut -d= -f2-; }
# The last log line holds these fields (name=value ...) and is the run's own.
logged() {
  local lines pair
  lines=$(wc -l <"$cflog")
  [ "$lines" = "$runs" ] || fail "$1: the log has $lines lines after $runs runs"
  shift
  for pair in "$@"; do
    [ "$(field "${pair%%=*}")" = "${pair#*=}" ] || fail "log field ${pair%%=*} is $(field "${pair%%=*}"), not ${pair#*=}: $(tail -n 1 "$cflog")"
  done
}
# The stored CheckSUM of a backup as the log shows it: its four bytes in order.
stored_sum() { tail -c 4 "$1" | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }
passed=()

export KV7700_FLASH_PACE=0.03
runner_log=$home/run/windows.log
kv7700_run "$bin/cormadil.exe" /service >"$runner_log" 2>&1 &
runner=$!
unset KV7700_FLASH_PACE
drive wait "$launcher" 60000 || fail "no launcher in service mode"

# --- Back up, then restore that backup: nothing to change, no restart.
a=$c/CompactFlash/a.bak
before=$(flashsum)
run_command /backup 'C:\CompactFlash\a.bak'; runs=$((runs + 1))
[ "$code" = 0 ] || fail "/backup ended with $code: $(cat "$home/run/command.out")"
[ "$(stat -c %s "$a")" = "$backup_size" ] || fail "the backup has $(stat -c %s "$a") bytes"
cmp -s <(head -c $((backup_size - 4)) "$a") <(system) || fail "the backup does not hold the system region"
[ "$(tail -c 4 "$a" | checksum)" = "$(system | checksum)" ] || fail "the backup's CheckSUM is wrong"
logged "/backup" verb=backup file='"C:\\CompactFlash\\a.bak"' size="$backup_size" checksum="$(stored_sum "$a")" code=0
# The same line on the command's own output, where a shell started it.
grep -qF "$(tail -n 1 "$cflog")" "$home/run/command.out" || fail "/backup printed no log line: $(cat "$home/run/command.out")"
run_command /restore 'C:\CompactFlash\a.bak'; runs=$((runs + 1))
[ "$code" = 0 ] || fail "/restore of the flash's own backup ended with $code"
logged "/restore of the flash's own backup" verb=restore size="$backup_size" os-blocks=0 registry-blocks=0 code=0 \
  result='"unchanged: nothing needed changing"'
[ "$(flashsum)" = "$before" ] || fail "/restore of the flash's own backup changed the flash"
[ "$(boots)" = 0 ] && [ "$(starts)" = 1 ] || fail "/restore of the flash's own backup restarted the controller"
passed+=("backup, restore of it unchanged")
lap "backup, restore of it unchanged"

# --- Another controller's backup: three blocks differ (two of the OS image,
# one of the registry hive), its CheckSUM made right again.
b=$c/CompactFlash/b.bak
cp "$a" "$b"
changed_blocks=(7 90 $(((registry_start - system_start) / block + 1)))
for n in "${changed_blocks[@]}"; do
  head -c 4096 /dev/urandom | dd of="$b" bs=4096 seek=$((n * block + 8192)) oflag=seek_bytes conv=notrunc status=none
done
head -c $((backup_size - 4)) "$b" | checksum |
  perl -ne 'print pack("V", hex($_))' | dd of="$b" bs=4 seek=$((backup_size - 4)) oflag=seek_bytes conv=notrunc status=none
run_command /compare 'C:\CompactFlash\b.bak'; runs=$((runs + 1))
[ "$code" = 2 ] || fail "/compare of a differing backup ended with $code"
logged "/compare" verb=compare os-blocks=2 registry-blocks=1 code=2
run_command /compare 'C:\CompactFlash\a.bak'; runs=$((runs + 1))
[ "$code" = 0 ] || fail "/compare of the flash's own backup ended with $code"
logged "/compare of the flash's own backup" os-blocks=0 registry-blocks=0 code=0
[ "$(flashsum)" = "$before" ] || fail "/compare changed the flash"

cp "$flash" "$home/run/flash.before"
run_command /restore 'C:\CompactFlash\b.bak'; runs=$((runs + 1))
# The restart ends the command with the restart code after its log line.
[ "$code" = 75 ] || fail "/restore of another controller's backup ended with $code, not a restart"
logged "/restore of another controller's backup" verb=restore file='"C:\\CompactFlash\\b.bak"' \
  checksum="$(stored_sum "$b")" os-blocks=2 registry-blocks=1 code=2
restarted 1 "/restore of another controller's backup"
[ "$(boots)" = 1 ] || fail "/restore of another controller's backup booted the controller $(boots) times"
cmp -s <(head -c $((backup_size - 4)) "$b") <(system) || fail "the system region does not hold the other backup"
cmp -s <(head -c $system_start "$flash") <(head -c $system_start "$home/run/flash.before") ||
  fail "the restore changed the flash before the system region"
differing=$({ cmp -l "$flash" "$home/run/flash.before" || true; } | awk -v s=$system_start -v b=$block '{ print int(($1 - 1 - s) / b) }' | sort -un | paste -sd ' ')
[ "$differing" = "${changed_blocks[*]}" ] || fail "the blocks that changed are $differing, not ${changed_blocks[*]}"
passed+=("compare, restore of another backup with one restart")
lap "compare, restore of another backup with one restart"

# --- /norestart: the flash changes, the program ends with 2 and nothing restarts.
run_command /restore 'C:\CompactFlash\a.bak' -NoRestart; runs=$((runs + 1))
[ "$code" = 2 ] || fail "/restore /norestart ended with $code"
logged "/restore /norestart" os-blocks=2 registry-blocks=1 code=2
cmp -s <(head -c $((backup_size - 4)) "$a") <(system) || fail "/restore /norestart did not bring the backup back"
[ "$(boots)" = 1 ] && [ "$(starts)" = 2 ] || fail "/restore /norestart restarted the controller"
passed+=("norestart")
lap "norestart"

# --- Refused files: the flash stays as it is, nothing restarts.
before=$(flashsum)
cp "$b" "$c/CompactFlash/bad.bak"
damage_byte "$c/CompactFlash/bad.bak" $((5 * block + 77))
for file in bad.bak missing.bak; do
  run_command /restore "C:\\CompactFlash\\$file"; runs=$((runs + 1))
  [ "$code" = 3 ] || fail "/restore of $file ended with $code"
  logged "/restore of $file" file="\"C:\\\\CompactFlash\\\\$file\"" code=3
  case $(field result) in '"refused: '*) ;; *) fail "/restore of $file: result $(field result)" ;; esac
  [ "$(flashsum)" = "$before" ] || fail "/restore of $file changed the flash"
done
logged "/restore of a missing file" size=- checksum=-
[ "$(boots)" = 1 ] && [ "$(starts)" = 2 ] || fail "a refused file restarted the controller"
passed+=("refused files")
lap "refused files"

# --- Usage errors: nothing done (no backup written, the flash as it was),
# and said so in the log.
for words in "/backup" "/backup C:\\CompactFlash\\u.bak /restore C:\\CompactFlash\\a.bak" \
             "/backup C:\\CompactFlash\\u.bak /frobnicate" "/compare C:\\CompactFlash\\a.bak C:\\CompactFlash\\u.bak"; do
  read -ra argv <<<"$words"
  run_command "${argv[@]}"; runs=$((runs + 1))
  [ "$code" = 64 ] || fail "\"$words\" ended with $code, not the usage error"
  logged "\"$words\"" code=64
  [ ! -e "$c/CompactFlash/u.bak" ] || fail "\"$words\" wrote a backup"
done
[ "$(flashsum)" = "$before" ] || fail "a usage error changed the flash"
passed+=("usage errors")
lap "usage errors"

# --- One flash writer at a time. Restore All in the windows, paced, with
# every OS image block to bring back (a byte of each changed behind the
# program's back): a command's /restore meanwhile is refused at once.
spoil() {
  perl -e 'open(my $f, "+<", $ARGV[0]) or die;
           for (my $at = 0x80000 + 0x1000; $at < 0x1F40000; $at += 0x40000) { seek($f, $at, 0); read($f, my $x, 1); seek($f, $at, 0); print $f chr(ord($x) ^ 0xA5) }' "$flash"
}
# Clicks Restore All and chooses $1; prints the texts of the boxes that
# follow, up to the busy box or the summary.
restore_all() {
  open_tab Maintenance
  drive click "$service" 1138
  choose "$1"
  # The boxes share the application's caption: a box is told from the
  # notice answered before it, which may not have gone yet, by its text.
  local text notice=
  for _ in $(seq 3000); do
    drive wait Cormadil 300000 || { echo "provision.sh: no box came (exit $?)" >&2; return 1; }
    text=$(drive text Cormadil 65535)
    [ "$text" != "$notice" ] || { sleep 0.1; continue; }
    drive answer Cormadil ok >/dev/null
    echo "$text"
    case $text in "Please wait"*) notice=$text ;; *) return 0 ;; esac
  done
}
# Restore All holds in its first erase while the command runs.
spoil
kv7700_hold_flash "$home"
restore_all 'C:\CompactFlash\a.bak' >"$home/run/restore-all.txt" &
clicker=$!
kv7700_flash_held "$home" || fail "Restore All did not begin writing"
run_command /restore 'C:\CompactFlash\b.bak'; runs=$((runs + 1))
kv7700_release_flash "$home"
[ "$code" = 5 ] || fail "/restore during Restore All ended with $code"
logged "/restore during Restore All" code=5
case $(field result) in '"busy: '*) ;; *) fail "/restore during Restore All: result $(field result)" ;; esac
wait "$clicker" || fail "Restore All did not end"
[ "$(tail -n 1 "$home/run/restore-all.txt")" = "Restore Backup File OK !" ] || fail "Restore All said: $(cat "$home/run/restore-all.txt")"
restarted 2 "Restore All"
cmp -s <(head -c $((backup_size - 4)) "$a") <(system) || fail "the flash does not hold Restore All's file"
[ "$(boots)" = 2 ] || fail "Restore All with a refused command booted $(($(boots) - 1)) times"
passed+=("a command while the windows write")
lap "a command while the windows write"

# The other way: a paced /restore runs (held in its first erase meanwhile);
# Restore All in the windows shows the busy box and does nothing; the
# command's restart is the only one.
spoil
kv7700_hold_flash "$home"
(export KV7700_FLASH_PACE=0.03; run_command /restore 'C:\CompactFlash\b.bak'; exit "$code") &
writer=$!
kv7700_flash_held "$home" || fail "the paced /restore did not begin"
restore_all 'C:\CompactFlash\a.bak' >"$home/run/restore-all.txt"
kv7700_release_flash "$home"
[ "$(tail -n 1 "$home/run/restore-all.txt")" = "Another program is writing the flash. Try again when it has finished." ] ||
  fail "Restore All during a command said: $(cat "$home/run/restore-all.txt")"
code=0; wait "$writer" || code=$?
runs=$((runs + 1))
[ "$code" = 75 ] || fail "the paced /restore ended with $code"
logged "the paced /restore" code=2
restarted 3 "the paced /restore"
cmp -s <(head -c $((backup_size - 4)) "$b") <(system) || fail "the flash does not hold the command's file"
[ "$(boots)" = 3 ] || fail "a command with a refused Restore All booted $(($(boots) - 2)) times"
passed+=("the windows while a command writes")
lap "the windows while a command writes"

# --- Restore All's restart waits for a command that writes. Restore All of
# a (three blocks differ) ends at its OK box; a paced /restore of b begins
# meanwhile; OK then restarts only once the command has ended, and says in
# a window that it waits. The command's line is in the log.
open_tab Maintenance
drive click "$service" 1138
choose 'C:\CompactFlash\a.bak'
for _ in $(seq 3000); do
  text=$(drive text Cormadil 65535 2>/dev/null || true)
  case $text in
    "Please wait"*) drive answer Cormadil ok >/dev/null ;;
    "Restore Backup File OK !") break ;;
  esac
  sleep 0.1
done
[ "$text" = "Restore Backup File OK !" ] || fail "Restore All of a said: $text"
# (The command holds in its first erase until the restart is seen waiting.)
kv7700_hold_flash "$home"
(export KV7700_FLASH_PACE=0.03; run_command /restore 'C:\CompactFlash\b.bak' /norestart; exit "$code") &
writer=$!
kv7700_flash_held "$home" || fail "the paced /restore /norestart did not begin"
drive answer Cormadil ok >/dev/null
drive wait Restart 10000 || fail "no window says that Restore All's restart waits"
kill -0 "$writer" 2>/dev/null || fail "the command ended before the restart was seen waiting"
[ "$(starts)" = 4 ] || fail "Restore All restarted the controller under the command"
kv7700_release_flash "$home"
code=0; wait "$writer" || code=$?
runs=$((runs + 1))
[ "$code" = 2 ] || fail "the command under Restore All's restart ended with $code"
logged "the command under Restore All's restart" verb=restore code=2
restarted 4 "Restore All after the command"
cmp -s <(head -c $((backup_size - 4)) "$b") <(system) || fail "the flash does not hold the command's file"
passed+=("a restart waits for a command")
lap "a restart waits for a command"

# --- /update-os: the image written, the controller restarted; the same
# image again changes nothing, keeps the hive and restarts nothing.
tool=${KV7700_IMAGE_TOOL:-$root/build/native/tools/image/kv7700-image}
head -c 300000 /dev/urandom >"$home/run/os.nb0"
"$tool" make "$c/CompactFlash/os.bin" --start 0x80001000 --flat "$home/run/os.nb0" >/dev/null
run_command /update-os 'C:\CompactFlash\os.bin'; runs=$((runs + 1))
[ "$code" = 75 ] || fail "/update-os ended with $code, not a restart"
logged "/update-os" verb=update-os code=2
[ "$(field os-blocks)" -gt 0 ] || fail "/update-os counted no blocks: $(tail -n 1 "$cflog")"
restarted 5 "/update-os"
cmp -s <(system | head -c 300000) "$home/run/os.nb0" || fail "the OS region does not hold the image"
# The controller, booted again, keeps its settings in the hive from now on.
printf 'settings' | dd of="$flash" bs=1 seek=$((registry_start + 16)) conv=notrunc status=none
before=$(flashsum)
boots_before=$(boots)
run_command /update-os 'C:\CompactFlash\os.bin'; runs=$((runs + 1))
[ "$code" = 0 ] || fail "/update-os of the image the controller holds ended with $code"
logged "/update-os of the image the controller holds" verb=update-os os-blocks=0 registry-blocks=0 code=0
[ "$(flashsum)" = "$before" ] || fail "/update-os of the image the controller holds changed the flash"
[ "$(boots)" = "$boots_before" ] && [ "$(starts)" = 6 ] || fail "/update-os of the image the controller holds restarted it"
passed+=("update-os twice")
lap "update-os twice"

# Every line of the log: the fields in order, values as the runs gave them.
# A usage error reads nothing of the controller, its serial number included.
quoted='("([^"\\]|\\.)*"|[^ "=\\]+)'
line_form='^time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} serial=([0-9A-F]{16}|-) verb=[a-z-]+ file='$quoted' size=([0-9]+|-) checksum=([0-9A-F]{8}|-) os-blocks=([0-9]+|-) registry-blocks=([0-9]+|-) chip=([0-9]+\.[0-9]{3}s|-) wall=[0-9]+\.[0-9]{3}s code=[0-9]+ result='$quoted'$'
grep -Evn "$line_form" "$cflog" && fail "log lines (above) are not of the form"
grep -v ' code=64 ' "$cflog" | grep -vn ' serial=4B37373000012345 ' && fail "log lines (above) without the controller's serial number"
[ "$(grep -v ' code=64 ' "$cflog" | cut -d' ' -f3 | paste -sd ' ')" = \
  "verb=backup verb=restore verb=compare verb=compare verb=restore verb=restore verb=restore verb=restore verb=restore verb=restore verb=restore verb=update-os verb=update-os" ] ||
  fail "the log's verbs: $(cut -d' ' -f3 "$cflog" | paste -sd ' ')"
[ "$(grep -o ' code=[0-9]*' "$cflog" | paste -sd '')" = \
  " code=0 code=0 code=2 code=0 code=2 code=2 code=3 code=3 code=64 code=64 code=64 code=64 code=5 code=2 code=2 code=2 code=0" ] ||
  fail "the log's codes: $(grep -o ' code=[0-9]*' "$cflog" | paste -sd '')"
passed+=("the log")
lap "the log"

drive close "$launcher"
code=0; wait "$runner" || code=$?
[ "$code" = 0 ] || fail "closing the launcher ended the program with $code"
echo "provision.sh: passed: ${passed[*]/%/;}"

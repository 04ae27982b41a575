#!/usr/bin/env bash
# What may end a command's Wine session, and what the command then says. A
# paced ./run.sh /restore /norestart writes the flash while, in turn:
# ./run.sh with its windows starts (it waits for the command, which ends
# with 2 and its file whole in flash, and then shows its windows); a fleet's
# down ends the session (kv7700_end_session_after_flash_work: it waits for
# the flash work the same way); the session is ended outright (the command
# ends with 76, not Wine's 0, and says so). Then two ./run.sh /restore
# start together on a controller that nobody runs.
#   lifecycle.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=lifecycle.sh
source "$root/tools/wine-env"
source "$root/tools/kv7700"
source "$root/tests/e2e/steps.sh"
bin=$(realpath "$1")
hostbin=$(realpath "$2")
home=${KV7700_E2E_HOME:-$root/build/e2e-kv7700}
fail() { echo "$script: $*" >&2; exit 1; }
work=$(mktemp -d)
trap '_kv7700_use "$home" "$bin" "$hostbin"; kv7700_stop || true; rm -rf "$work"' EXIT
export CORMADIL_HOME=$home
rm -rf "$home/run" "$home/flash.bin" "$home/hardware.txt"
c=$home/prefix/drive_c
launcher="Cormadil for KV7700"

block=$((0x40000))
system_start=$((0x80000))
backup_size=$((0x1F80000 + 4))
system() { tail -c +$((system_start + 1)) "$home/flash.bin"; }
# Every OS block of the flash one byte away from the backup.
spoil() {
  perl -e 'open(my $f, "+<", $ARGV[0]) or die;
           for (my $at = 0x80000 + 0x1000; $at < 0x1F40000; $at += 0x40000) { seek($f, $at, 0); read($f, my $x, 1); seek($f, $at, 0); print $f chr(ord($x) ^ 0xA5) }' "$home/flash.bin"
}
first_block() { dd if="$home/flash.bin" bs=$block skip=$((system_start / block)) count=1 status=none | md5sum; }
# A paced restore of the backup in the background (at $1 of the parts'
# time); returns once it writes.
restoring() {
  spoil
  local spoiled
  spoiled=$(first_block)
  (unset DISPLAY; KV7700_FLASH_PACE=$1 exec "$root/run.sh" /restore 'C:\CompactFlash\a.bak' /norestart) \
    >"$work/command.out" 2>&1 &
  command=$!
  for _ in $(seq 1200); do [ "$(first_block)" != "$spoiled" ] && break; sleep 0.05; done
  [ "$(first_block)" != "$spoiled" ] || fail "the paced restore did not begin: $(cat "$work/command.out")"
}
ended() { code=0; wait "$command" || code=$?; }
# The Linux processes of the command's program in this controller's prefix
# (its starter's command line names it too).
program_pids() {
  local file pid
  for file in $(grep -lsxzF "WINEPREFIX=$(realpath -m "$home")/prefix" /proc/[0-9]*/environ); do
    pid=${file#/proc/}; pid=${pid%%/*}
    # (The process may have ended since: its files, and the shell's word on them, gone.)
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qi 'cormadil\.exe' && echo "$pid"
  done
  return 0
}
# Holds the command's program still (SIGSTOP) or lets it go on (SIGCONT).
hold() {
  local pids
  pids=$(program_pids)
  [ -n "$pids" ] || fail "no process of the command's program to $1"
  kill "-$1" $pids
}
whole() { cmp -s <(head -c $((backup_size - 4)) "$c/CompactFlash/a.bak") <(system); }
passed=()

(unset DISPLAY; "$root/run.sh" /backup 'C:\CompactFlash\a.bak') >"$work/backup.out" 2>&1 ||
  fail "the backup: $(cat "$work/backup.out")"
lap "the backup"

# --- The windows' start waits for the command. The command's program is
# held still in the middle of its flash work until the start says that it
# waits: the start's install and build checks take seconds, more under
# load, and a command paced to outlast them spent most of this script's time.
restoring 0.05
hold STOP
DISPLAY=:${RANDOM}7 "$root/run.sh" >"$work/windows.out" 2>&1 &
windows=$!
for _ in $(seq 1200); do grep -q 'waiting for the commands' "$work/windows.out" && break; sleep 0.05; done
waited=$(grep -c 'waiting for the commands' "$work/windows.out" || true)
hold CONT
[ "$waited" -gt 0 ] || fail "the windows' start did not wait: $(cat "$work/windows.out")"
ended
[ "$code" = 2 ] || fail "the command beside the windows' start ended with $code: $(cat "$work/command.out")"
whole || fail "the flash does not hold the command's file after the windows' start"
# (No Wine program of ours while the start prepares and boots: it ends the session.)
for _ in $(seq 1200); do grep -q '^KV7700: running ' "$work/windows.out" && break; sleep 0.1; done
(kv7700_attach "$home" "$bin" "$hostbin" && kv7700_wine "$bin/drive.exe" wait "$launcher" 60000 </dev/null >/dev/null &&
   kv7700_wine "$bin/drive.exe" close "$launcher" </dev/null >/dev/null) || fail "no windows after the command"
wait "$windows" || fail "./run.sh with the windows ended with $?: $(cat "$work/windows.out")"
passed+=("the windows' start waits for a command")
lap "the windows' start waits for a command"

# --- A fleet's down: the session ends once the flash work is over.
restoring 0.05
(kv7700_end_session_after_flash_work "$home") 2>"$work/down.err"
ended
[ "$code" = 2 ] || fail "the command under a fleet's down ended with $code: $(cat "$work/command.out")"
whole || fail "the flash does not hold the command's file after a fleet's down"
passed+=("a fleet's down waits for the flash work")
lap "a fleet's down waits for the flash work"

# --- The session ended outright under the command: 76, not 0.
restoring 0.05
# (The controller's stop, which the command's end sets off, may end this
# wineserver -k with the session it waits for.)
(export WINEPREFIX=$home/prefix; wineserver -k) || true
ended
[ "$code" = 76 ] || fail "the command whose session was ended gave $code: $(cat "$work/command.out")"
grep -q 'ended from outside' "$work/command.out" || fail "the command did not say how it ended: $(cat "$work/command.out")"
passed+=("a command ended from outside gives 76")
lap "a command ended from outside gives 76"
# --- Two ./run.sh /restore started together on a controller that nobody
# runs: one prepares and boots it, the other waits and joins; both run to
# their end with a code and a log line, and neither is ended because the
# other ended. One restores and restarts the controller; the other finds
# the flash taken and says so. The restore's flash holds still in its first
# erase until the other has ended: a restart ends every program of the
# controller, and one still starting when the restore's ended with it.
for _ in $(seq 100); do kv7700_running "$home" || break; sleep 0.1; done
kv7700_running "$home" && fail "the controller still runs before two ./run.sh start"
cflog=$c/CompactFlash/cormadil.log
spoil
lines=$(wc -l <"$cflog")
kv7700_hold_flash "$home"
for n in 1 2; do
  (unset DISPLAY; KV7700_FLASH_PACE=0.03 exec "$root/run.sh" /restore 'C:\CompactFlash\a.bak') >"$work/run$n.out" 2>&1 &
  eval "run$n=\$!"
done
first=0; wait -n -p ended "$run1" "$run2" || first=$?
kv7700_release_flash "$home"
then=0; wait "$([ "$ended" = "$run1" ] && echo "$run2" || echo "$run1")" || then=$?
[ "$first $then" = "5 75" ] ||
  fail "two ./run.sh /restore ended with $first, then $then: $(cat "$work/run1.out" "$work/run2.out")"
[ "$(($(wc -l <"$cflog") - lines))" = 2 ] || fail "two ./run.sh /restore logged $(($(wc -l <"$cflog") - lines)) lines"
logged=$(tail -n 2 "$cflog" | grep -o ' code=[0-9]*' | paste -sd '')
[ "$logged" = " code=5 code=2" ] || fail "two ./run.sh /restore logged: $(tail -n 2 "$cflog")"
# The first boot and the restart's: the second run.sh prepared nothing.
[ "$(cat "$work/run1.out" "$work/run2.out" | grep -c -e '^KV7700: registry loaded' -e '^KV7700: no saved registry')" = 2 ] ||
  fail "two ./run.sh /restore booted the controller other than twice: $(cat "$work/run1.out" "$work/run2.out")"
whole || fail "the flash does not hold a after two ./run.sh /restore"
kv7700_running "$home" && fail "the controller still runs after both ./run.sh ended"
passed+=("two ./run.sh side by side")
lap "two ./run.sh side by side"
echo "$script: passed: ${passed[*]/%/;}"

#!/usr/bin/env bash
# A fleet provisioned by Ansible end to end: three simulated controllers
# started by tools/kv7700-fleet, the inventory it wrote, and
# provisioning/restore.yml over their FTP and Telnet servers. One controller
# holds the backup already, two differ from it: --check names the two and
# changes nothing; the run changes the two and leaves the third; a second
# run changes none; a stopped controller fails alone, and stops a rollout in
# batches before the next; a backup that fails its test fails alone.
# update-os.yml writes an image once, and not again. A controller whose
# power is cut in the middle of either playbook fails alone, and the next
# run after `up` ends what it began. The controllers share Wine's files,
# which nothing writes; a prefix of another build is moved aside with its
# files. A table of names reaches the program as named, or is refused
# before the upload.
# The power cuts run on a fleet of their own (build/e2e-fleet-cuts, PART
# "cuts"), beside the rest (PART "provision", the default): in one script
# they were the longest test of the run.
#   fleet.sh <Windows bin folder> <host bin folder of kv7700-modules> [PART]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=fleet.sh
# A failure shows what each controller's servers and Wine server said
# last: a run of the whole test suite keeps no fleet after its next round.
fail() {
  echo "$script: $*" >&2
  local log
  for log in "${dir:-/nonexistent}"/kv7700-*/run/network.log "${dir:-/nonexistent}"/kv7700-*/run/wineserver.log; do
    [ -s "$log" ] && { echo "== ${log#"$dir"/}, its last lines:"; tail -n 15 "$log"; } >&2
  done
  exit 1
}
source "$root/tools/fleet-rehearsal"
source "$root/tools/kv7700"
part=${3:-provision}
steps_name=fleet-$part
source "$root/tests/e2e/steps.sh"
export KV7700_FLEET_BIN=$1 KV7700_FLEET_HOSTBIN=$2
[ -x "$2/kv7700-modules" ] || fail "build the host target kv7700-modules first"
fleet() { "$root/tools/kv7700-fleet" "$@"; }
# Each fleet of the test run has ports of its own: a stopped controller's
# ports are free for any other to take, and a playbook aimed at it must find
# nobody there, not a controller of the fleet beside it that booted meanwhile.
case $part in
  provision) dir=$root/build/e2e-fleet; export KV7700_FLEET_PORT_BASE=${KV7700_FLEET_PORT_BASE:-27000} ;;
  cuts) dir=$root/build/e2e-fleet-cuts; export KV7700_FLEET_PORT_BASE=${KV7700_FLEET_PORT_BASE:-27100} ;;
  *) fail "no part $part: provision or cuts" ;;
esac
tool=${KV7700_IMAGE_TOOL:-$root/build/native/tools/image/kv7700-image}
[ -x "$tool" ] || fail "build the host target kv7700-image first"
names=(kv7700-1 kv7700-2 kv7700-3)
# The prefixes stay (they take long to make); nothing else of a run before.
fleet down "$dir" >/dev/null 2>&1 || true
for name in "${names[@]}"; do rm -rf "${dir:?}/$name/run" "$dir/$name/flash.bin" "$dir/$name/hardware.txt" "$dir/$name/prefix/drive_c/CompactFlash" "$dir/$name/prefix.old-"*; done
rm -rf "$dir/host_vars"
# (A playbook still running in the background, when a step failed, ends too.)
trap 'kill $(jobs -p) 2>/dev/null || true; fleet down "$dir" >/dev/null 2>&1 || true' EXIT

# --- A prefix an older build made (here: of another architecture) holds a
# person's drive C: `up` moves it aside and makes a new one.
plant_foreign_prefix() {
  rm -rf "$dir/kv7700-3/prefix"
  mkdir -p "$dir/kv7700-3/prefix/drive_c/CompactFlash"
  printf 'WINE REGISTRY Version 2\n#arch=win64\n' >"$dir/kv7700-3/prefix/system.reg"
  echo line3 >"$dir/kv7700-3/prefix/drive_c/person.txt"
}
foreign_prefix_moved_aside() {
  local aside
  aside=$(echo "$dir"/kv7700-3/prefix.old-*)
  [ "$(cat "$aside/drive_c/person.txt" 2>/dev/null)" = line3 ] || fail "the older prefix was not moved aside: $(ls "$dir/kv7700-3")"
  grep -qx '#arch=win32' "$dir/kv7700-3/prefix/system.reg" || fail "kv7700-3 has no new prefix"
  passed+=("an older prefix moved aside")
  lap "an older prefix moved aside"
}

# Identity, size and time of every file the controllers share: a write
# through one controller's link would change them for all.
shared_files_state() {
  (cd "$dir/shared-prefix" && find drive_c -type f ! -perm -u+w -printf '%i %s %T@ %p\n' | sort)
}

# Runs playbook $2 in the background with its output in $work/$1.txt;
# kv7700-2, which is to be cut, is waited for only briefly once its
# session has ended.
playbook_in_background() {
  local name=$1 book=$2
  shift 2
  mkdir -p "$dir/host_vars"
  echo 'kv7700_boot_timeout: 3' >"$dir/host_vars/kv7700-2.yml"
  (cd "$work" && ANSIBLE_NOCOLOR=1 ansible-playbook -i "$inventory" "$root/provisioning/$book" "$@") \
    >"$work/$name.txt" 2>&1 &
  book_pid=$! book_name=$name
}

# Cuts kv7700-2's power once it has written some of blocks $2 .. $2 + $3 - 1
# of file $1's content, its flash held at its next erase or program
# (run/flash-hold) meanwhile: the cut comes before the last block however
# loaded the machine.
cut_in_the_middle() {
  local held
  held=$(fleet_blocks_held "$dir/kv7700-2/flash.bin" "$1" "$2" "$3" "$book_pid")
  [ "$held" -gt 0 ] || fail "the playbook ended before kv7700-2 wrote a block: $(cat "$work/$book_name.txt")"
  kv7700_hold_flash "$dir/kv7700-2"
  kv7700_flash_held "$dir/kv7700-2" || fail "kv7700-2's flash did not hold: $(cat "$work/$book_name.txt")"
  fleet cut "$dir" kv7700-2 >/dev/null || fail "cut kv7700-2"
  kv7700_release_flash "$dir/kv7700-2"
  # As it was at that instant: no block is written after the cut.
  cut_held=$(fleet_blocks_held "$dir/kv7700-2/flash.bin" "$1" "$2" "$3")
  [ "$cut_held" -lt "$3" ] || fail "kv7700-2 was cut after its last block"
  sleep 0.5
  [ "$(fleet_blocks_held "$dir/kv7700-2/flash.bin" "$1" "$2" "$3")" = "$cut_held" ] || fail "kv7700-2 wrote after its cut"
}

# The playbook ended with kv7700-2 failed and what it says about it, the
# others as $2 says; then kv7700-2 back up, its flash paced at $3, and the
# playbook again ($4 and what follows) brings it to the file, writing only
# what was left.
after_the_cut() {
  local name=$1 others=$2 pace=$3 blocks
  shift 3
  wait "$book_pid" || true
  rm -rf "$dir/host_vars"
  recap=$(fleet_recap "$work/$name.txt")
  [ "$recap" = "$others" ] || fail "$name: $recap, not $others ($(cat "$work/$name.txt"))"
  grep -q 'kv7700-2.*did not answer again within' "$work/$name.txt" || fail "$name: kv7700-2's failure: $(cat "$work/$name.txt")"
  KV7700_FLASH_PACE=$pace fleet up 3 "$dir" >"$work/up-again.txt" 2>&1 || fail "up after the cut: $(cat "$work/up-again.txt")"
  (cd "$work" && ANSIBLE_NOCOLOR=1 ansible-playbook -i "$inventory" "$root/provisioning/$1" "${@:2}" --limit kv7700-2) \
    >"$work/$name-again.txt" 2>&1 || true
  recap=$(fleet_recap "$work/$name-again.txt")
  [ "$recap" = "kv7700-2=changed" ] || fail "$name again: $recap ($(cat "$work/$name-again.txt"))"
  blocks=$(sed -n 's/.*on 4B37373000020002: code 2, .*os-blocks=\([0-9]*\).*/\1/p' "$work/$name-again.txt" | head -n 1)
  [ -n "$blocks" ] && [ "$blocks" -ge 1 ] && [ "$blocks" -le $((cut_blocks - cut_held)) ] ||
    fail "$name again wrote ${blocks:-no} blocks, where $cut_held of $cut_blocks were written before the cut: $(cat "$work/$name-again.txt")"
}

# The flash paced so that a playbook has a middle to cut; the controller
# that is cut waits for nothing long.
cut_pace=0.5
cut_blocks=8

# --- restore.yml over all three, kv7700-2 cut while it writes.
power_cut_restore() {
  fleet_backup_differing "$work/line3.bak" "$work/cut.bak" 20 "$cut_blocks"
  KV7700_FLASH_PACE=$cut_pace fleet up 3 "$dir" >"$work/up-paced.txt" 2>&1 || fail "up: $(cat "$work/up-paced.txt")"
  playbook_in_background cut-restore restore.yml -e backup=cut.bak
  cut_in_the_middle "$work/cut.bak" 20 "$cut_blocks"
  # (Paced again for the cut in update-os.yml.)
  after_the_cut cut-restore "kv7700-1=changed kv7700-2=failed kv7700-3=changed" "$cut_pace" restore.yml -e backup=cut.bak
  fleet_holds "$dir/kv7700-2/flash.bin" "$work/cut.bak" || fail "kv7700-2 does not hold the backup after the run again"
  passed+=("a power cut in restore.yml")
  lap "a power cut in restore.yml"
}

# --- update-os.yml over two, kv7700-2 cut while it writes. Both hold
# cut.bak: the image is its OS region but for a few blocks.
power_cut_update_os() {
  local n
  head -c $((fleet_registry_start - fleet_system_start)) "$work/cut.bak" >"$work/nk-cut.nb0"
  for n in $(seq 0 $((cut_blocks - 1))); do
    head -c 4096 /dev/urandom | dd of="$work/nk-cut.nb0" bs=4096 seek=$((n * fleet_block + 8192)) oflag=seek_bytes conv=notrunc status=none
  done
  "$tool" make "$work/os-cut.bin" --start 0x80001000 --flat "$work/nk-cut.nb0" >/dev/null
  playbook_in_background cut-update-os update-os.yml -e image=os-cut.bin --limit kv7700-2,kv7700-3
  cut_in_the_middle "$work/nk-cut.nb0" 0 "$cut_blocks"
  after_the_cut cut-update-os "kv7700-2=failed kv7700-3=changed" "" update-os.yml -e image=os-cut.bin
  [ "$(fleet_blocks_held "$dir/kv7700-2/flash.bin" "$work/nk-cut.nb0" 0 "$cut_blocks")" = "$cut_blocks" ] ||
    fail "kv7700-2 does not hold the image after the run again"
  passed+=("a power cut in update-os.yml")
  lap "a power cut in update-os.yml"
}

# kv7700-1 holds the backup; kv7700-2 differs in two OS blocks; kv7700-3
# is blank. (For the power cuts all three hold it, as they do once the
# provisioning part has restored them.)
work=$dir/work
mkdir -p "$work"
head -c $((fleet_registry_start - fleet_system_start)) /dev/urandom >"$work/os"
fleet_flash "$dir/kv7700-1/flash.bin" "$work/os"
fleet_backup_of "$dir/kv7700-1/flash.bin" "$work/line3.bak"
fleet_flash "$dir/kv7700-2/flash.bin" "$work/os"
if [ "$part" = cuts ]; then
  fleet_flash "$dir/kv7700-3/flash.bin" "$work/os"
else
  fleet_spoil_block "$dir/kv7700-2/flash.bin" 5
  fleet_spoil_block "$dir/kv7700-2/flash.bin" 70
fi
rm "$work/os"

passed=()
[ "$part" = cuts ] || plant_foreign_prefix
fleet up 3 "$dir" >"$work/up.txt" 2>&1 || fail "up: $(cat "$work/up.txt")"
# What a person reads: no error of the tools' own shell (a missing file read
# as a controller's state once printed one line per controller).
! grep -q 'line [0-9]*: ' "$work/up.txt" || fail "up printed the shell's own errors: $(cat "$work/up.txt")"
lap "up 3"
[ "$part" = cuts ] || foreign_prefix_moved_aside
shared=$(shared_files_state)
inventory=$dir/inventory
for name in "${names[@]}"; do
  grep -q "^$name ansible_host=127.0.0.1 ftp_port=[0-9]* telnet_port=[0-9]*" "$inventory" || fail "the inventory lacks $name: $(cat "$inventory")"
done

# No file the controllers share was written over the run.
shared_files_unchanged() {
  [ "$(shared_files_state)" = "$shared" ] || fail "a file the controllers share was written"
  passed+=("the shared files unchanged")
  lap "the shared files unchanged"
  echo "$script: passed: ${passed[*]/%/;}"
}
if [ "$part" = cuts ]; then
  # Down, as the provisioning part leaves it: the paced `up` starts only
  # the controllers not running, and kv7700-2 is to be the paced one.
  fleet down "$dir" kv7700-2 >/dev/null
  power_cut_restore
  power_cut_update_os
  shared_files_unchanged
  exit 0
fi

# Runs the playbook in $work, where the backups are named as a person names
# a file of the current folder; its output in $work/$1.txt, the recap per
# controller in $recap.
playbook() {
  local name=$1
  shift
  (cd "$work" && ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ansible-playbook -i "$inventory" "$root/provisioning/restore.yml" "$@") \
    >"$work/$name.txt" 2>&1 || true
  recap=$(fleet_recap "$work/$name.txt")
}
flashes() { for name in "${names[@]}"; do md5sum <"$dir/$name/flash.bin"; done; }
starts() { grep -c '^KV7700: running ' "$dir/$1/controller.log"; }

# --- A name is the name: on kv7700-3, which holds the backup, the backup
# under names the controller's shell would read otherwise if unquoted, on a
# card whose name has a blank, reaches the program as named (code 0, its
# log line naming it) and is put in place whole; names the Telnet line
# cannot carry exactly are refused before anything is uploaded.
names_reach_the_program() {
  local table=$work/names card=$dir/kv7700-3/prefix/drive_c
  rm -rf "$table" && mkdir -p "$table" "$card/Storage Card"
  local name
  for name in 'line 3^&(1).bak' 'Linie-ü.bak' '100%.bak' 'a.bak&echo INJECTED>injected.txt'; do
    ln "$work/line3.bak" "$table/$name"
  done
  cat >"$table/table.json" <<'TABLE'
{"names": [
  {"name": "line 3^&(1).bak", "card": "\\Storage Card", "want": "code 0"},
  {"name": "Linie-ü.bak", "card": "\\CompactFlash", "want": "code 0"},
  {"name": "100%.bak", "card": "\\CompactFlash", "want": "'%'"},
  {"name": "a.bak&echo INJECTED>injected.txt", "card": "\\CompactFlash", "want": "'>'"}
]}
TABLE
  (cd "$work" && ANSIBLE_NOCOLOR=1 ANSIBLE_COLLECTIONS_PATH=$root/provisioning/collections \
     ansible-playbook -i "$inventory" "$root/tests/e2e/fleet-names.yml" -e controller=kv7700-3 \
     -e names_dir="$table" -e @"$table/table.json") >"$work/names.txt" 2>&1 || fail "names: $(cat "$work/names.txt")"
  /usr/bin/python3 - "$table" "$card" <<'CHECK' || fail "names: $(cat "$work/names.txt")"
import json, os, sys
names, card = sys.argv[1:]
table = json.load(open(os.path.join(names, 'table.json')))['names']
outcomes = json.load(open(os.path.join(names, 'outcomes.json')))
faults = []
for row, outcome in zip(table, outcomes):
    folder = os.path.join(card, row['card'].strip('\\'))
    there = os.path.exists(os.path.join(folder, row['name']))
    if row['want'] == 'code 0':
        logged = (outcome.get('log_line') or {}).get('file')
        if outcome.get('failed') or outcome.get('code') != 0 or logged != row['card'] + '\\' + row['name'] or not there:
            faults.append('%s: %s (logged %r, on the card: %s)' % (row['name'], outcome.get('msg'), logged, there))
    elif not outcome.get('failed') or row['want'] not in outcome.get('msg', '') or there:
        faults.append('%s: not refused before the upload: %s' % (row['name'], outcome.get('msg')))
for root, _, files in os.walk(card):
    faults += ['left on the card: ' + os.path.join(root, f) for f in files if '.upload-' in f or f == 'injected.txt']
print('\n'.join(faults))
sys.exit(1 if faults else 0)
CHECK
}

# --- Batches: with kv7700-2 stopped and first, a batch of one stops the
# play; kv7700-3, in the next batch, is not touched (its log unchanged).
batches_stop_at_a_failure() {
  local log=$dir/kv7700-3/prefix/drive_c/CompactFlash/cormadil.log before
  before=$(md5sum <"$log")
  playbook batches -e backup=line3.bak -e batch=1 --limit kv7700-2,kv7700-3
  [ "$recap" = "kv7700-2=failed" ] || fail "batches: $recap ($(cat "$work/batches.txt"))"
  [ "$(md5sum <"$log")" = "$before" ] || fail "batches: kv7700-3 was touched after kv7700-2's batch failed"
  passed+=("batches")
  lap "batches"
}

# --- --check: the two that differ would change; no flash changes.
before=$(flashes)
playbook check -e backup=line3.bak --check
[ "$recap" = "kv7700-1=ok kv7700-2=changed kv7700-3=changed" ] || fail "--check's recap: $recap ($(cat "$work/check.txt"))"
[ "$(flashes)" = "$before" ] || fail "--check changed a flash"
grep -q 'compare .*check-line3.bak on 4B37373000020002: code 2, .*os-blocks=2 registry-blocks=0' "$work/check.txt" ||
  fail "--check did not say what differs on kv7700-2: $(cat "$work/check.txt")"
passed+=("--check")
lap "--check"

# --- The run: two restored and restarted, one left alone.
playbook first -e backup=line3.bak
[ "$recap" = "kv7700-1=ok kv7700-2=changed kv7700-3=changed" ] || fail "the first run's recap: $recap ($(cat "$work/first.txt"))"
for name in "${names[@]}"; do
  fleet_holds "$dir/$name/flash.bin" "$work/line3.bak" || fail "$name does not hold the backup"
done
# Each log line names its controller; a restarted one has its program back.
grep -q 'restore .*line3.bak on 4B37373000020003: code 2, changed' "$work/first.txt" || fail "no changed line of kv7700-3: $(cat "$work/first.txt")"
# (The program starts once the boot has ended, which may be a moment after
# the servers the playbook waited for answer again.)
for _ in $(seq 300); do
  [ "$(starts kv7700-1) $(starts kv7700-2) $(starts kv7700-3)" = "1 2 2" ] && break
  sleep 0.1
done
[ "$(starts kv7700-1) $(starts kv7700-2) $(starts kv7700-3)" = "1 2 2" ] ||
  fail "program starts $(starts kv7700-1) $(starts kv7700-2) $(starts kv7700-3), not 1 2 2"
passed+=("first run")
lap "first run"

playbook second -e backup=line3.bak
[ "$recap" = "kv7700-1=ok kv7700-2=ok kv7700-3=ok" ] || fail "the second run's recap: $recap ($(cat "$work/second.txt"))"
passed+=("second run")
lap "second run"

# --- A controller that is down fails alone; so does a backup that fails
# its test, with the log's result.
fleet down "$dir" kv7700-2
code=0; fleet status "$dir" >"$work/status.txt" || code=$?
[ "$code" = 3 ] && grep -q '^kv7700-2 *stopped' "$work/status.txt" && grep -q '^kv7700-3 *running' "$work/status.txt" ||
  fail "status ended with $code: $(cat "$work/status.txt")"
cp "$work/line3.bak" "$work/bad.bak"
damage_byte "$work/bad.bak" $((3 * fleet_block + 77))
before=$(flashes)
playbook stopped -e backup=line3.bak
[ "$recap" = "kv7700-1=ok kv7700-2=failed kv7700-3=ok" ] || fail "with kv7700-2 stopped: $recap ($(cat "$work/stopped.txt"))"
grep -q 'kv7700-2.*cannot reach the FTP server' "$work/stopped.txt" || fail "kv7700-2's failure: $(cat "$work/stopped.txt")"
batches_stop_at_a_failure
playbook damaged -e backup=bad.bak --limit kv7700-3
[ "$recap" = "kv7700-3=failed" ] || fail "a damaged backup: $recap ($(cat "$work/damaged.txt"))"
grep -q 'restore .*bad.bak on 4B37373000020003: code 3, refused: ' "$work/damaged.txt" || fail "the damaged backup's failure: $(cat "$work/damaged.txt")"
[ "$(flashes)" = "$before" ] || fail "a failed run changed a flash"
passed+=("a stopped controller, a damaged backup")
lap "a stopped controller, a damaged backup"

# --- The names on kv7700-3, beside update-os.yml on kv7700-1: neither
# touches the other's controller, and each waits on its controller more
# than it computes.
names_reach_the_program >"$work/names-step.txt" 2>&1 &
names_pid=$!

# --- update-os.yml: an OS image written and the controller restarted, then
# the same image again: nothing to change.
head -c 300000 /dev/urandom >"$work/nk.nb0"
"$tool" make "$work/os.bin" --start 0x80001000 --flat "$work/nk.nb0" >/dev/null
for want in changed ok; do
  (cd "$work" && ANSIBLE_NOCOLOR=1 ansible-playbook -i "$inventory" "$root/provisioning/update-os.yml" \
     -e image=os.bin --limit kv7700-1) >"$work/update-os-$want.txt" 2>&1 || true
  recap=$(fleet_recap "$work/update-os-$want.txt")
  [ "$recap" = "kv7700-1=$want" ] || fail "update-os.yml: $recap, not $want ($(cat "$work/update-os-$want.txt"))"
done
cmp -s <(tail -c +$((fleet_system_start + 1)) "$dir/kv7700-1/flash.bin" | head -c 300000) "$work/nk.nb0" ||
  fail "kv7700-1's OS region does not hold the image"
passed+=("update-os")
wait "$names_pid" || fail "$(cat "$work/names-step.txt")"
passed+=("names")
lap "update-os, names beside it"

shared_files_unchanged

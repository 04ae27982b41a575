#!/usr/bin/env bash
# Nothing of the simulated controller outlives what started it, however that
# ends: ./run.sh VERB and ./run.sh with its windows, ended by themselves, by
# SIGTERM, by Ctrl-C (SIGINT to the process group), by SIGHUP, by a second
# signal while they stop; an end-to-end script that fails, or that ctest's
# time-out kills with every process below it. Afterwards no process names
# the controller's folder or runs in its Wine prefix (socat, kv7700-modules,
# the servers, wineserver, Wine programs), and none holds the output of what
# started it.
#   leftovers.sh <Windows bin folder> <host bin folder of kv7700-modules> [source tree]
# (The source tree whose run.sh and tools/ are tried: this one by default.)
set -euo pipefail
# Background jobs in process groups of their own, as a terminal starts them:
# without job control they would ignore SIGINT.
set -m
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "$1")
hostbin=$(realpath "$2")
root=$(realpath "${3:-$here}")
home=${KV7700_E2E_HOME:-$here/build/e2e-kv7700}
work=$(mktemp -d)
# The fleet of the last way: one controller, its prefix a copy of the other's,
# on ports apart from the fleet tests' beside it.
fleet=$work/fleet
export KV7700_FLEET_PORT_BASE=${KV7700_FLEET_PORT_BASE:-27200}
# What the controller shows comes with a failure (fail, steps.sh).
report() {
  (source "$here/tools/wine-env" && source "$here/tools/kv7700" && kv7700_attach "$home" "$bin" "$hostbin" &&
     kv7700_report "$bin/drive.exe") || true
}
steps_report=report
# (A step that fails without a message of its own says where it stopped.)
script=leftovers.sh
source "$here/tests/e2e/steps.sh"

# The processes of the controller: named after its folder, or running in its
# Wine prefix. (A grep's own arguments name the folder too: it is gone once
# it has answered.)
controller_processes() {
  local file pid
  # (Some processes end while grep reads them: it then says 2.)
  { grep -lsF -e "$home/" -e "$fleet/" /proc/[0-9]*/cmdline || true
    grep -lsxzF -e "WINEPREFIX=$home/prefix" -e "WINEPREFIX=$fleet/kv7700-1/prefix" /proc/[0-9]*/environ || true; } |
    while read -r file; do
      pid=${file#/proc/}; pid=${pid%%/*}
      # (One gone since grep saw it is no longer there.)
      if [ -e "/proc/$pid" ]; then
        printf '%s %s\n' "$pid" "$({ tr '\0\n' '  ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
      fi
    done | sort -un
}
end_controller_processes() {
  local pid _
  while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done < <(controller_processes)
}
trap 'end_controller_processes; rm -rf "$work"' EXIT
# Every process below $1, deepest first: what ctest's time-out kills.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" || true); do descendants "$child"; echo "$child"; done
}
# A program of the controller's session, joined as its programs are.
drive() {
  (source "$here/tools/wine-env" && source "$here/tools/kv7700" && kv7700_attach "$home" "$bin" "$hostbin" &&
     WINEDEBUG=-all kv7700_wine "$bin/drive.exe" "$@") </dev/null | tr -d '\r'
}
# The program (a command's or the windows') runs: a process of that name,
# not one that only names it (its starter, the copy onto drive C).
program_runs() { controller_processes | awk '{ print $2 }' | grep -qi 'cormadil\.exe$'; }
# The controller is being prepared: its serial line is up, and the boot
# comes next, both under the session lock of the shell that joined first.
controller_starting() { [ -e "$home/run/socat.pid" ]; }
wait_for() { for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done; return 1; }

# The controller stopped, with a backup to restore and a flash that differs
# from it in every OS block, so that a paced restore writes for a while.
pristine=$work/flash.pristine
spoil() {
  cp "$pristine" "$home/flash.bin"
  perl -e 'open(my $f, "+<", $ARGV[0]) or die;
           for (my $at = 0x80000 + 0x1000; $at < 0x1F40000; $at += 0x40000) { seek($f, $at, 0); read($f, my $x, 1); seek($f, $at, 0); print $f chr(ord($x) ^ 0xA5) }' "$home/flash.bin"
}
export CORMADIL_HOME=$home KV7700_E2E_HOME=$home
rm -rf "$home/run" "$home/flash.bin" "$home/hardware.txt"

# The end-to-end script of the last two ways: a controller with the windows'
# program, then a failure, or a wait for ctest's time-out.
cat >"$work/e2e.sh" <<EOF
set -euo pipefail
source "$root/tools/wine-env"
source "$root/tools/kv7700"
kv7700_e2e_start e2e.sh "$bin" "$hostbin"
kv7700_run "$bin/cormadil.exe" /service >/dev/null 2>&1 &
kv7700_wine "$bin/drive.exe" wait "Cormadil for KV7700" 60000 </dev/null >/dev/null
echo up
[ "\$1" = fails ] && exit 1
sleep 600
EOF

# Each way: how it starts, then how it ends.
#   name | start | end
ways=(
  "command ends|$root/run.sh /backup C:\\CompactFlash\\a.bak|itself"
  "command, SIGTERM|$root/run.sh /restore C:\\CompactFlash\\a.bak|TERM"
  "command, SIGTERM while it starts|$root/run.sh /restore C:\\CompactFlash\\a.bak|starting TERM"
  "command, Ctrl-C|$root/run.sh /restore C:\\CompactFlash\\a.bak|INT group"
  "command, SIGHUP|$root/run.sh /restore C:\\CompactFlash\\a.bak|HUP"
  "command, SIGTERM twice|$root/run.sh /restore C:\\CompactFlash\\a.bak|TERM TERM"
  "windows, SIGTERM|$root/run.sh|TERM"
  "windows, SIGTERM while it starts|$root/run.sh|starting TERM"
  "windows closed, then SIGTERM while stopping|$root/run.sh|close TERM"
  "end-to-end script fails|bash $work/e2e.sh fails|itself"
  "end-to-end script, ctest's time-out|bash $work/e2e.sh waits|KILL tree"
  "fleet taken down|$root/tools/kv7700-fleet up 1 $fleet|down"
)
export KV7700_FLEET_BIN=$bin KV7700_FLEET_HOSTBIN=$hostbin
failed=()
for way in "${ways[@]}"; do
  IFS='|' read -r name start end <<<"$way"
  # (LEFTOVERS_WAYS=pattern tries only the ways whose names match, by hand.)
  [[ $name == ${LEFTOVERS_WAYS:-*} ]] || continue
  read -ra argv <<<"$start"
  [ ! -f "$pristine" ] || spoil
  rm -f "$work/out.fifo"; mkfifo "$work/out.fifo"
  cat "$work/out.fifo" >"$work/out" &
  reader=$!
  # ./run.sh with its windows, on a display that has no server: Wine draws
  # them with its null driver, and the start goes the display's way.
  # (The fleet's prefix is a copy of the controller's, made by the ways before.)
  case $start in
    *kv7700-fleet*) mkdir -p "$fleet/kv7700-1"; cp -a "$home/prefix" "$fleet/kv7700-1/"
                    "${argv[@]}" >"$work/out.fifo" 2>&1 & ;;
    *run.sh) DISPLAY=:${RANDOM}7 KV7700_FLASH_PACE=0.1 "${argv[@]}" >"$work/out.fifo" 2>&1 & ;;
    *) (unset DISPLAY; KV7700_FLASH_PACE=0.1 exec "${argv[@]}") >"$work/out.fifo" 2>&1 & ;;
  esac
  pid=$!
  if [ "$end" != itself ]; then
    case $start in
      *e2e.sh*) wait_for grep -q '^up' "$work/out" ;;
      *kv7700-fleet*) wait "$pid" ;;
      *) if [[ $end == starting* ]]; then wait_for controller_starting; else wait_for program_runs && sleep 1; fi ;;
    esac || { kill -KILL -- -"$pid" 2>/dev/null || true; fail "$name: the program did not start: $(cat "$work/out")"; }
    for signal in $end; do
      case $signal in
        close) drive wait "Cormadil for KV7700" 60000 && drive close "Cormadil for KV7700" ||
                 fail "$name: the launcher could not be closed"
               sleep 1 ;;
        group | starting) ;;
        KILL) for p in $(descendants "$pid") "$pid"; do kill -KILL "$p" 2>/dev/null || true; done ;;
        tree) ;;
        down) "$root/tools/kv7700-fleet" down "$fleet" >>"$work/out" 2>&1 || fail "$name: down failed: $(cat "$work/out")" ;;
        # (One that has ended at an earlier signal takes no more: what it
        # left is looked at all the same.)
        *) if [[ $end == *group* ]]; then kill "-$signal" -- -"$pid" 2>/dev/null || true
           else kill "-$signal" "$pid" 2>/dev/null || true; fi
           sleep 0.5 ;;
      esac
    done
  fi
  ended=
  for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || { ended=1; break; }; sleep 0.1; done
  [ -n "$ended" ] || { kill -KILL -- -"$pid" 2>/dev/null || true; failed+=("$name: it did not end"); }
  wait "$pid" 2>/dev/null || true
  # What is left: processes of the controller, or its output held open.
  left=
  for _ in $(seq 150); do
    left=$(controller_processes)
    [ -z "$left" ] && ! kill -0 "$reader" 2>/dev/null && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    failed+=("$name: left running: $(paste -sd ';' <<<"$left")")
  elif kill -0 "$reader" 2>/dev/null; then
    failed+=("$name: its output is held open by a process it started")
  fi
  kill "$reader" 2>/dev/null || true
  wait "$reader" 2>/dev/null || true
  end_controller_processes
  # The first way made the backup; the flash it was made of is the base of
  # the others' restores.
  [ -f "$pristine" ] || [ ! -f "$home/flash.bin" ] || cp "$home/flash.bin" "$pristine"
  echo "leftovers.sh: $name: $([ -n "$left" ] && echo 'left running' || echo 'nothing left')"
done
[ ${#failed[@]} -eq 0 ] || fail "$(printf '\n  %s' "${failed[@]}")"
echo "leftovers.sh: passed: ${#ways[@]} ways of ending"

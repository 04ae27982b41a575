# What the end-to-end scripts that drive cormadil.exe's windows share, and
# how they start: a fresh end-to-end controller, booted.
#   script=NAME; source helpers.sh <Windows bin folder> <host bin folder>
# Sets bin, home (kv7700_e2e_start), c (the controller's drive C) and flash.

source "$root/tests/e2e/steps.sh"
source "$root/tools/wine-env"
source "$root/tools/kv7700"
kv7700_e2e_start "$script" "$1" "$2"
lap "the controller started"
c=$WINEPREFIX/drive_c
flash=$home/flash.bin

launcher="Cormadil for KV7700"
window="Cormadil Ver 1.0.0.0 for KV7700"
service="$window - Service"
# A program of the controller's session, as the windows it drives.
drive() { kv7700_wine "$bin/drive.exe" "$@" </dev/null | tr -d '\r'; }
# What the controller shows comes with a failure (fail, steps.sh).
report() { kv7700_report "$bin/drive.exe"; }
steps_report=report

# Chooses a file in the open dialog, as a person types its name and presses Open.
choose() {
  drive wait Open || fail "no open dialog for $1"
  drive settext Open 1148 "$1" && drive click Open 1
  drive gone Open || fail "the open dialog stayed for $1"
}

# The program in its windows, started again at each restart as the
# controller does (kv7700_run), its start script's output in $runner_log.
# Starts of the program so far: a start is announced after the boot before
# it; no Wine process of ours may run during a boot, which may restart the
# prefix's session.
starts() { grep -c '^KV7700: running ' "$runner_log" || true; }
# Waits for restart number $1 and for the program to be back.
restarted() {
  for _ in $(seq 1800); do [ "$(starts)" -gt "$1" ] && break; sleep 0.1; done
  [ "$(starts)" -gt "$1" ] || fail "$2: the controller did not restart"
  drive wait "$launcher" 60000 || fail "$2: the program did not come back"
}
# Opens the General Setting window (if it is not in view) on a tab.
open_tab() {
  drive wait "$service" 100 || drive click "$launcher" 1076
  drive wait "$service" || fail "no General Setting window in service mode"
  drive tab "$service" "$1" || fail "no tab \"$1\""
}

# The system region of the flash, as a system backup holds it before its
# CheckSUM.
system() { tail -c +$((0x80000 + 1)) "$home/flash.bin"; }
# The CheckSUM: the exclusive OR of the content's 32-bit little-endian words.
checksum() {
  perl -e 'binmode STDIN; my $x = 0; while (read(STDIN, my $b, 1 << 20)) { $x ^= $_ for unpack("V*", $b) } printf "%08x\n", $x'
}

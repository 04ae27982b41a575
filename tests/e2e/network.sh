#!/usr/bin/env bash
# The controller's FTP, Telnet and HTTP servers end to end, with standard
# clients (curl, Python's ftplib and telnetlib, Debian's telnet): as a fresh controller starts
# them; as the Network Services page configures them, by real input in
# service mode, saved and restarted; the provisioning steps a PC takes over
# them; and bad input, which leaves the controller and its files as they were.
#   network.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=network.sh
source "$root/tests/e2e/helpers.sh" "$1" "$2"
rm -rf "$c/CompactFlash/"*.bak "$c/CompactFlash/cormadil.log" "$c/CompactFlash/note.txt" "$c/System_Disk/web" \
  "$c/Temp/escape" "$c/System_Disk/NORVEX/WWW/"* "$c/Temp/telnet" "$c/Temp/Linie-"*

net() { /usr/bin/python3 "$root/tests/e2e/netclient.py" "$@"; }
# The servers of the boot that ended last, and their ports.
servers() {
  kv7700_network_wait >/dev/null || fail "$1: the servers did not start: $(tail -n 5 "$home/run/network.log")"
  ftp=$(awk '$1 == "ftp" {print $2}' "$home/run/network")
  telnet=$(awk '$1 == "telnet" {print $2}' "$home/run/network")
  http=$(awk '$1 == "http" {print $2}' "$home/run/network")
  [ -n "$ftp" ] && [ -n "$telnet" ] && [ -n "$http" ] || fail "$1: run/network holds $(cat "$home/run/network")"
}
ftpurl() { echo "ftp://127.0.0.1:$ftp/%2F${1#/}"; }
# curl's exit code: 0, or 67 for a login refused.
curled() { local code=0; curl -sS --max-time 60 "$@" 2>/dev/null || code=$?; echo "$code"; }
passed=()
restarts() { tr -dc 0-9 <"$home/run/restarts"; }

# --- A fresh controller (factory registry): anonymous FTP with uploads,
# Telnet without a login, the factory web folder.
servers "factory"
printf 'from the PC\n' >"$home/run/note.txt"
curl -sS -T "$home/run/note.txt" "$(ftpurl /CompactFlash/note.txt)" || fail "anonymous upload refused"
cmp -s "$home/run/note.txt" "$c/CompactFlash/note.txt" || fail "the uploaded file differs"
curl -sS -l "$(ftpurl /compactflash/)" | grep -qx note.txt || fail "the listing lacks note.txt"
[ "$(net ftp-pwd "$ftp" anonymous guest@)" = /Temp ] || fail "a factory session does not start in \\Temp"
out=$(net telnet "$telnet" - - 'echo hello from %CD%') || fail "telnet without login"
grep -q '^hello from C:\\$' <<<"$out" || fail "telnet's command ran elsewhere: $out"
# The session's Wine server ended from the host (a person's `wineserver -k`)
# while a host shell stands in its folder: a session still opens, and the
# server its shell starts is in the controller's view. (The server was taken
# for unconfined, or missed, and every session refused until the next boot.)
_kv7700_end_session
_kv7700_server_path folder || fail "the prefix names no folder for its session server"
(cd "$folder" && exec sleep 60) &
bystander=$!
out=$(net telnet "$telnet" - - 'echo hello again') || fail "telnet with the session's server ended: $out"
grep -q '^hello again' <<<"$out" || fail "telnet with the session's server ended: $out"
kill "$bystander"
_kv7700_server_pid >/dev/null || fail "no session server after the session"
kv7700_session_confined || fail "the session started its server unconfined"
# A server the host started outside the view: the session is refused.
_kv7700_end_session
wineserver -p
out=$(net telnet "$telnet" - - 'echo unconfined' 2>&1) && fail "a session joined a server outside the view: $out"
grep -q 'cannot confine them' <<<"$out" || fail "a server outside the view: $out"
_kv7700_end_session
_kv7700_session_start
# A program put on the card reaches no port of this machine (here the
# controller's own FTP port): Windows' sockets are the session server's, in
# a network of its own. In another prefix the same program connects.
cp "$bin/netprobe.exe" "$c/Temp/netprobe.exe"
out=$(net telnet "$telnet" - - "\\Temp\\netprobe.exe $ftp") || fail "netprobe over Telnet: $out"
grep -q '^failed' <<<"$out" || fail "a session's program reached port $ftp of this machine: $out"
out=$(WINEPREFIX=$root/build/wineprefix wine "$c/Temp/netprobe.exe" "$ftp" | tr -d '\r')
[ "$out" = connected ] || fail "netprobe does not connect outside the session: $out"
# A program of the session (a Linux one here, as a program's own system
# calls would be) sees and signals only the session's processes.
sleep 60 &
outside=$!
kv7700_confined /bin/sh -c "kill -0 $outside" 2>/dev/null && fail "a program of the session signals this machine's processes"
inside=$(kv7700_confined /bin/sh -c 'ls -d /proc/[0-9]*' | wc -l)
[ "$inside" -lt 40 ] || fail "a program of the session sees $inside processes"
kill "$outside"
printf '<p>KV7700</p>' >"$c/System_Disk/NORVEX/WWW/status.htm"
[ "$(curl -sS "http://127.0.0.1:$http/status.htm")" = '<p>KV7700</p>' ] || fail "the factory web folder is not served"
head=$(curl -sS -I "http://127.0.0.1:$http/STATUS.HTM" | tr -d '\r')
grep -q '^HTTP/1.1 200' <<<"$head" && grep -q '^Content-Length: 13$' <<<"$head" || fail "HEAD: $head"
for path in missing.htm ../../users/ %2e%2e/%2e%2e/windows/win.ini %2Fetc%2Fhostname Z:%5Cetc%5Chostname; do
  code=$(curl -sS --path-as-is -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http/$path")
  case $code in 4??) ;; *) fail "http /$path answered $code" ;; esac
done
[ "$(curl -sS -X POST -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http/status.htm")" = 405 ] ||
  fail "http takes a POST"
passed+=("factory: anonymous FTP, Telnet without login, web folder")
lap "factory: anonymous FTP, Telnet without login, web folder"

# --- A technician's Telnet sessions with Debian's telnet: the shell's
# folder and variables, a question answered, Ctrl-C, character mode, a name
# beyond ASCII, a windowed program waited for; a session cut half-way
# leaves no process.
/usr/bin/python3 "$root/tests/e2e/telnet_session.py" "$telnet" "$home/prefix" >/dev/null ||
  fail "the Telnet sessions (above)"
[ -f "$c/Temp/Linie-ü.txt" ] || fail "the name typed over Telnet is not the name on the card: $(ls "$c/Temp")"
curl -sS -l "$(ftpurl /Temp/)" | grep -qx 'Linie-ü.txt' || fail "FTP does not show the name typed over Telnet"
passed+=("Telnet sessions as a technician meets them")
lap "Telnet sessions as a technician meets them"

# --- Bad input, each refused or ended cleanly. A link out of drive C, as
# the prefix's own user folders are.
ln -sfn /etc "$c/Temp/escape"
net ftp-climb "$ftp" anonymous guest@ >/dev/null || fail "FTP paths above the root"
net telnet-long "$telnet" - - >/dev/null || fail "a long Telnet line"
net ftp-abort "$ftp" anonymous guest@ /CompactFlash/note.txt >/dev/null || fail "a cut upload"
cmp -s "$home/run/note.txt" "$c/CompactFlash/note.txt" || fail "a cut upload changed the file it would replace"
[ -z "$(find "$c/CompactFlash" -name '.*.part')" ] || fail "a cut upload left its part: $(ls -a "$c/CompactFlash")"
[ "$(curl -sS "$(ftpurl /CompactFlash/note.txt)")" = 'from the PC' ] || fail "FTP after the bad input"
rm -f "$c/Temp/escape"
passed+=("bad input: paths above the root, a long line, a cut upload")
lap "bad input: paths above the root, a long line, a cut upload"

# --- The Network Services page in service mode: authentication for both
# servers with one password, the FTP and HTTP folders; saved, restarted.
password='Kv77#pw'
mkdir -p "$c/System_Disk/web"
printf 'line 3 ready\n' >"$c/System_Disk/web/index.htm"
runner_log=$home/run/windows.log
kv7700_run "$bin/cormadil.exe" /service >"$runner_log" 2>&1 &
runner=$!
drive wait "$launcher" 60000 || fail "no launcher in service mode"
open_tab "Network Services"
drive toggle "$service" 1063
drive toggle "$service" 1064
for _ in $(seq 50); do [ "$(drive enabled "$service" 1065)" = 1 ] && break; sleep 0.1; done
drive type "$service" 1065 "$password"
drive type "$service" 1066 "$password"
drive type "$service" 1051 '\CompactFlash'
drive type "$service" 1052 '\System_Disk\web'
drive click "$service" 1061
for _ in $(seq 50); do [ "$(drive text "$service" 1052)" = '\System_Disk\web' ] && break; sleep 0.1; done
open_tab Maintenance
drive click "$service" 1133
drive wait "Save Registry" && drive answer "Save Registry" yes >/dev/null || fail "no Save Registry question"
drive wait "System Reboot" && drive answer "System Reboot" yes >/dev/null || fail "no System Reboot question"
restarted 1 "the page's settings"
servers "after the page's restart"
[ "$(curled "$(ftpurl /)")" = 67 ] || fail "anonymous FTP is still let in"
[ "$(curled -u op:wrong "$(ftpurl /)")" = 67 ] || fail "FTP takes a wrong password"
curl -sS -u "op:$password" "$(ftpurl /CompactFlash/note.txt)" >/dev/null || fail "FTP refuses the page's password"
[ "$(net ftp-pwd "$ftp" op "$password")" = /CompactFlash ] || fail "the session does not start in \\CompactFlash"
net telnet "$telnet" - - >/dev/null 2>&1 && fail "Telnet lets in without a login"
out=$(net telnet "$telnet" technician "$password" 'echo logged in') || fail "Telnet refuses the page's password"
grep -q '^logged in' <<<"$out" || fail "Telnet after login: $out"
net telnet-refused "$telnet" technician wrong >/dev/null || fail "three wrong Telnet passwords"
[ "$(curl -sS "http://127.0.0.1:$http/")" = 'line 3 ready' ] || fail "the page's HTTP folder is not served"
[ "$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http/status.htm")" = 404 ] ||
  fail "the factory web folder is still served"
drive close "$launcher"
wait "$runner" || true
passed+=("the page's password, FTP folder and web folder, after its restart")
lap "the page's password, FTP folder and web folder, after its restart"

# --- The provisioning steps: a backup put by FTP, restored over Telnet (its
# restart ends the session), the log fetched by FTP; then again, unchanged.
kv7700_command "$bin/cormadil.exe" /backup 'C:\CompactFlash\spare.bak' >/dev/null ||
  fail "the backup for the rehearsal"
mv "$c/CompactFlash/spare.bak" "$home/run/line3.bak"
# The controller's OS image then changes in one block: the backup differs.
head -c $((0x40000)) /dev/urandom | dd of="$flash" bs=1M seek=$((0x80000)) oflag=seek_bytes conv=notrunc status=none
restarts=$(restarts)
curl -sS -u "op:$password" -T "$home/run/line3.bak" "$(ftpurl /CompactFlash/line3.bak)" || fail "the backup put by FTP"
cmp -s "$home/run/line3.bak" "$c/CompactFlash/line3.bak" || fail "the backup arrived changed"
restore='\System_Disk\cormadil.exe /restore \CompactFlash\line3.bak'
out=$(net telnet-restart "$telnet" op "$password" "$restore") || fail "the restore over Telnet"
servers "after the restore's restart"
[ "$(restarts)" = $((restarts + 1)) ] || fail "the restore did not restart the controller once"
cmp -s <(head -c $((0x1F80000)) "$home/run/line3.bak") <(system) || fail "the flash does not hold the backup"
log=$(curl -sS -u "op:$password" "$(ftpurl /CompactFlash/cormadil.log)") || fail "the log fetched by FTP"
grep -q ' verb=restore .* code=2 result="changed: .*restarting"$' <<<"$(tail -n 1 <<<"$log")" ||
  fail "the log's last line: $(tail -n 1 <<<"$log")"
before=$(md5sum <"$flash")
# The program is on the path, as on the device.
out=$(net telnet "$telnet" op "$password" 'cormadil.exe /restore \CompactFlash\line3.bak') ||
  fail "the second restore over Telnet"
log=$(curl -sS -u "op:$password" "$(ftpurl /CompactFlash/cormadil.log)")
grep -q ' code=0 result="unchanged' <<<"$(tail -n 1 <<<"$log")" || fail "the second run's line: $(tail -n 1 <<<"$log")"
[ "$(md5sum <"$flash")" = "$before" ] && [ "$(restarts)" = $((restarts + 1)) ] ||
  fail "the second restore changed the flash or restarted"
passed+=("provisioning: put by FTP, restore over Telnet, log by FTP; again unchanged")
lap "provisioning: put by FTP, restore over Telnet, log by FTP; again unchanged"

# --- Stopped with the controller: nothing listens any more.
kv7700_stop
for port in "$ftp" "$telnet" "$http"; do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && fail "port $port still listens after the stop"
done
trap - EXIT
passed+=("stopped with the controller")
lap "stopped with the controller"

printf '%s: passed: %s\n' "$script" "$(printf '%s; ' "${passed[@]}")"

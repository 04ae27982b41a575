# Sourced by the end-to-end scripts (after setting $script): `lap NAME`
# ends a step, printing its seconds and the script's so far, so that each
# script's output (kept by CTest in Testing/Temporary/LastTest.log, passed
# or not) shows where its wall time goes. The lines also go to
# build/e2e-steps/SCRIPT.txt, one file per script, started afresh each run:
#   grep -h took build/e2e-steps/*.txt
# A step that fails without a message of its own still says where it
# stopped and what failed, also inside a function (errtrace): under set -e a
# command that failed in `drive`, or in a helper that calls it, ended the
# script with no word, and a run of the whole suite showed only that it had
# ended. (A command substitution inherits the trap but not set -e: what
# fails there is its caller's to judge, and says nothing.)
set -E
# A script that sets steps_report to a command has it print what it knows
# of the moment (the controller's processes and windows) after the line.
trap '_steps_status=$?; [ "$BASH_SUBSHELL" != 0 ] || {
  echo "$script: stopped at line $LINENO${FUNCNAME:+ in ${FUNCNAME[0]}, called at line ${BASH_LINENO[0]}}: $BASH_COMMAND (exit $_steps_status)"
  # (Once: a command that fails in the report must not report again.)
  [ -z "${steps_report:-}" ] || { _steps_reporter=$steps_report; steps_report=; $_steps_reporter; }; } >&2' ERR
# A script's failure with a message of its own: the message, the status of
# the command that failed (a drive.exe that Wine could not start, or that
# was killed, tells itself from a wait that timed out, which says 1), and
# the report; then the script ends. (A script's own, defined before, stays.)
declare -F fail >/dev/null || fail() {
  local status=$?
  echo "$script: $* (exit $status)" >&2
  [ -z "${steps_report:-}" ] || $steps_report >&2
  exit 1
}
_steps_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# (A script run in parts names each part's file: $steps_name.)
_steps_file=$_steps_root/build/e2e-steps/${steps_name:-${script%.sh}}.txt
mkdir -p "${_steps_file%/*}"
: >"$_steps_file"
# Microseconds since the epoch, without a process per reading.
_steps_now() { local t=${EPOCHREALTIME/[.,]/}; echo "$((10#$t))"; }
_steps_begin=$(_steps_now)
_steps_last=$_steps_begin
_steps_tenths() { printf '%d.%d' $(($1 / 1000000)) $(($1 / 100000 % 10)); }
lap() {
  local now line
  now=$(_steps_now)
  line=$(printf '%s: lap %-50s took %6s s, at %6s s' "${steps_name:-$script}" "$*" \
    "$(_steps_tenths $((now - _steps_last)))" "$(_steps_tenths $((now - _steps_begin)))")
  echo "$line"
  echo "$line" >>"$_steps_file"
  _steps_last=$now
}

# Damages a file at byte OFFSET by inverting that byte, so that the file
# differs from what it was whatever the byte held: writing a fixed byte
# into random data left it as it was once in 256 runs.
#   damage_byte <file> <offset>
damage_byte() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1")
  printf "\\x$(printf '%02x' $((255 - byte)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

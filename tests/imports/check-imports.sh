#!/usr/bin/env bash
# Every function that cormadil.exe imports on behalf of our own code must be
# one that Windows CE exports (ce-api.txt), so that the same sources build
# for the device. The C and C++ runtime, and what it imports for itself, are
# not our calls. The link map's cross reference says which object file asks
# for each import: files of this build are ours, the toolchain's are not.
#   check-imports.sh <objdump> <cormadil.exe> <cormadil.map> <ce-api.txt>
set -euo pipefail
objdump=$1 exe=$2 map=$3 api=$4

# Desktop names of calls that the device's headers map to another name.
aliases='
CreateDialogParamW CreateDialogIndirectParamW
DialogBoxParamW DialogBoxIndirectParamW
GetWindowLongPtrW GetWindowLongW
SetWindowLongPtrW SetWindowLongW
ShellExecuteExW ShellExecuteEx
GetProcAddress GetProcAddressA
'

imports=$("$objdump" -p "$exe" | awk '
  /^[ \t]*DLL Name:/ { dll = $3; next }
  dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }')
[ -n "$imports" ] || { echo "check-imports: no import table read from $exe" >&2; exit 1; }

# Symbol -> our files that refer to it, from the cross reference table:
# a symbol line names it and its defining file, the indented lines below
# name the files that refer to it. On 32-bit x86 a WINAPI function's symbol
# carries its argument bytes (RegOpenKeyExW@20) and its import slot is
# _imp__RegOpenKeyExW@20: both come down to the name the import table has.
# Every symbol is listed, with "-" for a file when none of ours refers to it.
refs=$(awk '
  /^Cross Reference Table/ { table = 1; next }
  !table { next }
  /^[^ \t]/ { symbol = $1; sub(/^(__imp_|_imp__)/, "", symbol); sub(/@[0-9]+$/, "", symbol); print symbol, "-"; next }
  /^[ \t]+[^ \t]/ { file = $1; if (file !~ /^\/usr\//) print symbol, file }' "$map")
ours=$(awk '$2 != "-"' <<<"$refs")
[ -n "$ours" ] || { echo "check-imports: no cross reference in $map" >&2; exit 1; }
# A system import the map does not name at all means the two spell names
# apart (a decoration not taken off): the check would pass without looking.
# (The C runtime's imports go by aliases, _close for close, and are not ours.)
unnamed=$(comm -23 <(awk 'tolower($1) != "msvcrt.dll" { print $2 }' <<<"$imports" | sort -u) \
                   <(awk '{ print $1 }' <<<"$refs" | sort -u))
[ -z "$unnamed" ] || { echo "check-imports: imports the link map does not name:" $unnamed >&2; exit 1; }

status=0 checked=0
while read -r dll name; do
  files=$(awk -v s="$name" '$1 == s { print $2 }' <<<"$ours" | sort -u | tr '\n' ' ')
  [ -n "$files" ] || continue
  checked=$((checked + 1))
  ce=$(awk -v s="$name" '$1 == s { print $2 }' <<<"$aliases")
  ce=${ce:-$name}
  if ! grep -qx -- "$ce" "$api"; then
    echo "check-imports: $name ($dll), called by ${files}is not a Windows CE function" >&2
    status=1
  fi
done <<<"$imports"
echo "check-imports: $checked imports of our code checked against $(basename "$api")"
exit $status

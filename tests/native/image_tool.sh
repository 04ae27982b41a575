#!/usr/bin/env bash
# kv7700-image make and show, as the README and the end-to-end test use them.
#   image_tool.sh <kv7700-image>
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "image_tool.sh: $*" >&2; exit 1; }

# A flat file cut into records, each landing after the one before.
head -c 70000 /dev/urandom > flat
"$tool" make flat.bin --start 0x80001000 --flat flat --record-size 0x8000 >/dev/null
"$tool" show flat.bin > shown || fail "a good image was refused: $(cat shown)"
grep -q '^image length  0x00011170 (70000 bytes)$' shown || fail "header: $(cat shown)"
grep -Eq '^ +1  0x80001000  0x00008000  (0x[0-9A-F]{8})  \1  0xBCA80000-0xBCA87FFF$' shown || fail "record 1: $(cat shown)"
grep -Eq '^ +3  0x80011000  0x00001170  (0x[0-9A-F]{8})  \1  0xBCA90000-0xBCA9116F$' shown || fail "record 3: $(cat shown)"
grep -q '^the OS image page would write this image$' shown || fail "verdict: $(cat shown)"
# The records hold the file's bytes, in order, after their 12-byte headers.
# (Process substitutions: a reader that stops early must not fail the check.)
cmp -s <(tail -c +28 flat.bin | head -c 32768) <(head -c 32768 flat) \
  && cmp -s <(tail -c +$((28 + 32768 + 12)) flat.bin | head -c 32768) <(tail -c +32769 flat | head -c 32768) \
  || fail "the records do not hold the flat file"

# Records from a list; show names every fault the page would refuse.
printf '\x01\x02\xff' > three
"$tool" make list.bin --start 0x80001000 --record 0x80001000 three --record 0x80051000 three \
  --record 0x80001002 three --record 0x7FF81000 three >/dev/null
status=0; "$tool" show list.bin > shown || status=$?
[ $status = 1 ] || fail "show of a faulty image ended with $status"
grep -q '^       1  0x80001000  0x00000003  0x00000102  0x00000102  0xBCA80000-0xBCA80002$' shown || fail "01 02 FF: $(cat shown)"
grep -q '^       2  0x80051000  0x00000003  0x00000102  0x00000102  0xBCAD0000-0xBCAD0002$' shown || fail "record 2: $(cat shown)"
grep -q 'record 3 (address 0x80001002), at 0xBCA80002, overlap an earlier record' shown || fail "overlap: $(cat shown)"
grep -q 'record 4 (address 0x7FF81000) would land at 0xBCA00000, outside the OS image region' shown || fail "boot area: $(cat shown)"

# Cut short.
head -c 44 list.bin > cut.bin
status=0; "$tool" show cut.bin > shown || status=$?
[ $status = 1 ] && grep -q 'The file ends inside the data of record 2 (address 0x80051000)' shown || fail "cut: $(cat shown)"

# Usage and files that are not there.
status=0; "$tool" make x.bin --flat flat >/dev/null 2>&1 || status=$?
[ $status = 2 ] || fail "make without a start ended with $status"
status=0; "$tool" show missing.bin >/dev/null 2>&1 || status=$?
[ $status = 2 ] || fail "show of a missing file ended with $status"
echo "image_tool.sh: passed"

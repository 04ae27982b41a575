#!/usr/bin/env bash
# End to end on a simulated controller of its own (build/e2e-kv7700): the
# slot modules page registers the default description's pair of serial
# modules, the controller restarts and brings up COM5 to COM8, bytes cross
# COM5 both ways, and Del followed by a restart leaves none of them.
#   slots.sh <Windows bin folder> <host bin folder of kv7700-modules>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/wine-env"
script=slots.sh
source "$root/tools/kv7700"
source "$root/tests/e2e/steps.sh"
kv7700_e2e_start "$script" "$1" "$2"
lap "the controller started"

fail() { echo "slots.sh: $*" >&2; exit 1; }
# One step of slots_test.exe; its exit code is left in $code.
step() { code=0; kv7700_wine "$bin/slots_test.exe" --gtest_filter="SlotsOnController.$1" --gtest_brief=1 || code=$?; lap "$1"; }
ports() { cut -d' ' -f1 "$home/run/com-ports" | tr '\n' ' '; }

[ "$(ports)" = "" ] || fail "a new controller has slot COM ports: $(ports)"
step ChangeToNewModuleRegistersThePairAndRestarts
[ "$code" = 75 ] || fail "registering did not restart the controller (exit code $code)"

kv7700_boot >/dev/null
[ "$(ports)" = "COM5 COM6 COM7 COM8 " ] || fail "after the restart the boot brought up: $(ports)"
# Waits in the line until the program opens COM5 and reads it.
printf 'far end says hi' > "$home/run/com5-far"
step AfterTheRestartTheTreeShowsThePortsAndCom5CarriesBytes
[ "$code" = 0 ] || fail "the registration is not in force after the restart"
got=$(timeout 5 head -c 15 "$home/run/com5-far" || true)
[ "$got" = "COM5 says hello" ] || fail "COM5's far end received \"$got\""

step DelRemovesTheRegistrationAndRestarts
[ "$code" = 75 ] || fail "Del did not restart the controller (exit code $code)"
kv7700_boot >/dev/null
[ "$(ports)" = "" ] || fail "after Del and a restart the boot brought up: $(ports)"
[ ! -e "$home/run/com5" ] || fail "COM5's line is still there"
step AfterTheRemovalThereIsNoCom5ToCom8
[ "$code" = 0 ] || fail "COM ports or keys survived the removal"
lap "the last boot"
echo "slots.sh: 1 passed, 0 failed"

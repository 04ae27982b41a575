#!/usr/bin/env bash
# kv7700-fleet down over controllers in the states a fleet leaves them in,
# with stand-in processes for their owners (no Wine program is started).
#   fleet_down_test.sh <source tree>
set -euo pipefail
root=$1
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "fleet_down_test.sh: $*" >&2; exit 1; }
export CORMADIL_WINEPREFIX=$work/prefix

# kv7700-1 runs only through a Telnet command's shell (its owner is gone);
# kv7700-2 has its owner. Both are told, not only the first.
mkdir -p "$work/fleet/kv7700-1/run/holders" "$work/fleet/kv7700-2/run"
sleep 60 & pids+=($!)
touch "$work/fleet/kv7700-1/run/holders/$!"
sleep 60 & owner=$!; pids+=("$owner")
echo "$owner" > "$work/fleet/kv7700-2/run/owner.pid"

"$root/tools/kv7700-fleet" down "$work/fleet" || fail "down ended with $?"
! kill -0 "$owner" 2>/dev/null || fail "the second controller's owner was not told to end"
[ ! -e "$work/fleet/kv7700-2/run/owner.pid" ] || fail "the second controller's owner.pid was left"

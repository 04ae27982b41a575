#!/usr/bin/env bash
# kv7700-fleet down and cut over controllers in the states a fleet leaves them in,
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

# --- cut: every process of kv7700-3 ends at once, wherever Wine put it (a
# session of its own, no parent among the controller's) and whatever it
# started, and nothing of kv7700-4's, which runs beside it.
gone() { case "$(ps -o stat= -p "$1")" in "" | Z*) return 0 ;; *) return 1 ;; esac; }
mkdir -p "$work/fleet/kv7700-3/run" "$work/fleet/kv7700-4/run"
setsid bash -c 'sleep 60 & wait' & owner=$!; pids+=("$owner"); disown
echo "$owner" > "$work/fleet/kv7700-3/run/owner.pid"
WINEPREFIX=$work/fleet/kv7700-3/prefix setsid bash -c 'env -u WINEPREFIX sleep 60 & wait' & wine=$!; pids+=("$wine"); disown
WINEPREFIX=$work/fleet/kv7700-4/prefix setsid sleep 60 & other=$!; pids+=("$other")
sleep 0.3
inside=$(ps -o pid= --ppid "$owner" --ppid "$wine" | tr -d ' ')
[ "$(wc -w <<<"$inside")" = 2 ] || fail "the stand-ins did not start: $inside"

"$root/tools/kv7700-fleet" cut "$work/fleet" kv7700-3 >/dev/null || fail "cut ended with $?"
for pid in "$owner" "$wine" $inside; do gone "$pid" || fail "process $pid of kv7700-3 outlived the cut: $(ps -o args= -p "$pid")"; done
! gone "$other" || fail "the cut ended kv7700-4's process"
[ ! -e "$work/fleet/kv7700-3/run/owner.pid" ] || fail "the cut controller's owner.pid was left"
code=0; "$root/tools/kv7700-fleet" cut "$work/fleet" kv7700-3 2>/dev/null || code=$?
[ "$code" = 1 ] || fail "a cut of a stopped controller ended with $code"

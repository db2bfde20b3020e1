#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real panel on the simulated crate under a private X server: each way its window goes away ends
# the program, and the port's lock file goes with it. Usage: window_ends.sh ZMK7 CASE
#   exit-button      Exit is clicked
#   window-destroyed another X client destroys the window (xdotool windowclose)
#   window-killed    another X client kills the panel's connection (xdotool windowkill)
#   display-killed   the X server goes away
set -euo pipefail
zmk7="$1" case="$2"
fail() { echo "FAILED ($case): $*" >&2; exit 1; }
source "$(dirname "$0")/display.sh"
start_display
export XDG_STATE_HOME="$work/state"

"$zmk7" --simulate </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
lock=""
for _ in $(seq 1 50); do lock="$(locks_of "$panel")"; [ -n "$lock" ] && break; sleep 0.1; done

case "$case" in
  exit-button) xdotool mousemove --window "$window" 664 300 click 1 ;;  # Command1, from its twips
  window-destroyed) xdotool windowclose "$window" ;;
  window-killed) xdotool windowkill "$window" ;;
  display-killed) kill "$xvfb_pid"; xvfb_pid="" ;;
  *) fail "no such case" ;;
esac

for _ in $(seq 1 100); do kill -0 "$panel" 2>/dev/null || break; sleep 0.1; done
kill -0 "$panel" 2>/dev/null && fail "the program goes on without its window"
status=0
wait "$panel" || status=$?
owner="$panel"
panel=""
if [ -n "$lock" ]; then
  # A test beside this one may have taken the same pseudo-terminal's number, and a lock of its own.
  for file in $lock; do
    [ -e "$file" ] && [ "$(head -1 "$file" 2>/dev/null)" = "$owner" ] && fail "its lock file $file is left behind"
  done
else
  echo "no lock directory this user may write: the lock is not checked"
fi
# The journal has the end, the X connection lost included: Qt leaves from its own error path then.
ending="$(cat "$work"/state/zmk7/journal-*.log 2>/dev/null | sed -n 's/^[^ ]* end //p')"
case "$case" in
  exit-button) expected="Exit" ;;
  window-destroyed) expected="window closed" ;;
  window-killed | display-killed) expected="display lost" ;;
esac
[ "$ending" = "$expected" ] || fail "the journal says the end was '$ending', not '$expected'"
echo "$case: the program ended with status $status"

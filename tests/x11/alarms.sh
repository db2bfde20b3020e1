#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The alarms on the real program and the simulated crate under a private X server. In turn: "channel 1
# fuse" raises a trip alarm, journaled and shown in the alarm window within one poll; Acknowledge all
# there is journaled with the operator's user and host; "fault silent" raises "no answer" within 2.5 s and
# journals it while the no-answer dialog is still up, unanswered; the crate answering again returns it.
# Usage: alarms.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/panel.log" ] && grep -v ' read "\| write "' "$work/panel.log" | tail -15 >&2
  journal | tail -15 >&2
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display
export XDG_CONFIG_HOME="$work/config"

dialog_title='^ Chyba komunikace $'
dialog_up() { xdotool search --all --onlyvisible --pid "$panel" --name "$dialog_title" >/dev/null 2>&1; }

# Waits until the trace's time $2 for a journal line matching $1.
await_journal_by() {
  while ! journal | grep -q -- "$1"; do
    alive
    later_than "$(now)" "$2" && fail "no journal line '$1' in time"
    sleep 0.05
  done
}

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$zmk7" --simulate --trace --record-dir "$work/record" <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal_by 'lamps crate 0: READY on' "$(awk -v t="$(now)" 'BEGIN { print t + 10 }')"
journal | grep -q ' alarm ' && fail "an alarm on a healthy crate"

# 1. A fuse trip: raised within one poll (the tick's 250 ms and its exchanges) and journaled.
control "channel 1 fuse"
await_journal_by 'alarm crate 0 channel 1: trip Fuse, high, raised: now active-unacknowledged' \
  "$(awk -v t="$acked" 'BEGIN { print t + 1.0 }')"

by="$(awk -v t="$acked" 'BEGIN { print t + 1.0 }')"
until alarms="$(xdotool search --all --onlyvisible --pid "$panel" --name '^Alarms — 1 unacknowledged - ZMK7$' 2>/dev/null)"; do
  later_than "$(now)" "$by" && fail "the alarm window did not show the trip within one poll"
  sleep 0.05
done
alarms="$(echo "$alarms" | head -1)"
eval "$(xdotool getwindowgeometry --shell "$alarms")"
xdotool mousemove --window "$alarms" 157 $((HEIGHT - 23)) click 1  # Acknowledge all, second on the left
await_journal_by "alarm crate 0 channel 1: trip Fuse, high, acknowledged by $(id -un)@$(hostname): now active-acknowledged" \
  "$(awk -v t="$(now)" 'BEGIN { print t + 3 }')"
xdotool search --all --onlyvisible --pid "$panel" --name '^Alarms - ZMK7$' >/dev/null ||
  fail "the alarm window's title still counts an unacknowledged alarm"

# 2. The crate falls silent: "no answer" within 2.5 s, journaled before the dialog is answered.
# Timed by the journal's own stamp, from a moment before the control went: the test's own polling and
# the record's writing are not the panel's delay.
before_fault="$(python3 -c 'import time; print(f"{time.time():.3f}")')"
control "fault silent"
raised='alarm crate 0: no answer, high, raised: now active-unacknowledged'
await_journal_by "$raised" "$(awk -v t="$acked" 'BEGIN { print t + 10 }')"
silence_seen="$(journal | grep -F -- "$raised" | head -1 | python3 -c '
import datetime, sys
stamp = sys.stdin.read().split()[0]
print(f"{datetime.datetime.fromisoformat(stamp).timestamp() - float(sys.argv[1]):.2f}")' "$before_fault")"
later_than "$silence_seen" 2.5 && fail "the silence was an alarm $silence_seen s after the fault, not within 2.5 s"
journal | grep -q ' dialog ' && fail "the no-answer dialog was answered before the alarm was journaled"
# The dialog comes after the crate's three tries; the alarm is there already.
await_window "$dialog_title"
dialog="$found"
control "fault none"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" $((WIDTH / 2)) $((HEIGHT - 24)) click 1  # Ignore
await_journal_by 'alarm crate 0: no answer, high, returned: now returned-unacknowledged' \
  "$(awk -v t="$(now)" 'BEGIN { print t + 5 }')"
echo "trip and no answer raised, journaled and returned; the silence journaled within $silence_seen s"

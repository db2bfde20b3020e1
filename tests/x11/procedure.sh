#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A procedure run from its window on the real program and the simulated crate under a private X server:
# loaded with --procedure, it starts only when Run is pressed; it ramps two channels, waits for a current
# and logs, each step a journal line; ALL OFF pressed in the main window while a second run ramps aborts it
# at once, and nothing of it goes out after.
# Usage: procedure.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/panel.log" ] && grep -v ' read "\| write "' "$work/panel.log" | tail -15 >&2
  journal | tail -30 >&2
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/zmk7"

press_run() {
  xdotool windowfocus --sync "$procedure_window" 2>/dev/null || true
  xdotool key --window "$procedure_window" alt+r
}

cat >"$work/two.yaml" <<'YAML'
name: two channels
crate: 0
on_failure: off
steps:
  - set: {channel: 1, to: 0}
  - set: {channel: 2, to: 0}
  - on: {channel: 1}
  - on: {channel: 2}
  - ramp: {channel: 1, to: 100, rate: 50}
  - ramp: {channel: 2, to: 60, rate: 50}
  # 100 V into 200 ohms: 0.5 A.
  - wait_until: {channel: 1, current_above: 0.4, timeout: 20}
  - log: both channels are up
YAML

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$zmk7" --simulate --trace --record-dir "$work/record" --procedure "$work/two.yaml" <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
await_window '^Procedure - ZMK7$'
procedure_window="$found"
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal 'lamps crate 0: READY on' 10
sleep 1
journal | grep -q 'procedure "two channels"' && fail "the procedure ran before Run was pressed"

press_run
await_journal 'procedure "two channels" begins, 8 steps' 5
await_journal 'procedure "two channels" step 5/8: ramp crate 0 channel 1 to 100.0 V at 50 V/s' 10
await_journal 'ramp crate 0 channel 2: reached 60.0 V' 15
await_journal 'procedure "two channels" log: both channels are up' 10
await_journal 'procedure "two channels" succeeded' 3
for step in 1 2 3 4 5 6 7 8; do
  journal | grep -q "procedure \"two channels\" step $step/8: " || fail "step $step has no journal line"
done
journal | grep -q 'ChannelOn channel 1 "@000ON  D" from procedure' || fail "no ON from the procedure"
echo "the run from the window: $(journal | grep -c 'from procedure') commands from the procedure"

# A second start with a slow procedure, aborted by ALL OFF from the main window while its ramp climbs.
kill "$panel"
wait "$panel" 2>/dev/null || true
cat >"$work/slow.yaml" <<'YAML'
name: slow
crate: 0
steps:
  - set: {channel: 1, to: 0}
  - on: {channel: 1}
  - ramp: {channel: 1, to: 900, rate: 5}
  - log: never
YAML
rm -rf "$work/record"
"$zmk7" --simulate --trace --record-dir "$work/record" --procedure "$work/slow.yaml" <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
await_window '^Procedure - ZMK7$'
procedure_window="$found"
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal 'lamps crate 0: READY on' 10
press_run
await_journal 'procedure "slow" step 3/4: ramp' 10
await_journal 'ramp crate 0 channel 1: from 0.0 V to 900.0 V at 5 V/s, from procedure' 5
sleep 1
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" ctrl+shift+a  # ALL OFF
await_journal 'procedure "slow" aborted: ALL OFF from shortcut' 3
await_journal 'ramp crate 0 channel 1: cancelled at .* on the way to 900.0 V: ALL OFF' 1
sleep 1.5
after="$(journal | sed -n '/procedure "slow" aborted/,$p' | grep -c 'from procedure\|from ramp' || true)"
[ "$after" = 0 ] || fail "$after commands of the procedure or its ramp went out after the abort"
journal | grep -q 'procedure "slow" log: never' && fail "a step ran after the abort"
echo "ALL OFF aborted the run; nothing of it followed"

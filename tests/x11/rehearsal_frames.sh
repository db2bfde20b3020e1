#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A rehearsal's frames are the line's: a short procedure rehearsed with --rehearse, then run from its window on
# the real program against the simulated crate on a pseudo-terminal under a private X server; the commands'
# frames the simulated crate received are those the rehearsal printed, in the same order.
# Usage: rehearsal_frames.sh ZMK7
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

cat >"$work/frames.yaml" <<'YAML'
name: frames
crate: 0
on_failure: off
steps:
  - set: {channel: 1, to: 0}
  - on: {channel: 1}
  - set: {channel: 1, to: 120}
  - wait_until: {channel: 1, voltage_within: 1, of: 120, timeout: 30}
  - set: {channel: 2, to: 55.5}
  - check: {channel: 1, current_below: 1.0}
  - off: {channel: 1}
  - log: done
YAML
# Every frame but the polls, as it went on the line.
commands() { grep -v 'STATE\|READ'; }

status=0
"$zmk7" --rehearse "$work/frames.yaml" --no-record >"$work/timeline" || status=$?
[ "$status" = 0 ] || fail "the rehearsal would fail (status $status): $(tail -2 "$work/timeline")"
grep '  >> ' "$work/timeline" | sed 's/.*  >> //' | commands >"$work/rehearsed"
[ "$(wc -l <"$work/rehearsed")" -ge 5 ] || fail "the rehearsal printed too few commands: $(cat "$work/rehearsed")"

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$zmk7" --simulate --sim-record "$work/received" --trace --record-dir "$work/record" --procedure "$work/frames.yaml" \
  <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
await_window '^Procedure - ZMK7$'
procedure_window="$found"
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal 'lamps crate 0: READY on' 10
xdotool windowfocus --sync "$procedure_window" 2>/dev/null || true
xdotool key --window "$procedure_window" alt+r  # Run
await_journal 'procedure "frames" succeeded' 30
cut -d' ' -f2- "$work/received" | commands >"$work/sent"
diff -u "$work/rehearsed" "$work/sent" >"$work/difference" || fail "the frames differ: $(cat "$work/difference")"
echo "the rehearsal's $(wc -l <"$work/rehearsed") command frames are the real program's, in order"

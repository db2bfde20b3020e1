#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A high alarm brings the alarm window up while the operator types: the real panel on the simulated crate
# under a private X server, Start down, a long text typed into channel 1's Vset box, and while the keys go
# in channel 1's fuse blows. The alarm window must come up during the typing, beside the main window and
# not over it, and every key typed must be in the Vset box, the keyboard still in the main window; the
# box's text is read back through the clipboard. Usage: alarm_focus.sh ZMK7 [SCREENSHOT.png]
set -euo pipefail
zmk7="$1" screenshot="${2:-}"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/panel.log" ] && grep -v ' read "\| write "' "$work/panel.log" | tail -20 >&2
  journal | tail -10 >&2
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display
# Settings of its own: none of the user's names or crates.
export XDG_CONFIG_HOME="$work/config"

await_journal() {
  for _ in $(seq 1 $(($2 * 10))); do
    journal | grep -q -- "$1" && return 0
    alive
    sleep 0.1
  done
  fail "no journal line '$1' within $2 s"
}
alarm_window() { xdotool search --all --onlyvisible --pid "$panel" --name '^Alarms' 2>/dev/null | head -1 || true; }
# The frame of window $1 as "X Y WIDTH HEIGHT", on the screen.
frame() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$zmk7" --simulate --trace --record-dir "$work/record" <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal 'polling on' 5
sleep 1.5
[ -z "$(alarm_window)" ] || fail "an alarm window came up before any alarm"

# Channel 1's Vset box, from the layout's twips (15 to the pixel): its text replaced by what is typed.
typed="0123456789abcdefghijklmnopqrstuvwxyz9876543210ABCDEFGHIJ"
xdotool mousemove --window "$window" 352 95 click 1
xdotool key ctrl+a BackSpace
xdotool type --delay 80 "$typed" &
typing=$!
sleep 0.8
printf 'channel 1 fuse\n' >&3
came=""
while kill -0 "$typing" 2>/dev/null; do
  [ -n "$came" ] || came="$(alarm_window)"
  sleep 0.05
done
wait "$typing" || fail "xdotool could not type"
[ -n "$came" ] || fail "the alarm window did not come up while the keys were typed"
await_journal 'trip crate 0 channel 1' 5
sleep 0.5

# The keyboard is still the main window's, and the box holds every key.
focused="$(xdotool getwindowfocus)"
[ "$focused" != "$came" ] || fail "the alarm window took the keyboard"
xdotool key ctrl+a ctrl+c
sleep 0.3
held="$(xclip -o -selection clipboard 2>/dev/null || true)"
[ "$held" = "$typed" ] || fail "the Vset box holds \"$held\", not \"$typed\" as typed"

# Beside the main window, not over it.
read -r mx my mw mh <<<"$(frame "$window")"
read -r ax ay aw ah <<<"$(frame "$came")"
if [ $((ax < mx + mw && mx < ax + aw && ay < my + mh && my < ay + ah)) = 1 ]; then
  fail "the alarm window ($aw x $ah at $ax,$ay) covers the main window ($mw x $mh at $mx,$my)"
fi
[ -z "$screenshot" ] || import -window "$came" "$screenshot"
alive
echo "alarm window $aw x $ah at $ax,$ay beside the main window $mw x $mh at $mx,$my; $(printf %s "$typed" | wc -c) keys in the Vset box"

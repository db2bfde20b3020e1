#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The overview of the real panel on the simulated crate (address 0) under a private X server, watching
# crates 0, 1 and 5: opened at start with --overview or from the main window's context menu, a window of
# its own beside the main window, which stays as it is; its tiles drawn; a click on crate 1's tile names
# crate 1 in the address box, and the line polls crate 1 from then on. Usage: overview.sh ZMK7 option|menu
# [SCREENSHOT.png]
set -euo pipefail
zmk7="$1" how="$2" screenshot="${3:-}"
fail() { echo "FAILED: $*" >&2; grep -v ' read "' "$work/panel.log" | tail -30 >&2 || true; exit 1; }
source "$(dirname "$0")/display.sh"
start_display

# Settings of its own: none of the user's is read, and a simulated run must write no watch list.
export XDG_CONFIG_HOME="$work/config"
options=(--simulate --no-record --trace --watch 0,1,5)
[ "$how" = option ] && options+=(--overview)
"$zmk7" "${options[@]}" </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
geometry="$(xdotool getwindowgeometry "$window" | tail -1)"
if [ "$how" = menu ]; then
  # A right-click below the lamps, then the entry's mnemonic.
  xdotool mousemove --window "$window" 60 250 click 3
  sleep 0.5
  xdotool key o
fi
await_window '^Overview - ZMK7$'
overview="$found"
[ "$overview" != "$window" ] || fail "the overview is drawn in the main window"
[ "$(xdotool getwindowgeometry "$window" | tail -1)" = "$geometry" ] || fail "the main window changed"

# Start, on the main window brought over the overview (no window manager places them apart).
xdotool windowraise "$window"
sleep 0.3
xdotool mousemove --window "$window" 664 52 click 1
for _ in $(seq 1 100); do
  grep -q ' write "@000READ' "$work/panel.log" && break
  sleep 0.05
done
grep -q ' write "@000READ' "$work/panel.log" || fail "crate 0 was not polled"
sleep 1.5

# At its own size, two columns: crate 0 and crate 1 on the first row, crate 5 below.
xdotool windowraise "$overview"
xdotool windowsize "$overview" 1110 700
sleep 1
image="${screenshot:-$work/overview.png}"
import -window "$overview" "$image"
# The tiles are drawn, in their grey.
colours="$(convert "$image" -format %c histogram:info:-)"
grep -qi '#E2E2E2' <<<"$colours" || fail "no tile drawn in the overview"

# A click on crate 1's tile, the top right one: the address box names it and the line polls it.
mark=$(wc -l <"$work/panel.log")
xdotool mousemove --window "$overview" 820 200 click 1
# A click chooses once no double-click can follow; crate 1 is watched, so its frames alone prove nothing.
for _ in $(seq 1 100); do
  tail -n "+$mark" "$work/panel.log" | grep -q 'address box "1"' && break
  sleep 0.05
done
tail -n "+$mark" "$work/panel.log" | grep -q 'address box "1"' || fail "the address box did not take crate 1"
mark=$(grep -n 'address box "1"' "$work/panel.log" | tail -1 | cut -d: -f1)
for _ in $(seq 1 100); do
  tail -n "+$mark" "$work/panel.log" | grep -q ' write "@01STATE' && break
  sleep 0.05
done
tail -n "+$mark" "$work/panel.log" | grep -q ' write "@01STATE' || fail "crate 1 was not polled after its tile was clicked"
kill -0 "$panel" || fail "the panel ended"
[ -e "$XDG_CONFIG_HOME/zmk7/zmk7.conf" ] && grep -q '^watch=' "$XDG_CONFIG_HOME/zmk7/zmk7.conf" &&
  fail "a simulated run remembered the crates watched"
echo "overview from the $how: $(xdotool getwindowgeometry "$overview" | tail -1); crate 1 chosen from its tile"

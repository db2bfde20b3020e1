#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshot of the overview on a private X display: four simulated crates watched,
# names given to some, Start down, channels switched on at several voltages, then channel 2 of crate 1
# tripped by its fuse and crate 5 silent. Installs Xvfb, xdotool, ImageMagick and builds first.
# Usage: scripts/overview_screenshot.sh [OUTPUT.png] (docs/overview.png by default)
set -euo pipefail
shot=overview
source "$(dirname "$0")/screenshot_session.sh"

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$build/src/app/zmk7" --simulate --sim-address 0,1,2,5 --watch 0,1,2,5 --overview --record-dir "$work/record" \
  <&3 >/dev/null 2>&1 &
panel=$!

window="$(find '^HIGH POWER SUPPLY - .*ZMK7$')"
overview="$(find '^Overview - ZMK7$')"

# The main window's controls, from the layout's twips (15 to the pixel); channel rows 104 pixels apart.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
crate() {
  click 95 354
  xdotool key ctrl+a
  xdotool type --delay 20 "$1"
  xdotool key Return
  await_journal "address crate $1\$" 5
}
# A button clicked at $1 $2, then its command out: one pressed before would replace it.
press() {
  local sent
  sent="$(journal | grep -c ' command ' || true)"
  click "$1" "$2"
  for _ in $(seq 1 50); do
    [ "$(journal | grep -c ' command ' || true)" -gt "$sent" ] && return 0
    sleep 0.1
  done
  fail "the button at $1 $2 sent nothing"
}
# Channel $1 set to $2 V and switched on.
switch_on() {
  local y=$((96 + 104 * ($1 - 1)))
  click 352 $((y - 1))
  xdotool key ctrl+a
  xdotool type --delay 20 "$2"
  press 392 "$y"
  press 176 "$y"
}

xdotool windowraise "$window"
sleep 0.3
click 664 52  # Start
await_journal 'polling on' 5
crate 1
switch_on 1 350
switch_on 2 350
switch_on 3 120
crate 2
switch_on 1 95.5
switch_on 3 300
crate 5
switch_on 1 250
crate 0
switch_on 1 200
switch_on 2 150.5
# The outputs ramp at 50 V a second.
sleep 8

printf 'crate 1 channel 2 fuse\ncrate 5 fault silent\n' >&3
await_journal 'trip crate 1 (anode ring) channel 2' 10
await_journal 'silent crate 5 (target): no answer' 20
sleep 3

xdotool mousemove 1270 1010
xdotool windowraise "$overview"
# Two tiles to a row, and the two rows whole.
xdotool windowsize "$overview" 1110 840
sleep 1.5
import -window "$overview" "$output"
echo "$output taken"

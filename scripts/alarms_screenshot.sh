#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshot of the alarm window on a private X display: two simulated crates, crate 5
# watched beside crate 0 and named, Start down, then crate 0's BYPASS lit, its channel 1 tripped by the
# fuse (the alarm window comes up by itself) and crate 5 silent. Installs Xvfb, xdotool, ImageMagick and
# builds first. Usage: scripts/alarms_screenshot.sh [OUTPUT.png] (docs/alarms.png by default)
set -euo pipefail
shot=alarms
source "$(dirname "$0")/screenshot_session.sh"

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$build/src/app/zmk7" --simulate --sim-address 0,5 --watch 5 --record-dir "$work/record" <&3 >/dev/null 2>&1 &
panel=$!

window="$(find '^HIGH POWER SUPPLY - .*ZMK7$')"

xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal 'polling on' 5
sleep 2
printf 'crate 0 bypass on\n' >&3
await_journal 'BYPASS on' 10
sleep 1
printf 'crate 0 channel 1 fuse\n' >&3
await_journal 'trip crate 0 (cathode) channel 1' 10
alarms="$(find '^Alarms')"
printf 'crate 5 fault silent\n' >&3
await_journal 'silent crate 5 (target): no answer' 20
sleep 1.5

xdotool mousemove 1270 1010
xdotool windowraise "$alarms"
sleep 0.5
import -window "$alarms" "$output"
echo "$output taken"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshot of the channel-settings dialog on a private X display: the simulated
# crate 0 with channel 1's ramps, limit and trip actions in the settings file, Start down, the channel
# tripped by its fuse and latched off by its action, then the dialog opened from the main window's
# context menu. Installs Xvfb, xdotool, ImageMagick and builds first.
# Usage: scripts/channel_settings_screenshot.sh [OUTPUT.png] (docs/channel-settings.png by default)
set -euo pipefail
shot=channel-settings
source "$(dirname "$0")/screenshot_session.sh"

cat >"$XDG_CONFIG_HOME/zmk7/zmk7.conf" <<'CONF'
[crate-0]
name=cathode

[crate-0-channel-1]
name=drift tube 1
ramp_up=10
ramp_down=100
max_voltage=800.0
trip_fuse=off
trip_overcurrent=ramp-down
trip_overvoltage=off
trip_pfc=all-off
CONF

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$build/src/app/zmk7" --simulate --load-ohms 100000 --record-dir "$work/record" <&3 >/dev/null 2>&1 &
panel=$!

window="$(find '^HIGH POWER SUPPLY - .*ZMK7$')"
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal 'polling on' 5
sleep 1
printf 'crate 0 channel 1 fuse\n' >&3
await_journal 'latch crate 0 (cathode) channel 1' 10
xdotool mousemove --window "$window" 40 370 click 3
sleep 0.3
xdotool key c
dialog="$(find '^Channel settings - crate 0')"
sleep 1
xdotool mousemove 1270 1010
xdotool windowraise "$dialog"
sleep 0.5
import -window "$dialog" "$output"
echo "$output taken"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ramps, a soft limit and a trip action on the real program and the simulated crate under a private X
# server, configured in the settings file as a lab would: ON of channel 1 with a ramp-up rate of 20 V/s
# and 300 V in its Vset box sends SET 0.0, then ON, then steps that reach 300 V within 10 % of 15 s; 450 V
# is refused by its 400 V limit with a notice and nothing sent; a fuse trip with the action "off" sends
# the channel's OFF within one poll; ON is then refused until the trip is cleared; the channel settings
# open from the context menu. A value in the file that is not one is said once.
# Usage: ramps.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/panel.log" ] && grep -v ' read "\| write "' "$work/panel.log" | tail -15 >&2
  journal | tail -25 >&2
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/zmk7"
cat >"$XDG_CONFIG_HOME/zmk7/zmk7.conf" <<'CONF'
[crate-0-channel-1]
ramp_up=20
ramp_down=fast
max_voltage=400
trip_fuse=off
CONF

# The journal line's own time stamp, in seconds of the day.
stamp() { journal | grep -m1 -- "$1" | cut -c12-23 | awk -F: '{ print $1 * 3600 + $2 * 60 + $3 }'; }
# Types $1 into channel 1's Vset box.
vset_box() {
  xdotool mousemove --window "$window" 352 95 click --repeat 3 1
  xdotool key ctrl+a
  xdotool type "$1"
}

mkfifo "$work/controls"
exec 3<>"$work/controls"
# 300 V into 100 kOhm draws 3 mA: no over-current on the way.
"$zmk7" --simulate --load-ohms 100000 --trace --record-dir "$work/record" <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
[ "$(grep -c 'ramp_down=fast' "$work/panel.log")" = 1 ] || fail "the value not valid is not said once"
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal 'lamps crate 0: READY on' 10

# 1. ON with the ramp: SET 0.0, ON once it was answered, then the ramp to the Vset box's 300 V.
vset_box 300
xdotool mousemove --window "$window" 176 96 click 1  # ON of channel 1
await_journal 'ramp crate 0 channel 1: from 0.0 V to 300.0 V at 20 V/s, from button' 5
await_journal 'channel 1 "@000SET.*" from ramp' 3
frames="$(journal | grep -E 'channel 1 "@000(SET|ON)' | head -3 | sed 's/.*"\(@000[^"]*\)".*/\1/')"
[ "$(echo "$frames" | cut -c1-8 | tr '\n' ' ')" = "@000SET0 @000ON   @000SET0 " ] || fail "not SET 0.0, ON, then a step: $frames"
await_journal 'ramp crate 0 channel 1: reached 300.0 V' 25
took="$(awk -v a="$(stamp 'ramp crate 0 channel 1: from')" -v b="$(stamp 'reached 300.0 V')" 'BEGIN { print b - a }')"
awk -v t="$took" 'BEGIN { exit !(t >= 13.5 && t <= 16.5) }' || fail "the ramp took $took s, not 15 s within 10 %"
echo "ramp to 300 V at 20 V/s took $took s"

# 2. Above the limit: refused with a notice, nothing sent.
vset_box 450
xdotool mousemove --window "$window" 392 96 click 1  # Vset of channel 1
await_journal "refused crate 0 ChannelVset channel 1 from button: above the channel's limit of 400.0 V" 3
await_window '^ Mez napětí kanálu $'
journal | grep -q '"@000SET4500' && fail "the set voltage above the limit went out"

# 3. A fuse trip: its action's OFF within one poll of the reading that shows it, then ON refused.
control "channel 1 fuse"
await_journal 'ChannelOff channel 1 "@000OFF .*" from trip' 3
late="$(awk -v a="$(stamp 'trip crate 0 channel 1')" -v b="$(stamp 'from trip')" 'BEGIN { print b - a }')"
awk -v t="$late" 'BEGIN { exit !(t <= 0.6) }' || fail "the trip's OFF came $late s after the reading"
await_journal 'latch crate 0 channel 1: Fuse, action off; kept off until cleared' 1
xdotool mousemove --window "$window" 176 96 click 1  # ON of channel 1
await_journal 'refused crate 0 ChannelOn channel 1 from button: the channel is latched off after its trip' 3
await_window '^ Kanál blokován $'

# 4. The channel settings from the context menu, for the crate the address box names.
xdotool mousemove --window "$window" 40 370 click 3
sleep 0.3
xdotool key c
await_window '^Channel settings - crate 0 - ZMK7$'

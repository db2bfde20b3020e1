#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The alarm controls of the real panel on the simulated crate and the real mosquitto: a fuse blown on
# channel 1 is the crate's alarm and channel 1's, counted; a bypass beside it is counted but the trip,
# high, stays the text; the trip's fault gone, it stays (a trip waits to be acknowledged), and the bypass
# gone, it leaves. Nothing of it shows on channel 2, and nothing is marked stale. With no trip action
# configured the fuse latches no channel: every chN_latched stays 0; channel 3, whose fuse's action is
# "off" in the settings, is latched by its fuse.
# Usage: alarms.sh ZMK7
set -euo pipefail
zmk7="$1"
step="start"
fail() {
  echo "FAILED ($step): $*" >&2
  cat "$work/panel.log" >&2 2>/dev/null
  retained "$device/controls/#" >&2
  exit 1
}
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
# The user's settings are none of this test's: its own give channel 3 a trip action.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/zmk7"
printf '[crate-0-channel-3]\ntrip_fuse=off\n' >"$XDG_CONFIG_HOME/zmk7/zmk7.conf"
start_display
start_broker
device=/devices/zmk7-00
# The simulated crate's controls come on the panel's standard input.
mkfifo "$work/controls"
exec 8<>"$work/controls"
"$zmk7" --simulate --no-record --mqtt "mqtt://127.0.0.1:$broker_port" <"$work/controls" >"$work/panel.log" 2>&1 &
panel=$!
find_window
press_start
wait_retained "$device/controls/ch1_vout" "^$device/controls/ch1_vout [0-9]" 10 || fail "no values published"
wait_retained "$device/controls/alarms" "^$device/controls/alarms 0$" 5 || fail "no alarm count before any alarm"
for n in 1 2 3; do
  wait_retained "$device/controls/ch${n}_latched" "^$device/controls/ch${n}_latched 0$" 5 ||
    fail "ch${n}_latched is not 0 before any trip"
done

# alarm_of CONTROL: its retained value, empty when none.
alarm_of() { retained "$device/controls/$1" | sed -n "s|^$device/controls/$1 ||p"; }
expect() {
  local control="$1" wanted="$2"
  wait_retained "$device/controls/$control" "^$device/controls/$control $wanted\$" 10 ||
    fail "$control is '$(alarm_of "$control")', not '$wanted'"
}

step="trip"
echo "channel 1 fuse" >&8
expect ch1_alarm "Trip: Fuse, channel 1"
expect alarm_text "Trip: Fuse, channel 1"
expect alarms 1
[ -z "$(alarm_of ch2_alarm)" ] || fail "channel 2 shows '$(alarm_of ch2_alarm)'"
[ "$(alarm_of ch1_latched)" = "0" ] || fail "a trip with no action configured latched channel 1"

step="bypass"
echo "bypass on" >&8
expect alarms 2
[ "$(alarm_of alarm_text)" = "Trip: Fuse, channel 1" ] || fail "the bypass, medium, outranked the trip"

step="returned"
echo "channel 1 healthy" >&8
echo "bypass off" >&8
expect alarms 1
[ "$(alarm_of ch1_alarm)" = "Trip: Fuse, channel 1" ] || fail "a returned trip left before it was acknowledged"
if retained "$device/controls/+/meta/error" | grep -E "alarm|latched|_ramp" | grep -q " r$"; then
  fail "an alarm, latch or ramp control marked stale"
fi

step="latched"
echo "channel 3 fuse" >&8
expect ch3_latched 1
[ "$(alarm_of ch1_latched)" = "0" ] || fail "channel 1 latched by channel 3's trip"

kill "$panel"
wait "$panel" 2>/dev/null || true
locks_of "$panel" | xargs -r rm -f

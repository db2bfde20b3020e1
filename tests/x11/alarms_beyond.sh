#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The alarms told beyond the window, on the real program under a private X server and a private session
# bus with no notification service on it: a fuse trip of the simulated crate is a Notify call on the bus
# (watched with dbus-monitor) and a run of the alarm command, its return another run, a bypass a run and
# no notification; the service's absence is said once on standard error. Usage: alarms_beyond.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/panel.log" ] && grep -v ' read "\| write "' "$work/panel.log" | tail -20 >&2
  [ -f "$work/alarms" ] && cat "$work/alarms" >&2
  true
  [ -f "$work/monitor.log" ] && tail -20 "$work/monitor.log" >&2
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display

# The bus: no service directory, so that nothing on the machine is started for the name.
cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$work</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$work/session.conf" --print-address=8 --nofork 8>"$work/bus" 2>"$work/bus.log" &
bus_pid=$!
trap 'kill "$monitor_pid" "$bus_pid" 2>/dev/null || true; cleanup' EXIT
monitor_pid=""
for _ in $(seq 1 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
[ -s "$work/bus" ] || fail "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >"$work/monitor.log" 2>&1 &
monitor_pid=$!

cat >"$work/alarm.sh" <<SCRIPT
#!/bin/sh
echo "\$ZMK7_ALARM_CHANGE \$ZMK7_ALARM_KIND \$ZMK7_ALARM_CRATE/\$ZMK7_ALARM_CHANNEL \$ZMK7_ALARM_TEXT" >>"$work/alarms"
SCRIPT
chmod +x "$work/alarm.sh"

# Waits up to 10 s for a line $2 in file $1.
await_line() {
  for _ in $(seq 1 100); do
    grep -qxF "$2" "$1" 2>/dev/null && return 0
    kill -0 "$panel" 2>/dev/null || fail "the panel ended"
    sleep 0.1
  done
  fail "no line '$2' in $(basename "$1")"
}
control() {
  printf '%s\n' "$1" >&3
  for _ in $(seq 1 50); do
    grep -qF "control \"$1\": ok" "$work/panel.log" && return 0
    sleep 0.1
  done
  fail "control '$1' not answered"
}

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$zmk7" --simulate --trace --no-record --alarm-command "$work/alarm.sh" --alarm-sound <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start

control "channel 2 fuse"
await_line "$work/alarms" "raised trip 0/2 Trip: Fuse — crate 0 channel 2"
for _ in $(seq 1 100); do grep -qF '"Trip: Fuse — crate 0 channel 2"' "$work/monitor.log" && break; sleep 0.1; done
grep -qF '"Trip: Fuse — crate 0 channel 2"' "$work/monitor.log" || fail "no Notify call for the trip"
control "channel 2 healthy"
await_line "$work/alarms" "returned trip 0/2 Trip: Fuse — crate 0 channel 2"
control "bypass on"
await_line "$work/alarms" "raised bypass 0/ Interlock bypassed — crate 0"

kill -0 "$panel" || fail "the panel ended"
[ "$(grep -c 'member=Notify' "$work/monitor.log")" = 1 ] || fail "not one Notify call, for the trip alone"
[ "$(grep -c '^zmk7: no desktop notification of alarms: ' "$work/panel.log")" = 1 ] ||
  fail "the missing notification service not said once"
cat "$work/alarms"
echo "$(wc -l <"$work/alarms") runs of the alarm command; $(grep "^zmk7: no desktop" "$work/panel.log")"

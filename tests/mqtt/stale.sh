#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A client's command never goes out stale, on the real panel and the real mosquitto, with the simulated
# crate's line recorded (--sim-record):
#   - ch1_vset 500 and ch1_on 1 sent while the no-answer dialog is up are cancelled when it comes for
#     their crate, and nothing of them reaches the line after Ignore, however long the dialog stayed;
#   - ch2_on 1 sent while the line is unplugged is cancelled, and does not go out when it is back.
# Usage: stale.sh ZMK7
set -euo pipefail
zmk7="$1"
step="start"
fail() {
  echo "FAILED ($step): $*" >&2
  cat "$work/panel.log" "$journal" >&2 2>/dev/null
  sed 's/^/  line: /' "$work/line" >&2 2>/dev/null
  exit 1
}
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
start_display
start_broker
device=/devices/zmk7-00
journal="$work/record/journal-$(date +%F).log"
# The simulated crate's controls come on the panel's standard input.
mkfifo "$work/controls"
exec 8<>"$work/controls"
"$zmk7" --simulate --sim-record "$work/line" --record-dir "$work/record" --mqtt "mqtt://127.0.0.1:$broker_port" \
  --mqtt-commands <"$work/controls" >"$work/panel.log" 2>&1 &
panel=$!
find_window
wait_retained "$device/meta" "^$device/meta " 5 || fail "the panel did not connect"
frames() { cut -d' ' -f2- "$work/line" 2>/dev/null || true; }
commands_on_line() { frames | grep -Ec 'SET|ON  ' || true; }

step="dialog"
press_start
for _ in $(seq 1 50); do frames | grep -q STATE && break; sleep 0.1; done
echo "fault silent" >&8
await_window "Chyba komunikace"
dialog="$found"
publish "$device/controls/ch1_vset/on" 500
publish "$device/controls/ch1_on/on" 1
# Longer than a command may wait: were it kept, it would go out when the dialog is answered.
sleep 6
echo "fault none" >&8
# The box's default is Abort: two tabs to Ignore.
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key --clearmodifiers Tab Tab space
for _ in $(seq 1 50); do xdotool search --all --onlyvisible --pid "$panel" --name "Chyba komunikace" >/dev/null 2>&1 || break; sleep 0.1; done
sleep 2
[ "$(commands_on_line)" = 0 ] || fail "a command sent under the dialog went out after it: $(frames | grep -E 'SET|ON  ')"
frames | tail -3 | grep -q STATE || fail "polling did not go on after Ignore"
grep -q 'refused crate 0 "ch1_vset" "500" from remote: cancelled' "$journal" || fail "no journal line for the cancelled Vset"
grep -q 'refused crate 0 "ch1_on" "1" from remote: cancelled' "$journal" || fail "no journal line for the cancelled ON"

step="unplugged"
press_start  # up: nothing polls, so only the command meets the unplugged line
sleep 0.5
echo "drop 4000" >&8
sleep 1
publish "$device/controls/ch2_on/on" 1
sleep 5
[ "$(commands_on_line)" = 0 ] || fail "a command sent while unplugged went out: $(frames | grep -E 'SET|ON  ')"
grep -q 'refused crate 0 "ch2_on" "1" from remote: cancelled' "$journal" || fail "no journal line for the cancelled ON"

step="plugged again"
publish "$device/controls/ch3_on/on" 1
for _ in $(seq 1 30); do [ "$(commands_on_line)" = 1 ] && break; sleep 0.1; done
frames | grep -q '@002ON  F' || fail "a command sent once the line is back did not go out"
echo "no stale command went out; $(grep -c 'from remote: cancelled' "$journal") cancelled"

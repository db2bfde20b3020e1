#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Commands from the broker's clients on the real panel and the real mosquitto: what reaches the
# simulated crate's line (--sim-record), the journal's lines and the refusals counted, for each way of
# taking them. A retained OFF waits on the broker before the panel comes, and must never run; then a
# client sends a command to no control, ON for channel 1, then ALL OFF. The controls' meta says which
# of them a client may use. Without commands taken the panel subscribes to no command topic: nothing
# arrives, so nothing is refused or journaled.
# Usage: commands.sh ZMK7 none|commands|off-only
set -euo pipefail
zmk7="$1" mode="$2"
fail() { echo "FAILED ($mode): $*" >&2; cat "$work/panel.log" "$work/line" "$journal" >&2 2>/dev/null; exit 1; }
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
start_display
start_broker
device=/devices/zmk7-00
journal="$work/record/journal-$(date +%F).log"
# The start line's word for the mode, and whether ch1_on and all_off are published readonly.
case "$mode" in
  none) option=() words=off on_readonly=true all_off_readonly=true ;;
  commands) option=(--mqtt-commands) words=all on_readonly=false all_off_readonly=false ;;
  off-only) option=(--mqtt-off-only) words=off-only on_readonly=true all_off_readonly=false ;;
  *) fail "no such mode" ;;
esac
# A retained command reaches a new subscriber as retained: it would run again at every connection.
mosquitto_pub -h 127.0.0.1 -p "$broker_port" -r -t "$device/controls/ch2_on/on" -m 0
"$zmk7" --simulate --sim-record "$work/line" --record-dir "$work/record" --mqtt "mqtt://127.0.0.1:$broker_port" \
  "${option[@]}" </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
wait_retained "$device/meta" "^$device/meta " 5 || fail "the panel did not connect"
wait_retained "$device/controls/ch1_on/meta" "\"readonly\":$on_readonly," 3 ||
  fail "ch1_on/meta is $(retained "$device/controls/ch1_on/meta"), expected readonly $on_readonly"
wait_retained "$device/controls/all_off/meta" "\"readonly\":$all_off_readonly," 3 ||
  fail "all_off/meta is $(retained "$device/controls/all_off/meta"), expected readonly $all_off_readonly"

# Start stays up: the ticks send nothing but the commands.
mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t "$device/controls/ch1_off_typo/on" -m 1
publish "$device/controls/ch1_on/on" 1
sleep 0.7
publish "$device/controls/all_off/on" 1
sleep 1.2

frames="$(cut -d' ' -f2- "$work/line" 2>/dev/null || true)"
case "$mode" in
  none) expected_frames="" refused=0 ;;
  commands) expected_frames=$'@000ON  D\\n\n*SDOWN*\\n' refused=2 ;;
  off-only) expected_frames='*SDOWN*\n' refused=3 ;;
esac
[ "$frames" = "$expected_frames" ] || fail "on the line: '$frames', expected '$expected_frames'"
wait_retained "$device/controls/commands_refused" " $refused$" 3 ||
  fail "commands_refused is $(retained "$device/controls/commands_refused"), expected $refused"

kill -TERM "$panel"
wait "$panel" 2>/dev/null || true
panel=""
if [ "$mode" != none ]; then
  grep -q 'refused "ch1_off_typo" "1" from remote: no such control' "$journal" ||
    fail "no refusal of the unknown control"
  grep -q 'refused "ch2_on" "0" from remote: a retained command is not taken' "$journal" ||
    fail "no refusal of the retained command"
fi
case "$mode" in
  none)
    if grep -q ' refused ' "$journal"; then fail "a command arrived though none is taken"; fi ;;
  commands)
    grep -q 'command crate 0 ChannelOn channel 1 "@000ON  D" from remote' "$journal" || fail "no journal line for ON"
    grep -q 'broadcast AllOff "\*SDOWN\*" from remote' "$journal" || fail "no journal line for ALL OFF" ;;
  off-only)
    grep -q 'refused crate 0 "ch1_on" "1" from remote: only ALL OFF and OFF are taken' "$journal" ||
      fail "no refusal of ON"
    grep -q 'broadcast AllOff "\*SDOWN\*" from remote' "$journal" || fail "no journal line for ALL OFF" ;;
esac
grep -q "start zmk7 .*, remote commands: $words$" "$journal" ||
  fail "the start line does not say which remote commands are taken ($words)"
echo "$mode: line '$frames', $refused refused"

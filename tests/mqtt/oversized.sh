#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A client sends a 200 MB message to a command topic of the real panel on the real mosquitto: the panel
# told the broker the largest packet it takes, so the broker drops the message instead of handing it
# over, and the panel's resident memory stays within 20 MB of its idle figure. A small command sent
# after it is still taken. Under the sanitizers the behaviour alone is checked. Usage: oversized.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() { echo "FAILED: $*" >&2; cat "$work/panel.log" "$journal" >&2 2>/dev/null; exit 1; }
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
start_display
start_broker
device=/devices/zmk7-00
journal="$work/record/journal-$(date +%F).log"
"$zmk7" --simulate --sim-record "$work/line" --record-dir "$work/record" --mqtt "mqtt://127.0.0.1:$broker_port" \
  --mqtt-commands </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
wait_retained "$device/meta" "^$device/meta " 5 || fail "the panel did not connect"
sleep 1

kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$panel/status"; }
idle="$(kib VmRSS)"
echo 5 >"/proc/$panel/clear_refs"  # the peak of the resident memory starts again from now
head -c $((200 * 1024 * 1024)) /dev/zero |
  timeout 60 mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t "$device/controls/ch1_on/on" -s ||
  fail "the 200 MB message was not sent"
# The broker keeps the order of one subscriber's messages: once this one is refused, the big one is past.
publish "$device/controls/ch1_on/on" x
until=$((SECONDS + 30))
until grep -q 'refused "ch1_on" "x" from remote: takes 1 or 0' "$journal" 2>/dev/null; do
  [ "$SECONDS" -le "$until" ] || fail "the command after the big message was never taken"
  sleep 0.2
done
peak="$(kib VmHWM)"
kill -0 "$panel" || fail "the panel is gone"
echo "resident memory: $((idle / 1024)) MB idle, $((peak / 1024)) MB at the peak under a 200 MB message"
if grep -q 'the payload is too long' "$journal"; then fail "the panel was handed the 200 MB message"; fi
[ ! -s "$work/line" ] || fail "something went out on the line: $(cat "$work/line")"
# A memory bound, so in the plain build only.
if [ "${ZMK7_SANITIZED:-0}" != 1 ]; then
  [ "$((peak - idle))" -le $((20 * 1024)) ] || fail "the peak is $(((peak - idle) / 1024)) MB above the idle figure"
fi

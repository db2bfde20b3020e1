#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real panel on the simulated crate with the real mosquitto: retained values and meta for a new
# subscriber, every device's meta/error as its connection's will, and the status topic discovery names
# as the status connection's: cleared (online) on connect, set (offline) by the broker when the panel is
# killed with kill -9, and set by the panel itself when it ends cleanly. Crate 5, on the same simulated
# line, is watched too and is a device of its own. Without --mqtt-commands the switches are
# published readonly: the panel takes no command of them.
# Usage: will.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() { echo "FAILED: $*" >&2; [ -f "$work/panel.log" ] && cat "$work/panel.log" >&2; exit 1; }
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
start_display
start_broker
device=/devices/zmk7-00
devices=("$device" /devices/zmk7-05)
run_panel() {
  "$zmk7" --simulate --sim-address 0,5 --no-record --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-discovery --watch 5 \
    </dev/null >"$work/panel.log" 2>&1 &
  panel=$!
  find_window
}
# Every device's meta/error and the status are PAYLOAD and STATUS (the empty payload: none retained).
gone_everywhere() {
  local payload="$1" status="$2" seconds="$3" d
  local until=$((SECONDS + seconds))
  while [ "$SECONDS" -le "$until" ]; do
    local all=yes
    for d in "${devices[@]}"; do
      [ "$(retained "$d/meta/error")" = "${payload:+$d/meta/error $payload}" ] || all=no
    done
    [ "$(retained zmk7/status)" = "zmk7/status $status" ] || all=no
    [ "$all" = yes ] && return 0
    sleep 0.2
  done
  return 1
}

run_panel
press_start
wait_retained "$device/#" "^$device/controls/ch1_vout [0-9]" 5 || fail "no ch1_vout for a new subscriber"
snapshot="$(retained "$device/#")"
for expected in "^$device/meta \{\"driver\":\"zmk7\",\"title\":\{\"en\":\"ZMK7 crate 00\"\}\}$" \
    "^$device/meta/name ZMK7 crate 00$" "^$device/meta/driver zmk7$" \
    "^$device/controls/ch1_vout/meta \{\"type\":\"voltage\",\"units\":\"V\",\"readonly\":true,\"order\":1," \
    "^$device/controls/ch1_on/meta \{\"type\":\"switch\",\"readonly\":true," \
    "^$device/controls/all_off/meta \{\"type\":\"pushbutton\"" "^$device/controls/ready 1$" \
    "^$device/controls/ch1_status Off / Man. -$"; do
  grep -Eq "$expected" <<<"$snapshot" || { echo "$snapshot" >&2; fail "no retained '$expected'"; }
done
# The meta JSON reads back; the values polled are fresh, so no value carries meta/error.
echo "$snapshot" >"$work/snapshot"
python3 - "$work/snapshot" <<'PY' || fail "a meta that is no JSON, or a stale mark on fresh values"
import json, sys
for line in open(sys.argv[1]):
    topic, _, payload = line.rstrip("\n").partition(" ")
    if topic.endswith("/meta") and "/controls/" in topic:
        meta = json.loads(payload)
        assert {"type", "readonly", "order", "title"} <= meta.keys(), topic
    assert not (topic.endswith("/meta/error") and payload), line
PY
grep -q "^$device/meta/error" <<<"$snapshot" && fail "the will's meta/error is set while the panel is up"
for d in "${devices[@]}"; do
  wait_retained "$d/meta" "^$d/meta " 5 || fail "no device $d"
done
gone_everywhere "" online 5 || fail "a device's meta/error set, or the status not online, while the panel is up"

kill -9 "$panel"
wait "$panel" 2>/dev/null || true
locks_of "$panel" | xargs -r rm -f
panel=""
gone_everywhere r offline 3 || fail "not every meta/error r and the status offline after kill -9"
echo "kill -9: meta/error r on ${devices[*]}, status offline"

run_panel
gone_everywhere "" online 6 || fail "meta/error not cleared, or the status not online, on connect"

kill -TERM "$panel"
wait "$panel" 2>/dev/null || true
panel=""
gone_everywhere r offline 1 || fail "not every meta/error r and the status offline after a clean end"
echo "clean end: meta/error r on ${devices[*]}, status offline"

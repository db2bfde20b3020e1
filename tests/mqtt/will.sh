#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real panel on the simulated crate with the real mosquitto: retained values and meta for a new
# subscriber, the device's meta/error as the connection's will: cleared on connect, set by the broker
# when the panel is killed with kill -9, and set by the panel itself when it ends cleanly. Without
# --mqtt-commands the switches are published readonly: the panel takes no command of them.
# Usage: will.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() { echo "FAILED: $*" >&2; [ -f "$work/panel.log" ] && cat "$work/panel.log" >&2; exit 1; }
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
start_display
start_broker
device=/devices/zmk7-00
run_panel() {
  "$zmk7" --simulate --no-record --mqtt "mqtt://127.0.0.1:$broker_port" </dev/null >"$work/panel.log" 2>&1 &
  panel=$!
  find_window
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

kill -9 "$panel"
wait "$panel" 2>/dev/null || true
locks_of "$panel" | xargs -r rm -f
panel=""
wait_retained "$device/meta/error" "^$device/meta/error r$" 3 || fail "no meta/error after kill -9"
echo "kill -9: meta/error r"

run_panel
for _ in $(seq 1 30); do
  [ -z "$(retained "$device/meta/error")" ] && break
  sleep 0.2
done
[ -z "$(retained "$device/meta/error")" ] || fail "meta/error not cleared on connect"

kill -TERM "$panel"
wait "$panel" 2>/dev/null || true
panel=""
[ "$(retained "$device/meta/error")" = "$device/meta/error r" ] || fail "no meta/error after a clean end"
echo "clean end: meta/error r"

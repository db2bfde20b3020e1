#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The broker stopped under a polling panel and started again on the same port, empty: the panel polls
# at the same rate throughout, says the outage once on standard error and once in the journal, and
# the whole state is on the new broker once it is back; the outage's notice goes away then, and the
# journal says the broker is back. Usage: outage.sh ZMK7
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
  </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
press_start
wait_retained "$device/#" "^$device/controls/ch1_vout [0-9]" 5 || fail "no values on the broker"

# Status requests the crate received in the last SECONDS: the polling rate.
polls() {
  local from
  from="$(tail -1 "$work/line" | cut -d' ' -f1)"
  sleep "$1"
  awk -v from="$from" '$1 > from && $2 ~ /STATE/' "$work/line" | wc -l
}
up="$(polls 4)"
stop_broker
await_window '^ Chyba MQTT $'
down="$(polls 4)"
echo "status requests in 4 s: $up with the broker, $down without"
[ "$up" -ge 3 ] || fail "the panel hardly polls ($up in 4 s)"
# A timing bound, so in the plain build only; under the sanitizers the behaviour alone is checked.
if [ "${ZMK7_SANITIZED:-0}" != 1 ]; then
  [ $((down * 10)) -ge $((up * 7)) ] || fail "polling slowed without the broker: $down against $up"
fi

start_broker "$broker_port"
wait_retained "$device/#" "^$device/controls/ch1_vout [0-9]" 25 || fail "the state is not back on the broker"
notice_gone=""
for _ in $(seq 1 100); do
  [ -z "$(xdotool search --all --onlyvisible --pid "$panel" --name '^ Chyba MQTT $' 2>/dev/null || true)" ] && notice_gone=1 && break
  sleep 0.1
done
[ -n "$notice_gone" ] || fail "the broker's notice stayed up with the broker back"
snapshot="$(retained "$device/#")"
for expected in "^$device/meta " "^$device/controls/ch3_status " "^$device/controls/ready 1$" \
    "^$device/controls/ch1_vout/meta "; do
  grep -Eq "$expected" <<<"$snapshot" || fail "'$expected' not republished"
done

kill -TERM "$panel"
wait "$panel" 2>/dev/null || true
panel=""
[ "$(grep -c '^zmk7: MQTT broker' "$work/panel.log")" = 1 ] || fail "not one line on standard error for the outage"
[ "$(grep -c " broker mqtt://127.0.0.1:$broker_port: connection lost: " "$journal")" = 1 ] || fail "not one journal line for the outage"
[ "$(grep -c " broker mqtt://127.0.0.1:$broker_port: connected again$" "$journal")" = 1 ] || fail "not one journal line for the broker's return"
echo "outage said once: $(grep '^zmk7: MQTT broker' "$work/panel.log")"

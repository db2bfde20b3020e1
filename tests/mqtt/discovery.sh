#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Home Assistant discovery from the real panel on the simulated crate and the real mosquitto, with only
# ALL OFF and OFF taken (--mqtt-off-only): every retained config under homeassistant/ is read back as
# JSON and checked against what discovery requires (the topic's shape, name, unique_id, device with
# identifiers, availability with its topic; a sensor's state_topic, a switch's, number's or button's
# command_topic), against the device it stands for (its topics exist), and against the gate (a switch
# it refuses is a binary_sensor with no command topic; the one pushbutton it takes is a button, the one
# it refuses is none). The status topic they name is "online", and "offline" once the panel is killed.
# Usage: discovery.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() { echo "FAILED: $*" >&2; [ -f "$work/panel.log" ] && cat "$work/panel.log" >&2; exit 1; }
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
start_display
start_broker
device=/devices/zmk7-00
"$zmk7" --simulate --no-record --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-off-only --mqtt-discovery \
  </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
press_start
wait_retained "$device/#" "^$device/controls/ch1_vout [0-9]" 5 || fail "no ch1_vout for a new subscriber"
wait_retained "homeassistant/#" "^homeassistant/button/zmk7-00/all_off/config " 5 || fail "no discovery config"
retained "homeassistant/#" >"$work/configs"
retained "/devices/#" >"$work/devices"
retained "zmk7/status" >"$work/status"

python3 - "$work/configs" "$work/devices" "$work/status" <<'PY' || fail "the discovery configs do not hold"
import json, re, sys

configs = [line.rstrip("\n").split(" ", 1) for line in open(sys.argv[1])]
devices = dict(line.rstrip("\n").split(" ", 1) if " " in line else (line.rstrip("\n"), "")
               for line in open(sys.argv[2]))
status = dict(line.rstrip("\n").split(" ", 1) for line in open(sys.argv[3]))
# What each component needs beyond what every discovered entity with a device needs.
required = {"sensor": {"state_topic"}, "binary_sensor": {"state_topic"},
            "switch": {"command_topic"}, "number": {"command_topic"}, "button": {"command_topic"}}
common = {"name", "unique_id", "device", "availability"}
shape = re.compile(r"^homeassistant/(sensor|binary_sensor|switch|number|button)/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/config$")
kinds, entities, unique_ids = {}, {}, set()
for topic, payload in configs:
    match = shape.match(topic)
    assert match, "a config topic of no discovery shape: " + topic
    component, node, control = match.groups()
    entity = json.loads(payload)
    missing = (common | required[component]) - entity.keys()
    assert not missing, f"{topic} lacks {sorted(missing)}"
    assert entity["unique_id"] not in unique_ids, "unique_id twice: " + entity["unique_id"]
    unique_ids.add(entity["unique_id"])
    identifiers = entity["device"]["identifiers"]
    assert isinstance(identifiers, list) and identifiers, topic + ": no identifiers"
    assert entity["device"]["name"] == "ZMK7 crate 00", topic
    for availability in entity["availability"]:
        assert availability["topic"] in status, topic + ": availability on a topic nothing holds"
        assert status[availability["topic"]] == availability["payload_available"], topic + ": not available"
    base = f"/devices/{node}/controls/{control}"
    assert base + "/meta" in devices, topic + ": no such control on the device"
    if "state_topic" in entity:
        assert entity["state_topic"] == base, topic
    if "command_topic" in entity:
        assert entity["command_topic"] == base + "/on", topic
        assert not entity.get("retain", False), topic + ": a retained command would never be taken"
    # A binary sensor reads the control's own "1" and "0".
    if component in ("switch", "binary_sensor"):
        assert (entity["payload_on"], entity["payload_off"]) == ("1", "0"), topic
    kinds[control] = component
    entities[control] = entity
# Only ALL OFF and OFF are taken: nothing a client could switch on is a control there.
assert kinds["ch1_on"] == "binary_sensor" and kinds["remote"] == "binary_sensor", kinds
assert kinds["ch2_vset"] == "sensor" and kinds["ch1_vout"] == "sensor", kinds
assert kinds["all_off"] == "button" and "restore" not in kinds, kinds
assert not {"switch", "number"} & set(kinds.values()), kinds
# The alarms are shown, never commanded.
assert all(kinds[c] == "sensor" for c in ("alarms", "alarm_text", "ch1_alarm", "ch3_alarm")), kinds
# So are a channel's latch after its trip, a problem while it is on, and its ramp's text.
assert all(kinds[f"ch{n}_latched"] == "binary_sensor" and kinds[f"ch{n}_ramp"] == "sensor" for n in (1, 2, 3)), kinds
assert all(entities[f"ch{n}_latched"].get("device_class") == "problem" for n in (1, 2, 3)), entities["ch1_latched"]
print(f"{len(configs)} configs: " + ", ".join(f"{n} {k}" for k, n in
      sorted((k, list(kinds.values()).count(k)) for k in set(kinds.values()))))
PY

kill -9 "$panel"
wait "$panel" 2>/dev/null || true
locks_of "$panel" | xargs -r rm -f
panel=""
wait_retained "zmk7/status" "^zmk7/status offline$" 3 || fail "the status is not offline after kill -9"
[ -n "$(retained "homeassistant/#")" ] || fail "the configs went with the panel"
echo "kill -9: zmk7/status offline, the configs kept"

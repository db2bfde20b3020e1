#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# mqtts:// on the real panel and a real mosquitto with a TLS listener whose certificate a CA made here
# signed: trusted with --mqtt-cafile, the device is published; without it the system's store does not
# know that CA, and the panel says once that it cannot connect and polls on. Usage: tls.sh ZMK7
set -euo pipefail
zmk7="$(realpath "$1")"
fail() { echo "FAILED: $*" >&2; cat "$work/out" >&2 2>/dev/null; exit 1; }
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME="$work/state"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zmk7-test-ca -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
  -out server.pem 2>/dev/null
start_broker "" "allow_anonymous true" "cafile $work/ca.pem" "certfile $work/server.pem" "keyfile $work/server.key"
url="mqtts://127.0.0.1:$broker_port"
tls_retained() {
  timeout 5 mosquitto_sub -h 127.0.0.1 -p "$broker_port" --cafile "$work/ca.pem" -v -t "$1" --retained-only -W 1 \
    2>/dev/null || true
}

"$zmk7" --simulate --no-record --mqtt "$url" --mqtt-cafile "$work/ca.pem" </dev/null >"$work/out" 2>&1 &
panel=$!
for _ in $(seq 1 50); do tls_retained /devices/zmk7-00/meta/driver | grep -q zmk7 && break; sleep 0.1; done
tls_retained /devices/zmk7-00/meta/driver | grep -q zmk7 || fail "no device over TLS with the CA file"
kill "$panel"; wait "$panel" 2>/dev/null || true; panel=""
[ ! -s "$work/out" ] || fail "the panel printed over a sound TLS connection"

"$zmk7" --simulate --no-record --mqtt "$url" </dev/null >"$work/out" 2>&1 &
panel=$!
for _ in $(seq 1 60); do grep -q 'MQTT broker' "$work/out" && break; sleep 0.1; done
grep -q "^zmk7: MQTT broker $url: cannot connect" "$work/out" || fail "no word of the untrusted broker"
sleep 1
kill -0 "$panel" || fail "the panel ended"
kill "$panel"; wait "$panel" 2>/dev/null || true; panel=""
[ "$(grep -c 'MQTT broker' "$work/out")" = 1 ] || fail "the outage was said more than once"
echo "mqtts: trusted with --mqtt-cafile, refused without, said once"

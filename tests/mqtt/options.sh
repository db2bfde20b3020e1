#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The MQTT options of the real panel: the credentials file's rules against a mosquitto that wants a
# password, the password never printed, and options refused with status 2. Usage: options.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() { echo "FAILED: $*" >&2; cat "$work/out" >&2 2>/dev/null; exit 1; }
source "$(dirname "$0")/../x11/display.sh"
source "$(dirname "$0")/broker.sh"
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME="$work/state"
password='s3cret:with-colon'
mosquitto_passwd -c -b "$work/passwords" panel "$password"
chmod 644 "$work/passwords"  # mosquitto, not the panel, reads it
start_broker "" "allow_anonymous false" "password_file $work/passwords"
url="mqtt://127.0.0.1:$broker_port"
device=/devices/zmk7-00

# Refused at once with status 2 and a reason: ARGUMENTS... -- REASON
refused() {
  local reason="${*: -1}" status=0
  set -- "${@:1:$(($# - 1))}"
  timeout 10 "$zmk7" --simulate --no-record "$@" </dev/null >"$work/out" 2>&1 || status=$?
  [ "$status" = 2 ] || fail "'$*' ended with $status, not 2"
  grep -qF -- "$reason" "$work/out" || fail "'$*' did not say '$reason'"
  grep -qF -- "$password" "$work/out" && fail "'$*' printed the password"
  return 0
}

printf 'panel:%s\n' "$password" >"$work/credentials"
for mode in 644 640 604; do
  chmod "$mode" "$work/credentials"
  refused --mqtt "$url" --mqtt-credentials "$work/credentials" "readable by its group or others"
done
chmod 600 "$work/credentials"
refused --mqtt "$url" --mqtt-credentials "$work/none" "cannot read the credentials file"
printf 'just-a-password\n' >"$work/no-user" && chmod 600 "$work/no-user"
refused --mqtt "$url" --mqtt-credentials "$work/no-user" "holds no line 'user:password'"
refused --mqtt-credentials "$work/credentials" "--mqtt-credentials goes with --mqtt"
refused --mqtt-commands "--mqtt-commands goes with --mqtt"
refused --mqtt "$url" --mqtt-commands --mqtt-off-only "exclude each other"
refused --mqtt "http://127.0.0.1:1883" "starts mqtt:// or mqtts://"
refused --mqtt "mqtt://127.0.0.1:0" "the port is a number"
refused --mqtt "$url" --mqtt-cafile /etc/hostname "--mqtt-cafile goes with an mqtts:// broker"
refused --mqtt "$url" --mqtt-device "a/b" "--mqtt-device takes a name"

# A wrong password: the panel runs on and says so once; the right one from a file of mode 600 logs in.
printf 'panel:wrong\n' >"$work/wrong" && chmod 600 "$work/wrong"
"$zmk7" --simulate --no-record --mqtt "$url" --mqtt-credentials "$work/wrong" </dev/null >"$work/out" 2>&1 &
panel=$!
for _ in $(seq 1 50); do grep -q 'MQTT broker' "$work/out" && break; sleep 0.1; done
grep -q "^zmk7: MQTT broker $url: refused: Connection Refused: not authorised" "$work/out" ||
  fail "no word of the refused login"
kill -0 "$panel" || fail "the panel ended on a refused login"
kill "$panel"; wait "$panel" 2>/dev/null || true; panel=""

"$zmk7" --simulate --no-record --mqtt "$url" --mqtt-credentials "$work/credentials" --mqtt-device bench_a \
  </dev/null >"$work/out" 2>&1 &
panel=$!
sub() { timeout 5 mosquitto_sub -h 127.0.0.1 -p "$broker_port" -u panel -P "$password" -v -t "$1" --retained-only -W 1 2>/dev/null || true; }
# --mqtt-device names what the devices' names start with: crate 00's is bench_a-00.
for _ in $(seq 1 50); do sub /devices/bench_a-00/meta | grep -q driver && break; sleep 0.1; done
sub /devices/bench_a-00/meta | grep -q '"driver":"zmk7"' || fail "the panel did not log in with its credentials file"
sub /devices/bench_a-00/meta/name | grep -qx '/devices/bench_a-00/meta/name ZMK7 bench_a crate 00' ||
  fail "the title does not say the devices' prefix: $(sub /devices/bench_a-00/meta/name)"
kill "$panel"; wait "$panel" 2>/dev/null || true; panel=""
grep -qF -- "$password" "$work/out" && fail "the password was printed"
[ ! -s "$work/out" ] || fail "the panel printed while nothing went wrong"
echo "credentials: group/other-readable refused, wrong password told once, the right one logs in"

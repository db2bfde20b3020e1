#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the MQTT bridge costs the polling panel, beside the plain panel in the same run: the real zmk7 on
# its simulated crate under a private X server, polling with Start down, first plain, then with --mqtt
# to a real mosquitto with a subscriber attached, then plain again, then with --mqtt and --metrics, a
# subscriber and a scraper attached; CPU, polls a second and the p99 gap
# between the frames of a poll. Then the panel against a broker that takes the connection and never
# reads, its values changing every second: its memory at the start and the end.
# Usage: mqtt_bench.sh ZMK7 [SECONDS]    (SECONDS a phase, default 15)
set -euo pipefail
zmk7="$1" seconds="${2:-15}"
fail() { echo "FAILED: $*" >&2; exit 1; }
source "$(dirname "$0")/../tests/x11/display.sh"
source "$(dirname "$0")/../tests/mqtt/broker.sh"
start_display
start_broker
ticks_per_second="$(getconf CLK_TCK)"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# phase NAME OPTIONS...: runs the panel polling for `seconds` and prints its figures.
phase() {
  local name="$1"; shift
  local record="$work/line-$name"
  mkfifo "$work/controls-$name"
  exec 3<>"$work/controls-$name"
  "$zmk7" --simulate --no-record --sim-record "$record" "$@" <&3 >"$work/panel-$name.log" 2>&1 &
  panel=$!
  find_window
  press_start
  sleep 2
  local from cpu0 wall0 rss0 cpu1 wall1 rss1
  from="$(tail -1 "$record" | cut -d' ' -f1)"
  cpu0="$(cpu_ticks "$panel")" wall0="$(date +%s.%N)" rss0="$(rss_kb "$panel")"
  for _ in $(seq 1 "$seconds"); do
    # A change every second, so that the bridge has something to send.
    printf 'channel 2 fuse\n' >&3; sleep 0.5; printf 'channel 2 healthy\n' >&3; sleep 0.5
  done
  cpu1="$(cpu_ticks "$panel")" wall1="$(date +%s.%N)" rss1="$(rss_kb "$panel")"
  kill "$panel"; wait "$panel" 2>/dev/null || true; panel=""
  exec 3>&-
  python3 - "$record" "$from" "$name" "$cpu0" "$cpu1" "$wall0" "$wall1" "$rss0" "$rss1" "$ticks_per_second" <<'PY'
import sys
record, start, name = sys.argv[1], float(sys.argv[2]), sys.argv[3]
cpu0, cpu1, wall0, wall1, rss0, rss1, hz = map(float, sys.argv[4:])
frames = []
for line in open(record):
    t, _, frame = line.partition(" ")
    if float(t) > start:
        frames.append((float(t), frame))
polls = sum(1 for _, f in frames if "STATE" in f)
gaps = sorted(b[0] - a[0] for a, b in zip(frames, frames[1:]) if "READ" in b[1])
p99 = gaps[min(len(gaps) - 1, int(len(gaps) * 0.99))] * 1000 if gaps else float("nan")
wall = wall1 - wall0
print(f"{name:<22} CPU {100 * (cpu1 - cpu0) / hz / wall:5.2f} %   polls {polls / wall:5.2f}/s   "
      f"frame gap p99 {p99:6.1f} ms   RSS {rss0 / 1024:6.1f} -> {rss1 / 1024:6.1f} MiB")
PY
}

echo "zmk7 polling the simulated crate, $seconds s a phase:"
phase plain
timeout $((seconds + 30)) mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t '/devices/#' >/dev/null &
subscriber=$!
phase "mqtt+subscriber" --mqtt "mqtt://127.0.0.1:$broker_port"
kill "$subscriber" 2>/dev/null || true
phase "plain again"
# Both bridges at once, a subscriber and a scraper (once a second) attached.
metrics_port="$(free_port)"
timeout $((seconds + 30)) mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t '/devices/#' >/dev/null &
subscriber=$!
timeout $((seconds + 30)) sh -c "while :; do curl -s -o /dev/null http://127.0.0.1:$metrics_port/metrics; sleep 1; done" &
scraper=$!
phase "mqtt+metrics, both read" --mqtt "mqtt://127.0.0.1:$broker_port" --metrics "$metrics_port"
kill "$subscriber" "$scraper" 2>/dev/null || true

# A broker that answers CONNECT and then reads nothing more, its receive buffer small.
deaf_port="$(free_port)"
python3 - "$deaf_port" <<'PY' &
import socket, sys, threading, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
held = []
end = time.time() + 600
server.settimeout(1)
while time.time() < end:
    try:
        connection, _ = server.accept()
    except socket.timeout:
        continue
    connection.recv(256)
    connection.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
    held.append(connection)
PY
deaf=$!
sleep 0.5
phase "deaf broker" --mqtt "mqtt://127.0.0.1:$deaf_port"
kill "$deaf" 2>/dev/null || true
echo "Targets: CPU with --mqtt (and --metrics) at most 0.5 points over plain; polls a second and the gap p99 as plain, within"
echo "noise; against the deaf broker RSS at the end within 2 MiB of the start (the outbox holds one payload"
echo "a topic and 32 in flight, about 140 topics)."

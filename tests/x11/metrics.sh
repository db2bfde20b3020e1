#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real panel with --metrics on the simulated crate under a private X server, as an operator runs it:
# /metrics while polling passes promtool check metrics; the content type, 404, 405 and HEAD; the server
# listens on 127.0.0.1 only; a second panel on the same port says so once, shows a notice, and polls on.
# Usage: metrics.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() { echo "FAILED: $*" >&2; [ -f "$work/panel.log" ] && cat "$work/panel.log" >&2; exit 1; }
source "$(dirname "$0")/display.sh"
second=""
trap 'if [ -n "$second" ]; then kill "$second" 2>/dev/null || true; wait "$second" 2>/dev/null || true; fi; cleanup' EXIT
start_display

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
url="http://127.0.0.1:$port/metrics"
"$zmk7" --simulate --no-record --metrics "$port" </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start, from its twips

# Polling: the channels' values come within a few polls.
for _ in $(seq 1 100); do
  curl -sf "$url" -o "$work/metrics.txt" 2>/dev/null && grep -q '^zmk7_channel_voltage_volts{' "$work/metrics.txt" && break
  sleep 0.1
done
grep -q '^zmk7_channel_voltage_volts{crate="0",channel="1"} ' "$work/metrics.txt" || fail "no voltage in /metrics"
said="$(promtool check metrics <"$work/metrics.txt" 2>&1)" || fail "promtool: $said"
[ -z "$said" ] || fail "promtool says: $said"
echo "/metrics while polling: $(grep -vc '^#' "$work/metrics.txt") samples, promtool finds nothing to say"

type="$(curl -s -o /dev/null -w '%{content_type}' "$url")"
[ "$type" = "text/plain; version=0.0.4; charset=utf-8" ] || fail "content type '$type'"
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(code "http://127.0.0.1:$port/")" = 404 ] || fail "/ is not 404"
[ "$(code "http://127.0.0.1:$port/metricsx")" = 404 ] || fail "/metricsx is not 404"
[ "$(code -X POST -d x "$url")" = 405 ] || fail "POST is not 405"
[ "$(code -X DELETE "$url")" = 405 ] || fail "DELETE is not 405"
[ "$(code -I "$url")" = 200 ] || fail "HEAD is not 200"
[ -z "$(curl -s -I "$url" | tr -d '\r' | sed '1,/^$/d')" ] || fail "HEAD has a body"

# Loopback only: the one listening socket on the port is 127.0.0.1's, and another loopback address of
# this machine is refused.
hex="$(printf '%04X' "$port")"
listening="$(awk -v p=":$hex" '$4 == "0A" && $2 ~ p"$" {print $2}' /proc/net/tcp /proc/net/tcp6)"
[ "$listening" = "0100007F:$hex" ] || fail "listening on '$listening'"
curl -s -o /dev/null --max-time 2 "http://127.0.0.2:$port/metrics" && fail "127.0.0.2 was answered"

# A second panel on the same port: one line on standard error, a notice, and its polls go on.
"$zmk7" --simulate --no-record --metrics "$port" --sim-record "$work/frames" </dev/null >"$work/second.log" 2>&1 &
second=$!
await_window "$main_caption" "$second"
other="$found"
await_window 'Chyba metrik' "$second"
notice="$found"
xdotool mousemove --window "$other" 664 52 click 1
sleep 1
before="$(wc -l <"$work/frames")"
sleep 2
after="$(wc -l <"$work/frames")"
[ $((after - before)) -ge 8 ] || fail "the second panel polled $((after - before)) frames in 2 s"
expected="zmk7: cannot serve metrics on 127.0.0.1:$port: $(error_text 98)"  # EADDRINUSE
[ "$(cat "$work/second.log")" = "$expected" ] || { cat "$work/second.log" >&2; fail "standard error is not the one line"; }
# The first panel still serves.
curl -sf "$url" -o /dev/null || fail "the first panel stopped serving"
echo "a second panel on the port: said once, a notice, $((after - before)) frames in 2 s"

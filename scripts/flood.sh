#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Floods the panel's line with random bytes at full pseudo-terminal speed and prints its resident memory
# as it goes, with Start up and with Start down (polling, then the no-answer dialog up), on a private X
# display. Usage: scripts/flood.sh [MEGABYTES] (default 1024). Installs Xvfb and xdotool.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-1024}"
build="${ZMK7_BUILD_DIR:-$root/build}"

if [ "${ZMK7_FLOOD_DISPLAY:-}" != inside ]; then
  bash "$root/scripts/setup.sh" xvfb xdotool
  bash "$root/scripts/build.sh" >/dev/null
  ZMK7_FLOOD_DISPLAY=inside exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$megabytes"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The crate's end: a pseudo-terminal whose master is written as fast as it takes bytes.
cat >"$work/flood.py" <<'PY'
import os, pty, select, sys, tty
total = int(sys.argv[1]) << 20
master, slave = pty.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
sys.stdin.readline()  # the panel is up
chunk = os.urandom(1 << 16)
sent = 0
while sent < total:
    select.select([], [master], [], 1.0)
    try:
        sent += os.write(master, chunk)
    except BlockingIOError:
        pass
print(sent, flush=True)
sys.stdin.readline()
PY

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

run() {
  local state="$1"
  coproc FLOOD { python3 "$work/flood.py" "$megabytes"; }
  local device
  read -r device <&"${FLOOD[0]}"
  "$build/src/app/zmk7" --port "$device" --no-record &
  local panel=$!
  local window=""
  for _ in $(seq 1 40); do
    window="$(xdotool search --onlyvisible --class zmk7 2>/dev/null | head -1 || true)"
    [ -n "$window" ] && break
    sleep 0.25
  done
  [ -n "$window" ] || { echo "the window did not come up" >&2; exit 1; }
  # Start, from the layout's twips (15 to the pixel).
  [ "$state" = "Start down" ] && xdotool mousemove --window "$window" 664 52 click 1
  local before started
  before=$(rss "$panel")
  started=$(date +%s%N)
  echo >&"${FLOOD[1]}"
  local most=$before sent=""
  while [ -z "$sent" ]; do
    read -r -t 1 sent <&"${FLOOD[0]}" || true
    local now
    now=$(rss "$panel")
    [ "$now" -gt "$most" ] && most=$now
  done
  local tenths=$((($(date +%s%N) - started) / 100000000))
  local boxes
  boxes=$(xdotool search --onlyvisible --name ' Chyba komunikace ' 2>/dev/null | wc -l || true)
  printf '%-11s %6d MiB in %d.%d s: resident %6d kB before, %6d kB at most, %6d kB after; dialog up: %s\n' \
    "$state" $((sent >> 20)) $((tenths / 10)) $((tenths % 10)) "$before" "$most" "$(rss "$panel")" "$([ "$boxes" -gt 0 ] && echo yes || echo no)"
  kill "$panel"
  wait "$panel" 2>/dev/null || true
  echo >&"${FLOOD[1]}"
  wait "$FLOOD_PID" 2>/dev/null || true
}

run "Start up"
run "Start down"

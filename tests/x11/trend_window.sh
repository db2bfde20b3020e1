#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The trend window of the real panel on the simulated crate under a private X server: opened from the
# main window's context menu, or at start with --trend, a window of its own beside the main window, which
# stays as it is, its title naming the crate the address box names. Usage: trend_window.sh ZMK7 menu|option
set -euo pipefail
zmk7="$1" how="$2"
fail() { echo "FAILED: $*" >&2; cat "$work/panel.log" >&2 || true; exit 1; }
source "$(dirname "$0")/display.sh"
start_display

# An hour ago, a reading of the day's log: the trend reads it back at start.
mkdir -p "$work/record"
{
  echo 'time,crate,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text,ready,shutdown,remote,interlock,bypass,crate_name,channel_name'
  echo "$(date -d '1 hour ago' +%Y-%m-%dT%H:%M:%S.000%:z),0,1,150,149.5,0.75,112.5,0x43,On / Aut. - Fuse,1,0,0,0,0,,"
} >"$work/record/readings-$(date +%F).csv"
options=(--simulate --record-dir "$work/record" --trace)
[ "$how" = option ] && options+=(--trend)
"$zmk7" "${options[@]}" </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
geometry="$(xdotool getwindowgeometry "$window" | tail -1)"
if [ "$how" = menu ]; then
  # A right-click below the lamps, then the entry's mnemonic.
  xdotool mousemove --window "$window" 60 250 click 3
  sleep 0.5
  xdotool key t
fi
await_window '^Trend - crate 0 - ZMK7$'
trend="$found"
[ "$trend" != "$window" ] || fail "the trend is drawn in the main window"
[ "$(xdotool getwindowgeometry "$window" | tail -1)" = "$geometry" ] || fail "the main window changed"
xdotool search --all --onlyvisible --pid "$panel" --name "$main_caption" | grep -qx "$window" || fail "the main window is gone"
grep -q '^trend: 1 readings of the last day read back$' "$work/panel.log" || fail "the day's log was not read back"
echo "trend window from the $how: $(xdotool getwindowgeometry "$trend" | tail -1)"

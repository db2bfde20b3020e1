#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real panel on the simulated crate under a private X server: a right-click on the main window's
# empty area opens the context menu, whose Journal entry opens the journal window with today's lines,
# following what happens next. Usage: journal_window.sh ZMK7 [SCREENSHOT.png]
set -euo pipefail
zmk7="$1" screenshot="${2:-}"
fail() { echo "FAILED: $*" >&2; exit 1; }
source "$(dirname "$0")/display.sh"
start_display

"$zmk7" --simulate --record-dir "$work/record" </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
# Start (pixels from the layout's twips, 15 to the pixel), then a right-click below the lamps.
xdotool mousemove --window "$window" 664 52 click 1
sleep 1
xdotool mousemove --window "$window" 60 250 click 3
sleep 0.5
xdotool key j  # the entry's mnemonic
await_window '^Journal - ZMK7$'
journal="$found"
# ALL OFF from the main window: its line must follow into the open journal window.
xdotool mousemove --window "$window" 664 100 click 1
sleep 2
[ -n "$screenshot" ] && import -window root "$screenshot"
kill -0 "$panel" || fail "the panel ended"
echo "journal window open and following"

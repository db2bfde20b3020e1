#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The no-answer dialog of a silent crate on the real program under a private X server, in the language
# asked for: Usage: language.sh ZMK7 LANGUAGE TITLE [SHOT], where LANGUAGE is what --language gets ("" for
# none: the default) and TITLE the dialog's title then. SHOT, when given, is where a screenshot of the
# dialog over the window goes (ImageMagick's import).
set -euo pipefail
zmk7="$1" language="$2" title="$3" shot="${4:-}"
fail() {
  echo "FAILED (language '$language'): $*" >&2
  [ -f "$work/panel.log" ] && { echo "--- panel.log" >&2; tail -20 "$work/panel.log" >&2; }
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display
mkfifo "$work/controls"
exec 3<>"$work/controls"
options=(--simulate --sim-record "$work/frames" --record-dir "$work/record")
[ -n "$language" ] && options+=(--language "$language")
"$zmk7" "${options[@]}" <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1
for _ in $(seq 1 30); do grep -q STATE "$work/frames" 2>/dev/null && break; sleep 0.1; done
echo "fault silent" >&3
await_window "^${title}\$"
if [ -n "$shot" ]; then
  sleep 0.5
  import -window root "$work/shot.png"
  # The window with the dialog over it, not the whole empty screen.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  convert "$work/shot.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
fi
# Ignore, the default's neighbour: the panel polls on.
xdotool key Tab Return
sleep 0.5
alive
grep -q 'no messages in language' "$work/panel.log" && fail "the language was not found"
echo "ok: the dialog is titled '$title'"

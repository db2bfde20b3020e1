#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Faults of one kind told again and again, on the real panel under a private X server: three foreign
# readings files of today in a row are three notices of the record, each said on standard error, and
# one notice on screen. Usage: record_notices.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() { echo "FAILED: $*" >&2; [ -f "$work/panel.log" ] && cat "$work/panel.log" >&2; exit 1; }
source "$(dirname "$0")/display.sh"
start_display
record="$work/record"
mkdir -p "$record"
for copy in "" -1 -2; do printf 'time;something else\n1;2\n' >"$record/readings-$(date +%F)$copy.csv"; done

"$zmk7" --simulate --record-dir "$record" </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start: the readings' file is opened
for _ in $(seq 1 100); do
  [ "$(grep -c 'begins with another header' "$work/panel.log" || true)" -ge 3 ] && break
  sleep 0.1
done
told="$(grep -c 'begins with another header' "$work/panel.log" || true)"
[ "$told" = 3 ] || fail "told $told foreign files on standard error, not 3"
await_window '^ Chyba záznamu $'
sleep 1  # a notice told from the writer's thread is made on the window's at its loop's next turn
notices="$(xdotool search --all --onlyvisible --pid "$panel" --name '^ Chyba záznamu $' | wc -l)"
echo "3 notices of the record told, $notices on screen"
[ "$notices" = 1 ] || fail "$notices notices of the record on screen"

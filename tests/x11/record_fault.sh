#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A record that cannot be written, on the real panel and the simulated crate under a private X server:
# the record directory under a regular file, or the journal's file on a full disk (/dev/full). Polling
# goes on at full rate; the operator is told once, one line on standard error and one notice that is no
# modal box; with the disk back, the journal says what was lost. Usage: record_fault.sh ZMK7 CASE
set -euo pipefail
zmk7="$1" case="$2"
fail() { echo "FAILED: $*" >&2; [ -f "$work/panel.log" ] && cat "$work/panel.log" >&2; exit 1; }
source "$(dirname "$0")/display.sh"
start_display

case "$case" in
  under-a-file)
    echo x >"$work/file"
    record="$work/file/record"
    expected="cannot write in $record: $(error_text 20)"  # ENOTDIR
    ;;
  disk-full)
    record="$work/record"
    mkdir -p "$record"
    ln -s /dev/full "$record/journal-$(date +%F).log"
    expected="$(error_text 28)"  # ENOSPC
    ;;
  *) fail "no case $case" ;;
esac

"$zmk7" --simulate --sim-record "$work/frames" --record-dir "$record" </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_window '^ Chyba záznamu $'
notice="$found"
# With the notice up, the panel polls on at its full rate: a poll of the three channels takes about
# 0.52 s at 4800 baud.
sleep 0.5
before="$(grep -c 'STATE' "$work/frames" || true)"
sleep 3
after="$(grep -c 'STATE' "$work/frames" || true)"
polls=$((after - before))
[ "$polls" -ge 4 ] || fail "$polls polls in 3 s with the notice up"
told="$(grep -c '^zmk7: ' "$work/panel.log" || true)"
[ "$told" = 1 ] || fail "told $told times on standard error"
grep -q "$expected" "$work/panel.log" || fail "standard error does not say '$expected'"
[ "$(xdotool search --onlyvisible --name '^ Chyba záznamu $' | wc -l)" = 1 ] || fail "more than one notice"

if [ "$case" = disk-full ]; then
  rm "$record/journal-$(date +%F).log"
  # The notice may sit over the main window's buttons: it is moved off them first.
  xdotool windowmove "$notice" 0 600
  sleep 0.3
  xdotool mousemove --window "$window" 176 96 click 1  # ON of channel 1: a journal line
  for _ in $(seq 1 50); do
    grep -q 'journal lines\? lost from' "$record/journal-$(date +%F).log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'record [0-9]* journal lines\? lost from [0-9:]* to [0-9:]*$' "$record/journal-$(date +%F).log" ||
    fail "the journal does not say what was lost"
fi
echo "$case: told once, $polls polls in 3 s with the notice up"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The crate polled, the crate commanded and the crate the address box shows are one, on the real panel and
# the simulated crate (address 0) under a private X server. The box is typed into while a try of the
# silent crate 1 waits, while the try that Retry asked for waits, and while the first try after Ignore
# waits (the reported sequence, then ON of channel 2). The trace (--trace) has every frame written; the
# test appends to the same log, in order, what it typed into the box: each addressed frame written after
# the box took a text must name the crate that text names. Usage: address_box.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/panel.log" ] && { check_frames || true; grep -v ' read "' "$work/panel.log" | tail -40 >&2; }
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display

# Every addressed frame written against what the box showed then; prints each that disagrees. From a
# "typing" line to the "box" line after it the box is changing, and the frames written meanwhile are not
# judged. A panel that traces the box's texts (zmk7.window) must have taken the text typed.
check_frames() {
  awk '
    function quoted(line) { sub(/^[^"]*"/, "", line); sub(/"$/, "", line); return line }
    /^zmk7\.window: .* address box "/ { traced = quoted($0); traces_box = 1; next }
    /^test: typing "/ { box = "changing"; next }
    /^test: box "/ {
      shown = quoted($0)
      if (traces_box && traced != shown) { printf "the box holds \"%s\", not \"%s\" as typed\n", traced, shown; bad++ }
      text = shown; gsub(/^[ \t]+|[ \t]+$/, "", text)
      box = (text ~ /^[0-9]+$/ && text + 0 <= 255) ? text + 0 : "none"
      next
    }
    /^zmk7\.line: .* write "@/ {
      if (box == "changing") next
      frame = quoted($0); sub(/\\n$/, "", frame)
      crate = 0
      for (i = 2; i <= 3; i++) crate = crate * 16 + index("0123456789ABCDEF", substr(frame, i, 1)) - 1
      judged++
      if (box == "none" || crate != box) {
        printf "frame %s to crate %d while the box shows \"%s\": %s\n", frame, crate, shown, $0
        bad++
      }
    }
    END { if (judged == 0) { print "no addressed frame"; exit 1 } exit (bad > 0 ? 1 : 0) }
  ' shown=0 box=0 "$work/panel.log" >&2
}

# The panel's log from line $1 on.
since() { tail -n "+$1" "$work/panel.log"; }
lines() { wc -l <"$work/panel.log"; }

dialog_up() { xdotool search --all --onlyvisible --pid "$panel" --name '^ Chyba komunikace $' >/dev/null 2>&1; }

# Waits up to 5 s for a frame written from log line $1 on whose text begins with $2; no dialog may come.
await_write() {
  for _ in $(seq 1 100); do
    since "$1" | grep -q " write \"$2" && return 0
    kill -0 "$panel" 2>/dev/null || fail "the panel ended"
    dialog_up && fail "a no-answer dialog came up while waiting for $2"
    sleep 0.05
  done
  fail "no frame $2 within 5 s"
}

# Selects the address box's text, types $1 over it and presses $2 (Return, Tab); notes in the log when
# the typing began and, once the panel has surely taken the keys, what the box shows. The log's length
# before the typing in `mark`.
type_address() {
  mark=$(lines)
  printf 'test: typing "%s"\n' "$1" >>"$work/panel.log"
  xdotool mousemove --window "$window" 95 354 click 1
  xdotool key ctrl+a
  xdotool type --delay 20 "$1"
  xdotool key "$2"
  sleep 0.3
  printf 'test: box "%s"\n' "$1" >>"$work/panel.log"
}

# The no-answer dialog, once it is up (within 15 s: the line settles for 2 s, then three tries of 2 s):
# $1 (Retry, Ignore) clicked, then the dialog gone; the log's length when it was clicked in `mark`.
answer_dialog() {
  local dialog=""
  for _ in $(seq 1 150); do
    dialog="$(xdotool search --all --onlyvisible --pid "$panel" --name '^ Chyba komunikace $' 2>/dev/null | head -1 || true)"
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "no no-answer dialog came up"
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  mark=$(lines)
  case "$1" in
    Retry) xdotool mousemove --window "$dialog" $((WIDTH * 18 / 100)) $((HEIGHT - 24)) click 1 ;;
    Ignore) xdotool mousemove --window "$dialog" $((WIDTH / 2)) $((HEIGHT - 24)) click 1 ;;
  esac
  for _ in $(seq 1 50); do
    dialog_up || break
    sleep 0.05
  done
  for _ in $(seq 1 40); do
    grep -q "dialog crate 1: no answer to \"@01STATE2\": $1\$" "$work"/record/journal-*.log 2>/dev/null && return 0
    sleep 0.05
  done
  fail "the dialog was not answered $1"
}

started=$SECONDS
# Appended to, by the panel and by the test, each line whole and in the order written.
: >"$work/panel.log"
"$zmk7" --simulate --trace --record-dir "$work/record" </dev/null >>"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_write 1 '@00STATE1'

# 1. While a try waits: crate 1 named, its first try out, crate 0 named again.
type_address 1 Return
await_write "$mark" '@01STATE2'
sleep 0.5
type_address 0 Tab
await_write "$mark" '@00STATE1'

# 2. Right after Retry: crate 1's three tries, Retry, crate 0 named while the fourth try waits.
type_address 1 Return
answer_dialog Retry
await_write "$mark" '@01STATE2'
sleep 0.3
type_address 0 Tab
await_write "$mark" '@00STATE1'

# 3. The reported sequence: crate 1, Ignore, then crate 0 named while the first try after Ignore waits,
# then ON of channel 2, which must go to crate 0.
type_address 1 Return
answer_dialog Ignore
await_write "$mark" '@01STATE2'
sleep 0.3
type_address 0 Tab
await_write "$mark" '@00STATE1'
xdotool mousemove --window "$window" 176 200 click 1  # ON of channel 2
await_write "$mark" '@001ON  E'

check_frames || fail "a frame named another crate than the address box showed"
dialogs="$(cat "$work"/record/journal-*.log | grep -c ' dialog crate [0-9]*: no answer' || true)"
[ "$dialogs" = 2 ] || fail "$dialogs no-answer dialogs, not the two answered"
kill -0 "$panel" || fail "the panel ended"
echo "$(grep -c ' write "@' "$work/panel.log") frames, each for the crate the box showed; $((SECONDS - started)) s"

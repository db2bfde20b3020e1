#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ALL OFF under the panel's modal boxes, on the real program under a private X server, every press sent
# through the X server (xdotool), so that Qt's modality is in the way: a click on ALL OFF and Ctrl+Shift+A
# each send the broadcast *SDOWN* at once, the journal says so with the press's source, and the box stays
# up; no other control gets through. Usage: all_off_modal.sh ZMK7 ZMK7-SIM CASE
#   no-answer  the no-answer dialog of a silent crate (--simulate, Start, "fault silent"); an ALL OFF
#              clicked while the tries wait goes out as the dialog comes up
#   refusal    the entry refusal of "abc" in channel 1's Vset box
#   port       start-up's port message, the device missing: the presses are journaled as waiting, and
#              the broadcast goes out, the message still up, as soon as the device appears (zmk7-sim --link)
#   overview   the no-answer dialog again, ALL OFF clicked in the overview window (--overview)
# ALL_OFF_SHOTS=DIR keeps a screenshot of each box in DIR (ImageMagick's import).
set -euo pipefail
zmk7="$1" sim="$2" case="$3"
fail() {
  echo "FAILED ($case): $*" >&2
  for file in "$work/panel.log" "$work"/record/journal-*.log "$work/frames"; do
    [ -f "$file" ] && { echo "--- $file" >&2; tail -20 "$file" >&2; }
  done
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; cleanup' EXIT
started=$SECONDS

# The controls, at the centres of their places in the layout table (twips / 15).
all_off=(664 100) restore=(664 132) start=(664 52) on1=(176 96) vset_box1=(352 95) vset1=(392 96)
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

sdowns() {
  local count
  count="$(grep -c '^[0-9.]* \*SDOWN\*\\n$' "$work/frames" 2>/dev/null)" || true
  echo "${count:-0}"
}
# Waits up to 3 s for the line to have had $1 *SDOWN* frames and the journal $2 lines matching $3.
await_sent() {
  for _ in $(seq 1 30); do
    [ "$(sdowns)" -ge "$1" ] && [ "$(journal | grep -c -- "$3" || true)" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "after $4: $(sdowns) *SDOWN* frames on the line (not $1), $(journal | grep -c -- "$3" || true) journal lines '$3' (not $2)"
}
box_up() {
  sleep 0.3
  [ -n "$(xdotool search --all --onlyvisible --pid "$panel" --name "$1" 2>/dev/null || true)" ] ||
    fail "the box '$1' went away after $2"
}
shoot() {
  if [ -n "${ALL_OFF_SHOTS:-}" ] && command -v import >/dev/null; then
    mkdir -p "$ALL_OFF_SHOTS"
    import -window root "$ALL_OFF_SHOTS/$case-$1.png"
  fi
}
# ALL OFF clicked, then Ctrl+Shift+A, under the box titled $1; the line had $2 *SDOWN* frames before.
press_both() {
  local title="$1" before="$2"
  click "${all_off[@]}"
  await_sent $((before + 1)) 1 'broadcast AllOff "\*SDOWN\*" from button$' "a click on ALL OFF"
  box_up "$title" "the click on ALL OFF"
  xdotool key ctrl+shift+a
  await_sent $((before + 2)) 1 'broadcast AllOff "\*SDOWN\*" from shortcut$' "Ctrl+Shift+A"
  box_up "$title" "Ctrl+Shift+A"
}
# Other controls stay out of reach under the box: RESTORE and channel 1's ON send nothing.
others_blocked() {
  click "${restore[@]}"
  click "${on1[@]}"
  sleep 0.5
  ! grep -q 'START\|ON' "$work/frames" 2>/dev/null || fail "a control but ALL OFF got through under the box"
  journal | grep -q 'RestoreAll\|ChannelOn' && fail "the journal has a control but ALL OFF under the box"
  box_up "$1" "clicks on RESTORE and ON"
}

mkfifo "$work/controls"
case "$case" in
  no-answer)
    exec 3<>"$work/controls"
    "$zmk7" --simulate --sim-record "$work/frames" --record-dir "$work/record" <&3 >"$work/panel.log" 2>&1 &
    panel=$!
    find_window
    click "${start[@]}"
    for _ in $(seq 1 30); do grep -q STATE "$work/frames" 2>/dev/null && break; sleep 0.1; done
    echo "fault silent" >&3
    # Clicked while a try waits for the silent crate: ALL OFF waits in the slot for the tick's dispatch,
    # behind the dialog that comes first; it goes out as the dialog comes up.
    sleep 1
    click "${all_off[@]}"
    title='^ Chyba komunikace $'
    await_window "$title"
    shoot dialog
    await_sent 1 1 'broadcast AllOff "\*SDOWN\*" from button$' "the dialog came up with ALL OFF pending"
    journal | grep -q ' dialog crate [0-9]*: no answer' && fail "the dialog was answered before the pending ALL OFF went out"
    box_up "$title" "the pending ALL OFF"
    press_both "$title" 1
    others_blocked "$title"
    # The dialog answers as before: Ignore, and the panel polls on.
    xdotool key Tab Return
    ;;
  refusal)
    "$zmk7" --simulate --sim-record "$work/frames" --record-dir "$work/record" <"$work/controls" >"$work/panel.log" 2>&1 &
    panel=$!
    exec 3>"$work/controls"
    find_window
    click "${vset_box1[@]}"
    xdotool key ctrl+a
    xdotool type abc
    click "${vset1[@]}"
    title='^ chyba zadání $'
    await_window "$title"
    shoot refusal
    press_both "$title" 0
    others_blocked "$title"
    xdotool key Return
    for _ in $(seq 1 30); do journal | grep -q 'refused crate 0 ChannelVset' && break; sleep 0.1; done
    journal | grep -q 'refused crate 0 ChannelVset channel 1 from button: ' || fail "the refusal is not journaled once its box is closed"
    ;;
  port)
    line="$work/line"
    "$zmk7" --port "$line" --record-dir "$work/record" >"$work/panel.log" 2>&1 &
    panel=$!
    find_window
    title='^ Chyba sériového portu $'
    await_window "$title"
    shoot port
    click "${all_off[@]}"
    xdotool key ctrl+shift+a
    for _ in $(seq 1 30); do [ "$(journal | grep -c ' waiting AllOff')" -ge 2 ] && break; sleep 0.1; done
    journal | grep -q "waiting AllOff from button: the port is not open; it goes out as soon as the port opens" ||
      fail "the click under the port message is not journaled as waiting"
    journal | grep -q "waiting AllOff from shortcut: the port is not open" ||
      fail "Ctrl+Shift+A under the port message is not journaled as waiting"
    journal | grep -q ' broadcast ' && fail "a broadcast is journaled while the port is not open"
    box_up "$title" "the presses under the port message"
    # The device appears: the ALL OFF owed goes out once, with the message still up.
    "$sim" --link "$line" --record "$work/frames" <"$work/controls" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    exec 3>"$work/controls"
    await_sent 1 1 'broadcast AllOff "\*SDOWN\*" from shortcut$' "the device appeared"
    box_up "$title" "the port opened"
    sleep 1.5
    [ "$(sdowns)" = 1 ] || fail "$(sdowns) *SDOWN* frames for one owed ALL OFF"
    journal | grep -q "port $line open" || fail "the journal does not say the port opened"
    # Now the port is open: under the same message both go out at once.
    press_both "$title" 1
    ;;
  overview)
    exec 3<>"$work/controls"
    "$zmk7" --simulate --overview --sim-record "$work/frames" --record-dir "$work/record" <&3 >"$work/panel.log" 2>&1 &
    panel=$!
    find_window
    await_window '^Overview - ZMK7$'
    overview="$found"
    # No window manager places the windows: the overview is moved below the main window, its bar in view.
    xdotool windowmove "$overview" 0 720
    click "${start[@]}"
    for _ in $(seq 1 30); do grep -q STATE "$work/frames" 2>/dev/null && break; sleep 0.1; done
    echo "fault silent" >&3
    title='^ Chyba komunikace $'
    await_window "$title"
    shoot overview
    # The overview's ALL OFF ends its bar, at the window's right.
    width="$(xdotool getwindowgeometry --shell "$overview" | sed -n 's/^WIDTH=//p')"
    xdotool mousemove --window "$overview" $((width - 85)) 24 click 1
    await_sent 1 1 'broadcast AllOff "\*SDOWN\*" from button$' "a click on the overview's ALL OFF"
    box_up "$title" "the click on the overview's ALL OFF"
    others_blocked "$title"
    xdotool key Tab Return
    ;;
  *) fail "no such case" ;;
esac
kill -0 "$panel" 2>/dev/null || fail "the panel ended"
echo "$case: $(sdowns) *SDOWN* frames, each journaled with its source, the box up; $((SECONDS - started)) s"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Three simulated crates on the panel's one line (--sim-address 0,1,5), all three watched, the overview
# open, on the real program under a private X server. In turn: a tile for each crate; crate 5 falling
# silent shows on its tile (STALE within two of its refresh periods, then red NO ANSWER) and raises no
# dialog; crate 0, the one the address box names, falling silent brings the no-answer dialog, answered
# Ignore; a click on crate 1's tile makes it the main window's crate; ALL OFF reaches all three crates;
# with Start up nothing is sent. The trace (--trace) has every frame, the journal what the panel made of
# them, and screenshots of the overview the colours of its tiles.
# Usage: crates.sh ZMK7 [DIR] (DIR keeps the screenshots)
set -euo pipefail
zmk7="$1" shots="${2:-}"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/panel.log" ] && grep -v ' read "\| write "' "$work/panel.log" | tail -15 >&2
  journal | tail -15 >&2
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display
# Settings of its own: none of the user's names or crates.
export XDG_CONFIG_HOME="$work/config"

since() { tail -n "+$1" "$work/panel.log"; }
lines() { wc -l <"$work/panel.log"; }

dialog_title='^ Chyba komunikace $'
dialog_up() { xdotool search --all --onlyvisible --pid "$panel" --name "$dialog_title" >/dev/null 2>&1; }
no_dialog() {
  ! dialog_up || fail "a no-answer dialog came up $1"
  ! journal | grep -q ' dialog ' || fail "the journal has a no-answer dialog $1"
}

# Waits up to $2 s for a journal line matching $1; with $3 set, no no-answer dialog may come meanwhile.
await_journal() {
  for _ in $(seq 1 $(($2 * 10))); do
    journal | grep -q -- "$1" && return 0
    alive
    [ -z "${3:-}" ] || no_dialog "while waiting for '$1'"
    sleep 0.1
  done
  fail "no journal line '$1' within $2 s"
}

# Waits up to 5 s for a frame written from log line $1 on whose text begins with $2.
await_write() {
  for _ in $(seq 1 100); do
    since "$1" | grep -q " write \"$2" && return 0
    alive
    sleep 0.05
  done
  fail "no frame $2 within 5 s"
}

# --- the overview's pixels ---
overview_width=1110 overview_height=700
background='#C8C8C8' tile_face='#E2E2E2'  # between the tiles, and in one
red='#C80000' amber='#F0B000' grey_edge='#969696' dark='#343434'  # dark: the MAIN chip
shot=0
screenshot() {
  shot=$((shot + 1))
  image="$work/overview-$shot-$1.png"
  xdotool windowraise "$overview"
  sleep 0.3
  import -window "$overview" "$image"
  [ -z "$shots" ] || { mkdir -p "$shots" && cp "$image" "$shots/"; }
}
# Down the column x=$1 of the image: "top colour" of each tile's top edge, the first pixel after a run
# of at least 5 pixels of the background, if the tile's face follows within 8 pixels.
tile_edges() {
  convert "$image" -crop "1x${overview_height}+$1+0" +repage txt:- |
    awk -v background="$background" -v face="$tile_face" '
    NR > 1 {
      split($1, at, /[,:]/)
      colour = toupper(substr($3, 1, 7))
      if (top != "" && colour == face) { print top, edge; top = "" }
      if (top != "" && at[2] - top > 8) top = ""
      if (colour == background) { run++; next }
      if (run >= 5) { top = at[2]; edge = colour }
      run = 0
    }'
}
# Two columns at this width: crates 0 and 5 in the left one, crate 1 in the right one.
left=$((overview_width / 4)) right=$((overview_width * 3 / 4))
tile_top() { tile_edges "$1" | sed -n "$2p" | awk '{ print $1 }'; }
tile_edge() { tile_edges "$1" | sed -n "$2p" | awk '{ print $2 }'; }
# The longest run of colour $3 along the row $2 of the half of the overview from x=$1: a chip in a
# tile's title band (MAIN, NO ANSWER) is one such run, tens of pixels long.
longest_run() {
  convert "$image" -crop "$((overview_width / 2))x1+$1+$2" +repage txt:- | awk -v want="$3" '
    NR > 1 { if (toupper(substr($3, 1, 7)) == want) { if (++run > best) best = run } else run = 0 }
    END { print best + 0 }'
}
# The edge colours of the tiles of crates 0, 1 and 5, in that order.
edges() { echo "$(tile_edge "$left" 1) $(tile_edge "$right" 1) $(tile_edge "$left" 2)"; }
expect_edges() {
  local got
  got="$(edges)"
  [ "$got" = "$1" ] || fail "$2: tile edges (crates 0 1 5) $got, not $1 ($image)"
}
# The chip of colour $3, at least $4 pixels wide, in the title band of the tile at column $1, row $2.
chip_in_title() {
  local top half
  top="$(tile_top "$1" "$2")"
  [ -n "$top" ] || return 1
  half=$(($1 < overview_width / 2 ? 0 : overview_width / 2))
  [ "$(longest_run "$half" $((top + 17)) "$3")" -ge "$4" ]
}

# --- the frames on the line ---
# The trace's times of the STATE frames written to crate $1 (two hexadecimal digits).
state_times() { grep " write \"@$1STATE" "$work/panel.log" | awk '{ print $2 }'; }
# The crate's status byte, two hexadecimal digits, in the reply to the first STATE frame to crate $2
# written from log line $1 on; nothing while that reply is not whole.
status_after() {
  since "$1" | awk -v want="@$2STATE" '
    function quoted(line) { sub(/^[^"]*"/, "", line); sub(/"$/, "", line); return line }
    / write "/ { if (asked) exit; if (index(quoted($0), want) == 1) asked = 1; next }
    asked && / read "/ {
      reply = reply quoted($0)
      if (reply ~ /\\[nr]$/) { print substr(reply, 4, 2); exit }
    }'
}

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$zmk7" --simulate --sim-address 0,1,5 --watch 0,1,5 --overview --trace --record-dir "$work/record" \
  <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
await_window '^Overview - ZMK7$'
overview="$found"
xdotool windowsize "$overview" "$overview_width" "$overview_height"

# 1. Start, on the main window raised over the overview: every crate answers, each has its tile.
start=(664 52) all_off=(664 100)
xdotool windowraise "$window"
sleep 0.3
xdotool mousemove --window "$window" "${start[@]}" click 1
for crate in 0 1 5; do await_journal "lamps crate $crate: READY on" 10 quiet; done
# Crate 5's refresh period: the longest time between two of its STATE frames, of three or more.
for _ in $(seq 1 100); do
  [ "$(state_times 05 | wc -l)" -ge 4 ] && break
  sleep 0.1
done
period="$(state_times 05 | awk 'NR > 1 && $1 - last > longest { longest = $1 - last } { last = $1 } END { printf "%.3f", longest }')"
later_than "$period" 0 || fail "crate 5 polled fewer than four times"
screenshot all-answering
expect_edges "$grey_edge $grey_edge $grey_edge" "all three crates answering"
[ -z "$(tile_edge "$right" 2)" ] || fail "a fourth tile in the overview ($image)"
chip_in_title "$left" 1 "$dark" 30 || fail "crate 0's tile is not marked MAIN ($image)"

# 2. Crate 5, watched, falls silent: its tile shows it, and no dialog comes.
control "crate 5 fault silent"
fault="$acked"
# Its values are old after two of its refresh periods; the overview redraws four times a second.
shown_by="$(awk -v f="$fault" -v p="$period" 'BEGIN { printf "%.3f", f + 2 * p + 0.5 }')"
while ! later_than "$(now)" "$shown_by"; do
  no_dialog "for the watched crate 5"
  sleep 0.1
done
screenshot crate5-old
edge="$(tile_edge "$left" 2)"
[ "$edge" = "$amber" ] || [ "$edge" = "$red" ] ||
  fail "crate 5's tile edge $edge two refresh periods ($period s) after it fell silent ($image)"
await_journal 'silent crate 5: no answer' 20 quiet
# Three visits failed, the first at most a refresh period after the fault, each try 300 ms.
silent_after="$(awk -v f="$fault" -v t="$(now)" 'BEGIN { printf "%.3f", t - f }')"
later_than "$(awk -v p="$period" 'BEGIN { print 3 * p + 1.5 }')" "$silent_after" ||
  fail "crate 5 said silent $silent_after s after its fault, its refresh period $period s"
sleep 1
no_dialog "for the watched crate 5"
screenshot crate5-silent
expect_edges "$grey_edge $grey_edge $red" "crate 5 silent"
chip_in_title "$left" 2 "$red" 60 || fail "no red NO ANSWER on crate 5's tile ($image)"
control "crate 5 fault none"
# A silent crate is visited every 10 s.
await_journal 'answering crate 5' 15 quiet
sleep 1
screenshot crate5-back
expect_edges "$grey_edge $grey_edge $grey_edge" "crate 5 answering again"

# 3. Crate 0, the main window's, falls silent: the no-answer dialog, answered Ignore; then it answers.
control "crate 0 fault silent"
await_window "$dialog_title"
dialog="$found"
! journal | grep -q 'silent crate 0' || fail "the main window's crate was said silent as a watched one"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" $((WIDTH / 2)) $((HEIGHT - 24)) click 1  # Ignore, between Retry and Abort
control "crate 0 fault none"
mark=$(lines)
await_journal 'dialog crate 0: no answer to "@00[^"]*": Ignore$' 5
for _ in $(seq 1 50); do dialog_up || break; sleep 0.1; done
dialog_up && fail "the no-answer dialog stayed up after Ignore"
# Its status answered: the READ of channel 1 follows a STATE.
for _ in $(seq 1 50); do
  since "$mark" | grep ' write "' | grep -A1 -F 'write "@00STATE' | grep -q 'write "@000READ' && break
  sleep 0.1
done
since "$mark" | grep ' write "' | grep -A1 -F 'write "@00STATE' | grep -q 'write "@000READ' ||
  fail "crate 0 did not answer its status after Ignore"

# 4. A click on crate 1's tile: the address box takes it, the tick polls it, its tile is marked MAIN.
screenshot before-click
mark=$(lines)
xdotool mousemove --window "$overview" "$right" $(($(tile_top "$right" 1) + 150)) click 1
# A click chooses once no double-click can follow; crate 1 is watched, so its frames alone prove nothing.
for _ in $(seq 1 100); do
  since "$mark" | grep -q 'address box "1"' && break
  alive
  sleep 0.05
done
since "$mark" | grep -q 'address box "1"' || fail "the address box did not take crate 1 from its tile"
mark=$(grep -n 'address box "1"' "$work/panel.log" | tail -1 | cut -d: -f1)
await_write "$mark" '@01STATE'

await_journal 'address crate 1' 5
sleep 0.6
screenshot crate1-main
chip_in_title "$right" 1 "$dark" 30 || fail "crate 1's tile is not marked MAIN after the click ($image)"
chip_in_title "$left" 1 "$dark" 30 && fail "crate 0's tile is still marked MAIN ($image)"

# 5. ALL OFF on the main window: one *SDOWN* on the line, and every crate's next status has SHUTDOWN.
journal | grep -q 'SHUTDOWN on' && fail "a crate had SHUTDOWN lit before ALL OFF"
xdotool windowraise "$window"
sleep 0.3
mark=$(lines)
xdotool mousemove --window "$window" "${all_off[@]}" click 1
await_write "$mark" '\*SDOWN\*\\n"'
sdown=$((mark - 1 + $(since "$mark" | grep -n -m1 ' write "\*SDOWN\*' | cut -d: -f1)))
for crate in 00 01 05; do
  status=""
  for _ in $(seq 1 50); do
    status="$(status_after "$sdown" "$crate")"
    [ -n "$status" ] && break
    sleep 0.1
  done
  [[ "$status" =~ ^[0-9A-Fa-f]{2}$ ]] || fail "no status of crate $crate read after *SDOWN*"
  (((0x$status & 0x40) != 0)) || fail "crate $crate's first status after *SDOWN* is $status: no SHUTDOWN"
  await_journal "lamps crate $((10#$crate)): .*SHUTDOWN on" 5
done
journal | grep -q 'broadcast AllOff "\*SDOWN\*" from button$' || fail "the journal has not the broadcast"
sent="$(since "$mark" | grep -c ' write "\*SDOWN\*' || true)"
[ "$sent" = 1 ] || fail "$sent *SDOWN* frames for one press of ALL OFF"

# 6. Start up: nothing is sent, not to the main window's crate nor to a watched one.
xdotool windowraise "$window"
sleep 0.3
xdotool mousemove --window "$window" "${start[@]}" click 1
await_journal 'polling off (Start up)' 5
mark=$(lines)
sleep 2
since "$mark" | grep ' write "' >&2 && fail "frames written with Start up"

alive
dialogs="$(journal | grep -c ' dialog ' || true)"
[ "$dialogs" = 1 ] || fail "$dialogs no-answer dialogs, not crate 0's one"
echo "crates 0, 1, 5: crate 5 said silent within $silent_after s of its fault (refresh period $period s), no dialog for it;" \
  "crate 0's dialog answered; crate 1 chosen from its tile; ALL OFF reached all three"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The port chooser on the real panel under a private X server, against two simulated crates A and B,
# each on its own pseudo-terminal and keeping a record of the frames it receives:
#   - the panel polls A (--port); the port chosen from the context menu, B, gets the frames from then
#     on, A none, and A's lock file is gone;
#   - the choice is in the settings file, and the next start without --port polls B;
#   - --port A polls A for that run and leaves the settings file as it was; so does a simulated run,
#     whatever port is chosen in it;
#   - a remembered port that is gone: start-up's message, then the chooser opens another;
#   - a damaged settings file: one line on standard error, and the panel runs.
# Usage: port_chooser.sh ZMK7 ZMK7-SIM [SCREENSHOT.png]
set -euo pipefail
zmk7="$1" sim="$2" screenshot="${3:-}"
step="start"
fail() {
  echo "FAILED ($step): $*" >&2
  [ -f "$work/panel.log" ] && sed 's/^/  panel: /' "$work/panel.log" >&2
  exit 1
}
source "$(dirname "$0")/display.sh"
sims=()
trap 'for s in "${sims[@]}"; do kill "$s" 2>/dev/null || true; done; cleanup' EXIT
start_display
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
mkdir -p "$HOME"
conf="$XDG_CONFIG_HOME/zmk7/zmk7.conf"

# A crate: its symlink $work/crate-N, its record $work/N.frames, its device in $work/N.device.
start_crate() {
  "$sim" --link "$work/crate-$1" --record "$work/$1.frames" </dev/null >"$work/$1.device" 2>&1 &
  sims+=($!)
  for _ in $(seq 1 100); do [ -L "$work/crate-$1" ] && [ -s "$work/$1.device" ] && return 0; sleep 0.05; done
  fail "crate $1 did not start"
}
frames() { grep -c 'STATE' "$work/$1.frames" 2>/dev/null || true; }
# Waits until crate $1 has had more than $2 status requests.
await_frames() {
  for _ in $(seq 1 100); do [ "$(frames "$1")" -gt "$2" ] && return 0; sleep 0.1; done
  fail "crate $1 got no status request (it has $(frames "$1"))"
}
# No status request reaches crate $1 for a second.
assert_quiet() {
  local before
  before="$(frames "$1")"
  sleep 1
  [ "$(frames "$1")" = "$before" ] || fail "crate $1 is still polled"
}

# The panel with the options given, its window up, Start down.
start_panel() {
  "$zmk7" --record-dir "$work/record" "$@" </dev/null >"$work/panel.log" 2>&1 &
  panel=$!
  find_window
}
press_start() { xdotool mousemove --window "$window" 664 52 click 1; }
stop_panel() {
  kill "$panel"
  wait "$panel" 2>/dev/null || true
  panel=""
}
# The context menu's first row, Port..., then the device $1 typed into the chooser's field.
shown() { xdotool search --onlyvisible --pid "$panel" --name '' 2>/dev/null | wc -l; }
choose_port() {
  local before
  before="$(shown)"
  xdotool mousemove --window "$window" 60 250 click 3
  for _ in $(seq 1 50); do [ "$(shown)" -gt "$before" ] && break; sleep 0.1; done
  [ "$(shown)" -gt "$before" ] || fail "no context menu"
  sleep 0.2
  xdotool key Down Return
  await_window 'port - ZMK7$'
  # With no window manager only a click makes the dialog active: one in its field, 72 pixels above its
  # bottom edge, over the note and the buttons (only the list above them grows).
  eval "$(xdotool getwindowgeometry --shell "$found")"
  xdotool mousemove --window "$found" 100 $((HEIGHT - 72)) click 1
  sleep 0.2
  xdotool key ctrl+a
  xdotool type --delay 5 "$1"
  sleep 0.3
  [ -n "$screenshot" ] && import -window root "$screenshot"
  xdotool key Return
}
pty_of() { head -1 "$work/$1.device"; }
lock_name() { local d; d="$(pty_of "$1")"; d="${d#/dev/}"; echo "LCK..${d//\//_}"; }

start_crate A
start_crate B

# --- the choice is used, and the old port closed ---
step="chosen"
start_panel --port "$work/crate-A"
press_start
await_frames A 0
held="$(locks_of "$panel")"
choose_port "$work/crate-B"
await_frames B 0
assert_quiet A
kill -0 "$panel" || fail "the panel ended"
if [ -n "$held" ]; then
  echo "$held" | grep -q "$(lock_name A)" || fail "the panel's lock $held is not crate A's"
  after="$(locks_of "$panel")"
  echo "$after" | grep -q "$(lock_name A)" && fail "crate A's lock is left behind: $after"
  echo "$after" | grep -q "$(lock_name B)" || fail "no lock for crate B: $after"
else
  echo "no lock directory this user may write: the locks are not checked"
fi
# --- remembered ---
step="remembered"
grep -qx "port=$work/crate-B" "$conf" || fail "the settings file holds: $(cat "$conf" 2>/dev/null)"
stop_panel
cp "$conf" "$work/remembered.conf"

a="$(frames A)" b="$(frames B)"
step="next start"
start_panel
press_start
await_frames B "$b"
assert_quiet A
stop_panel
[ "$(frames A)" = "$a" ] || fail "crate A was polled on a start without --port"

# --- overridden by --port, and not remembered ---
step="overridden"
b="$(frames B)"
start_panel --port "$work/crate-A"
press_start
await_frames A "$a"
assert_quiet B
stop_panel
cmp -s "$conf" "$work/remembered.conf" || fail "--port changed the settings file: $(cat "$conf")"

# --- a simulated run remembers nothing, not even a port chosen in it ---
step="simulated"
a="$(frames A)"
start_panel --simulate
press_start
choose_port "$work/crate-A"
await_frames A "$a"
stop_panel
cmp -s "$conf" "$work/remembered.conf" || fail "a simulated run changed the settings file: $(cat "$conf")"

# --- a remembered port that is gone: start-up's message, then the chooser ---
step="gone"
printf '[General]\nport=%s\n' "$work/gone" >"$conf"
start_panel
await_window 'Chyba'
xdotool mousemove --window "$found" 20 8 click 1
sleep 0.2
xdotool key Return
for _ in $(seq 1 50); do xdotool search --all --onlyvisible --pid "$panel" --name 'Chyba' >/dev/null 2>&1 || break; sleep 0.1; done
grep -qx "port=$work/gone" "$conf" || fail "the port that failed was remembered otherwise: $(cat "$conf")"
b="$(frames B)"
choose_port "$work/crate-B"
press_start
await_frames B "$b"
grep -qx "port=$work/crate-B" "$conf" || fail "the settings file holds: $(cat "$conf")"
stop_panel

# --- a damaged settings file ---
step="damaged"
printf '[General\nport=%s\n' "$work/crate-B" >"$conf"
a="$(frames A)" b="$(frames B)"
start_panel --port "$work/crate-A"
press_start
await_frames A "$a"
stop_panel
# The simulated crate's interlock is open, a high alarm, which a machine without a desktop cannot notify.
told="$(grep -v '^zmk7: no desktop notification of alarms: ' "$work/panel.log" || true)"
[ "$(printf '%s\n' "$told" | wc -l)" = 1 ] && printf '%s\n' "$told" | grep -q "^zmk7: the settings file .* is damaged; the defaults are used$" ||
  fail "a damaged settings file was not said in one line"
echo "the choice is used, remembered, overridden by --port, and the old port released"

# SPDX-License-Identifier: GPL-3.0-or-later
# What the X tests share, sourced by each: a private X server, the panel's window found, the panel's
# lock files, and a clean-up on exit. Each test sets `fail` first, then calls start_display.

work="$(mktemp -d)"
xvfb_pid="" panel=""

# The tests' own arithmetic reads and writes "." whatever locale the panel runs under.
awk() { LC_ALL=C command awk "$@"; }
# The C library's text for an errno as the panel's standard error has it: English, whatever the locale.
error_text() { LC_ALL=C python3 -c 'import os, sys; print(os.strerror(int(sys.argv[1])))' "$1"; }

# Ends the panel (as a signal does, so that its lock goes with it) and the X server, and removes the work.
cleanup() {
  if [ -n "$panel" ]; then
    kill "$panel" 2>/dev/null || true
    wait "$panel" 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own; Xvfb writes the number it took. The panel then opens its window there. The
# server does not reset when its last client leaves: a panel started again could not connect meanwhile.
start_display() {
  exec 9>"$work/display"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$work/display")"
  unset QT_QPA_PLATFORM
}

# A window of process $2 (the panel by default) whose title matches $1, once it is up within 10 s: its
# id in `found`. Both conditions hold (--all): xdotool would take either.
await_window() {
  found=""
  for _ in $(seq 1 100); do
    found="$(xdotool search --all --onlyvisible --pid "${2:-$panel}" --name "$1" 2>/dev/null | head -1 || true)"
    [ -n "$found" ] && return 0
    sleep 0.1
  done
  fail "no window '$1' came up"
}

# The panel's main window (by its caption: the journal and the trend windows end in ZMK7 too), once it
# is up: its id in `window`.
main_caption='^HIGH POWER SUPPLY - .*ZMK7$'
find_window() {
  await_window "$main_caption" "$@"
  window="$found"
}

# The lock files of a process: Qt writes the owner's process number on their first line.
locks_of() { grep -lx "$1" /run/lock/LCK..* /var/lock/LCK..* /tmp/LCK..* 2>/dev/null | sort -u || true; }

# The panel's journal, all days of it, in the record directory the tests give it ($work/record).
journal() { cat "$work"/record/journal-*.log 2>/dev/null || true; }
# The trace's clock (steady_clock: CLOCK_MONOTONIC), in seconds.
now() { python3 -c 'import time; print(f"{time.monotonic():.3f}")'; }
later_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
alive() { kill -0 "$panel" 2>/dev/null || fail "the panel ended"; }
# Waits up to $2 s for a journal line matching $1 while the panel lives.
await_journal() {
  local by
  by="$(awk -v t="$(now)" -v s="$2" 'BEGIN { print t + s }')"
  while ! journal | grep -q -- "$1"; do
    alive
    later_than "$(now)" "$by" && fail "no journal line '$1' within $2 s"
    sleep 0.05
  done
}
# Sends control $1 to the simulated crates on fd 3, then waits up to 5 s for the trace to answer it ok;
# the trace's time of that "ok" in `acked`.
control() {
  printf '%s\n' "$1" >&3
  for _ in $(seq 1 100); do
    acked="$(grep -F "control \"$1\": ok" "$work/panel.log" | tail -1 | awk '{ print $2 }')"
    [ -n "$acked" ] && return 0
    sleep 0.05
  done
  fail "control '$1' not answered ok"
}

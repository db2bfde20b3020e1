#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two simulated crates on the panel's one line (--sim-address 0,5) under a private X server: crate 0
# polled, "crate 5 bypass on" for crate 5 alone, a crate not on the line refused, the address box turned
# to 5, then "interlock off" for both (they start with the loop closed), then the box back to 0. The readings log's crate and lamp columns
# must show each crate as its own controls left it, and no no-answer dialog may come. Usage: sim_crates.sh ZMK7
set -euo pipefail
zmk7="$1"
fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/panel.log" ] && grep -v ' read "\| write "' "$work/panel.log" | tail -20 >&2
  [ -n "$(readings)" ] && tail -5 "$(readings)" >&2
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display

readings() { ls "$work"/record/readings-*.csv 2>/dev/null | head -1; }

# The readings rows of crate $1 as "interlock bypass", one a row.
lamps_of() {
  local file
  file="$(readings)"
  [ -n "$file" ] || return 0
  python3 - "$file" "$1" <<'PY'
import csv, sys
with open(sys.argv[1], newline="") as f:
    for row in csv.DictReader(f):
        if row["crate"] == sys.argv[2] and row["status_text"] != "OFFLINE":
            print(row["interlock"], row["bypass"])
PY
}

# Waits up to 10 s for a readings row of crate $1 with INTERLOCK $2 and BYPASS $3.
await_row() {
  for _ in $(seq 1 100); do
    lamps_of "$1" | grep -qx "$2 $3" && return 0
    kill -0 "$panel" 2>/dev/null || fail "the panel ended"
    sleep 0.1
  done
  fail "no reading of crate $1 with interlock $2 and bypass $3"
}

# Sends control $1 and waits for the panel's trace to answer it with $2 (ok, error: ...).
control() {
  printf '%s\n' "$1" >&3
  for _ in $(seq 1 50); do
    grep -qF "control \"$1\": $2" "$work/panel.log" && return 0
    sleep 0.1
  done
  fail "control '$1' not answered '$2'"
}

type_address() {
  xdotool mousemove --window "$window" 95 354 click 1
  xdotool key ctrl+a
  xdotool type --delay 20 "$1"
  xdotool key Return
}

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$zmk7" --simulate --sim-address 0,5 --trace --record-dir "$work/record" <&3 >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start
await_row 0 1 0

control "crate 5 bypass on" ok
control "crate 7 bypass on" "error: no crate 7 on this line (crates 0,5)"
type_address 5
await_row 5 1 1
control "interlock off" ok
await_row 5 0 1
type_address 0
await_row 0 0 0

lamps_of 0 | grep -q ' 1$' && fail "crate 0 read with crate 5's bypass"
lamps_of 5 | grep -q ' 0$' && fail "crate 5 read without its bypass"
grep -q ' dialog no answer' "$work"/record/journal-*.log && fail "a crate did not answer"
kill -0 "$panel" || fail "the panel ended"
echo "crate 0: $(lamps_of 0 | wc -l) readings, crate 5: $(lamps_of 5 | wc -l), each with its own lamps"

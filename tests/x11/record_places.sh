#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Where the record goes, on the real panel and the simulated crate under a private X server: by default
# in $XDG_STATE_HOME/zmk7, or ~/.local/state/zmk7 without it (made with mode 0700); nowhere with
# --no-record; and --log-every thinning the readings log. Usage: record_places.sh ZMK7 CASE
set -euo pipefail
zmk7="$1" case="$2"
fail() { echo "FAILED: $*" >&2; find "$work" -path "$work/home" -prune -o -print >&2 || true; exit 1; }
source "$(dirname "$0")/display.sh"
start_display

export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_STATE_HOME
options=()
case "$case" in
  xdg) export XDG_STATE_HOME="$work/state"; record="$work/state/zmk7" ;;
  home) record="$HOME/.local/state/zmk7" ;;
  no-record) options=(--no-record); record="" ;;
  log-every) options=(--log-every 2); record="$HOME/.local/state/zmk7" ;;
  *) fail "no case $case" ;;
esac

"$zmk7" --simulate "${options[@]}" </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start
sleep 4.5
kill "$panel"
wait "$panel" 2>/dev/null || true
panel=""

today="$(date +%F)"
if [ -z "$record" ]; then
  written="$(find "$work" -newer "$work/display" -type f ! -name panel.log ! -name xvfb.log ! -name display)"
  [ -z "$written" ] || fail "--no-record wrote: $written"
  echo "no-record: no file written"
  exit 0
fi
[ -s "$record/journal-$today.log" ] || fail "no journal in $record"
[ "$(stat -c %a "$record")" = 700 ] || fail "$record has mode $(stat -c %a "$record")"
grep -q "start zmk7 .* record in $record, " "$record/journal-$today.log" || fail "the journal does not name $record"
grep -q " end signal$" "$record/journal-$today.log" || fail "no end line"
rows="$(($(wc -l <"$record/readings-$today.csv") - 1))"
if [ "$case" = log-every ]; then
  # About four seconds of polls at two a second: at most three rows a channel (the first, then one each
  # two seconds), where every readout would give some eight.
  python3 - "$record/readings-$today.csv" <<'PY' || fail "the readings log is not thinned"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
for channel in "123":
    mine = [r for r in rows if r["channel"] == channel]
    assert 1 <= len(mine) <= 3, (channel, len(mine))
PY
else
  [ "$rows" -ge 12 ] || fail "only $rows rows in the readings log"
fi
echo "$case: record in $record, $rows readings rows"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The record over midnight, on the real panel and the simulated crate under a private X server, with the
# clock set to four seconds before midnight (faketime; the monotonic clock stays true): at start the day
# before's readings are compressed and files older than --keep-days deleted; after midnight the day that
# ended is compressed too, and the journal and the readings go on in the new day's files.
# Usage: record_days.sh ZMK7
set -euo pipefail
zmk7="$1"
record=""
fail() {
  echo "FAILED: $*" >&2
  [ -d "$record" ] && { ls -l "$record" >&2; cat "$record"/journal-* >&2 || true; }
  exit 1
}
source "$(dirname "$0")/display.sh"
start_display
# The library itself, not the faketime command, which would run the panel as a child of its own.
libfaketime="$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketimeMT\.so\.1$' | head -1 || true)"
[ -n "$libfaketime" ] || fail "libfaketime is not installed (scripts/setup.sh installs faketime)"

day() { date -d "$today $1" +%F; }
today="$(date +%F)"
yesterday="$(day '-1 day')" tomorrow="$(day '+1 day')" old="$(day '-4 days')" kept="$(day '-3 days')"
record="$work/record"
mkdir -p "$record"
# The day before's log as the panel's earlier version left it (no lamps, the status byte without "0x"): it
# is compressed as it is, and reads back so.
earlier_header='time,address,channel,vout_V,vsense_V,iout_A,pout_W,status,status_text'
printf '%s\n%sT12:00:00.000+00:00,0,1,199.8,199.2,1.5,299.7,43,On / Aut. - Fuse\n' "$earlier_header" "$yesterday" \
  >"$record/readings-$yesterday.csv"
for f in "journal-$old.log" "readings-$old.csv.gz" "journal-$kept.log" "notes-$old.txt"; do
  echo x >"$record/$f"
done

# A sanitizer build wants its runtime first among the libraries; it works with the clock's before it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
LD_PRELOAD="$libfaketime" FAKETIME="@$today 23:59:56" FAKETIME_DONT_FAKE_MONOTONIC=1 \
  "$zmk7" --simulate --record-dir "$record" --keep-days 3 </dev/null >"$work/panel.log" 2>&1 &
panel=$!
find_window
xdotool mousemove --window "$window" 664 52 click 1  # Start: readings on both sides of midnight

# Waits up to 20 s for a file.
await() {
  for _ in $(seq 1 200); do [ -e "$1" ] && return 0; sleep 0.1; done
  fail "no $1"
}
await "$record/readings-$yesterday.csv.gz"
[ ! -e "$record/readings-$yesterday.csv" ] || fail "the day before's plain log is still there"
[ ! -e "$record/journal-$old.log" ] && [ ! -e "$record/readings-$old.csv.gz" ] || fail "files older than 3 days kept"
[ -e "$record/journal-$kept.log" ] && [ -e "$record/notes-$old.txt" ] || fail "a file deleted that was to stay"
grep -q "record deleted journal-$old.log: older than 3 days" "$record/journal-$today.log" || fail "no line for the deletion"

await "$record/readings-$today.csv.gz"
await "$record/journal-$tomorrow.log"
[ -s "$record/readings-$tomorrow.csv" ] || fail "no readings after midnight"
grep -q "record compressed readings-$today.csv: " "$record/journal-$tomorrow.log" || fail "no line for the compression"
python3 - "$record" "$yesterday" "$today" "$tomorrow" <<'PY' || fail "the logs do not read back"
import csv, gzip, sys
record, yesterday, today, tomorrow = sys.argv[1:]
def rows(path, opener=open):
    with opener(path, "rt", newline="") as f:
        return list(csv.DictReader(f))
old = rows(f"{record}/readings-{yesterday}.csv.gz", gzip.open)
assert [(r["vout_V"], r["status"], r["status_text"]) for r in old] == [("199.8", "43", "On / Aut. - Fuse")], old
ended = rows(f"{record}/readings-{today}.csv.gz", gzip.open)
assert ended and all(r["time"].startswith(today + "T23:59:5") for r in ended), ended[:3]
new = rows(f"{record}/readings-{tomorrow}.csv")
assert new and all(r["time"].startswith(tomorrow + "T00:00:") for r in new), new[:3]
columns = ["time", "crate", "channel", "vout_V", "vsense_V", "iout_A", "pout_W", "status", "status_text",
           "ready", "shutdown", "remote", "interlock", "bypass", "crate_name", "channel_name"]
assert all(list(r.keys()) == columns for r in ended + new), list(new[0].keys())
print(f"readings: {len(ended)} rows before midnight, compressed; {len(new)} after, in the new day's file")
PY

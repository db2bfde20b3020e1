#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real panel on the simulated crate under a private X server, with a record directory: Start, ON in
# Channel 1 and Aut, a fuse trip on channel 1 (status 43), channels 2 and 3 gone, then kill -9. The journal
# must hold each of those events, stamped, every line whole. Usage: record_kill9.sh ZMK7
set -euo pipefail
zmk7="$1"
journal=""
fail() { echo "FAILED: $*" >&2; [ -f "$journal" ] && cat "$journal" >&2; exit 1; }
source "$(dirname "$0")/display.sh"
start_display

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$zmk7" --simulate --record-dir "$work/record" <&3 >"$work/panel.log" 2>&1 &
panel=$!
journal="$work/record/journal-$(date +%F).log"
find_window

# Pixels from the layout's twips (15 to the pixel): Start, then ON and Aut of Channel 1.
xdotool mousemove --window "$window" 664 52 click 1
sleep 1
xdotool mousemove --window "$window" 176 96 click 1
sleep 1
xdotool mousemove --window "$window" 296 96 click 1
sleep 1
printf 'channel 1 fuse\n' >&3
sleep 1
printf 'channel 2 absent\nchannel 3 absent\n' >&3
sleep 1.5
kill -9 "$panel"
wait "$panel" 2>/dev/null || true
# Nothing can remove a lock when its owner is killed so: the test removes the one it caused.
locks_of "$panel" | xargs -r rm -f
panel=""

[ -s "$journal" ] || fail "no journal in $work/record"
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} '
for expected in 'start zmk7 .* record in '"$work/record"', as ' 'port .* open' \
    'command crate 0 ChannelOn channel 1 "@000ON  D" from button' 'status crate 0 channel 1: On / Man. - \(01\)' \
    'command crate 0 ChannelAut channel 1 "@000AUT [0-9A-F]" from button' \
    'status crate 0 channel 1: On / Aut. - \(03\)' 'trip crate 0 channel 1: On / Aut. - Fuse \(43\)' \
    'offline crate 0 channel 2' 'offline crate 0 channel 3'; do
  grep -Eq "${stamp}${expected}" "$journal" || fail "no line '$expected'"
done
# Every line whole: stamped, and the file ends with a line end.
[ "$(grep -Evc "$stamp" "$journal")" = 0 ] || fail "a line without its stamp"
[ "$(tail -c 1 "$journal" | od -An -c | tr -d ' ')" = '\n' ] || fail "the last line is cut"
echo "journal after kill -9: $(wc -l <"$journal") lines, each whole"

# The readings log reads back with Python's csv module to the values the simulated crate sent.
readings="$work/record/readings-$(date +%F).csv"
[ -s "$readings" ] || fail "no readings log"
python3 - "$readings" <<'PY' || { cat "$readings" >&2; fail "the readings log does not read back"; }
import csv, sys
with open(sys.argv[1], newline="") as f:
    rows = list(csv.DictReader(f))
assert rows, "no rows"
lamps = ["ready", "shutdown", "remote", "interlock", "bypass"]
assert list(rows[0].keys()) == ["time", "crate", "channel", "vout_V", "vsense_V", "iout_A", "pout_W",
                                "status", "status_text"] + lamps + ["crate_name", "channel_name"], rows[0].keys()
# The crate the address box named, which has no name; the lamps as its last status lit them: channel 1
# was always ready.
assert all(r["crate"] == "0" and r["ready"] == "1" for r in rows), rows[0]
assert all(r["crate_name"] == r["channel_name"] == "" for r in rows), rows[0]
assert all(r[lamp] in ("0", "1") for r in rows for lamp in lamps), rows[0]
on = [r for r in rows if r["channel"] == "1" and r["status_text"].startswith("On")]
assert on, "channel 1 never shown on"
for r in rows:
    if r["status_text"] == "OFFLINE":
        assert r["vout_V"] == r["iout_A"] == r["status"] == "", r
        continue
    # The status byte as text a CSV reader keeps: "0x" and two hexadecimal digits.
    assert len(r["status"]) == 4 and r["status"].startswith("0x") and int(r["status"], 16) >= 0, r
    for field in ("vout_V", "vsense_V", "iout_A", "pout_W"):
        float(r[field])
    # The crate sends tenths of a volt and hundredths of an ampere: the text is the value as sent.
    assert round(float(r["vout_V"]) * 10) / 10 == float(r["vout_V"]), r
    assert round(float(r["iout_A"]) * 100) / 100 == float(r["iout_A"]), r
    assert abs(float(r["pout_W"]) - float(r["vout_V"]) * float(r["iout_A"])) < 1e-9, r
assert any(r["channel"] == "2" and r["status_text"] == "OFFLINE" for r in rows), "channel 2 never offline"
assert any(r["channel"] == "1" and r["status"] == "0x43" and r["status_text"] == "On / Aut. - Fuse" for r in rows), \
    "channel 1 never read with its fuse blown"
print(f"readings log: {len(rows)} rows read back")
PY

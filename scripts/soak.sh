#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The panel against its simulated crate for a while (default 10 minutes) on a private X display, with
# the crate's faults switched on and off at random, buttons pressed now and then and the no-answer
# dialog answered Retry or Ignore. Samples the panel's resident memory every 10 seconds and fails if
# it grows, if the panel ends or stops polling, or if any other message box comes up.
# Usage: scripts/soak.sh [MINUTES]. Installs Xvfb and xdotool, which it drives the window with.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
build="${ZMK7_BUILD_DIR:-$root/build}"

if [ "${ZMK7_SOAK_DISPLAY:-}" != inside ]; then
  bash "$root/scripts/setup.sh" xvfb xdotool
  bash "$root/scripts/build.sh" >/dev/null
  ZMK7_SOAK_DISPLAY=inside exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$minutes"
fi

work="$(mktemp -d)"
controls="$work/controls"
trace="$work/trace.log"
memory="$work/memory.csv"
mkfifo "$controls"
exec 3<>"$controls"

"$build/src/app/zmk7" --simulate --trace --record-dir "$work/record" --trend <&3 2>"$trace" &
panel=$!
cleanup() {
  kill "$panel" 2>/dev/null || true
  echo "trace and memory samples kept in $work"
}
trap cleanup EXIT

fail() {
  echo "soak FAILED: $*" >&2
  exit 1
}

# Window positions in pixels, from the layout's twips (15 to the pixel): the buttons of the frame on the right.
start_x=664 start_y=52
declare -A button_y=([ALL_OFF]=100 [RESTORE]=132 [REMOTE]=164 [LOCAL]=196)

window=""
for _ in $(seq 1 40); do
  window="$(xdotool search --all --onlyvisible --pid "$panel" --name '^HIGH POWER SUPPLY - ' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || fail "the window did not come up"
# The trend window, open all along, is moved off the main window's buttons.
trend="$(xdotool search --all --onlyvisible --pid "$panel" --name '^Trend - ZMK7$' 2>/dev/null | head -1 || true)"
[ -n "$trend" ] || fail "the trend window did not come up"
xdotool windowmove "$trend" 0 420
xdotool mousemove --window "$window" "$start_x" "$start_y" click 1
sleep 2
grep -q 'write "@00STATE' "$trace" || fail "no polling after Start was pressed"

faults=(
  "fault silent" "fault bad-checksum" "fault garbage" "fault garbage-only" "fault short=0" "fault short=3"
  "fault endless"
)
others=(
  "pieces 3:500,10:1500" "pieces 5:2500" "pieces none" "terminator lf" "terminator crlf" "terminator cr"
  "turnaround 300" "turnaround 0" "drop 1500" "bypass on" "bypass off" "interlock on" "interlock off"
  "channel 2 fuse" "channel 2 healthy" "channel 3 absent" "channel 3 present" "channel 1 pfc-fail" "channel 1 healthy"
)

switched=0 pressed=0 retries=0 ignores=0
answer_dialogs() {
  local box name
  for box in $(xdotool search --onlyvisible --name ' Chyba ' 2>/dev/null || true); do
    name="$(xdotool getwindowname "$box" 2>/dev/null || true)"
    if [ "$name" != " Chyba komunikace " ]; then
      fail "an unexpected message box came up: '$name'"
    fi
    # The box's focus starts on Abort; the next button is Retry, the one after it Ignore.
    if (( RANDOM % 2 )); then
      xdotool key --window "$box" Tab space
      retries=$((retries + 1))
    else
      xdotool key --window "$box" Tab Tab space
      ignores=$((ignores + 1))
    fi
  done
}

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$panel/status"; }

echo "seconds,rss_kb" >"$memory"
started=$(date +%s)
ends=$((started + minutes * 60))
next_sample=$started
while [ "$(date +%s)" -lt "$ends" ]; do
  kill -0 "$panel" 2>/dev/null || fail "the panel ended"
  answer_dialogs
  now=$(date +%s)
  if [ "$now" -ge "$next_sample" ]; then
    echo "$((now - started)),$(rss)" >>"$memory"
    next_sample=$((next_sample + 10))
  fi
  case $((RANDOM % 12)) in
    0) echo "${faults[RANDOM % ${#faults[@]}]}" >&3; switched=$((switched + 1)) ;;
    1) echo "${others[RANDOM % ${#others[@]}]}" >&3; switched=$((switched + 1)) ;;
    2|3) printf 'fault none\npieces none\n' >&3; switched=$((switched + 1)) ;;
    4) names=("${!button_y[@]}"); name="${names[RANDOM % ${#names[@]}]}"
       xdotool mousemove --window "$window" "$start_x" "${button_y[$name]}" click 1; pressed=$((pressed + 1)) ;;
  esac
  sleep 0.5
done

# Faults off: polling must go on, without a dialog, within a few exchanges.
printf 'fault none\npieces none\nterminator cr\nturnaround 0\n' >&3
for _ in $(seq 1 30); do answer_dialogs; sleep 0.5; done
polls_before=$(grep -c 'write "@00STATE' "$trace")
dialogs_before=$((retries + ignores))
sleep 5
answer_dialogs
polls_after=$(grep -c 'write "@00STATE' "$trace")
[ "$polls_after" -gt "$polls_before" ] || fail "polling did not resume once the faults were off"
[ $((retries + ignores)) -eq "$dialogs_before" ] || fail "the no-answer dialog came up with the faults off"
kill -0 "$panel" 2>/dev/null || fail "the panel ended"
echo "$(( $(date +%s) - started )),$(rss)" >>"$memory"

echo quit >&3
for _ in $(seq 1 20); do kill -0 "$panel" 2>/dev/null || break; sleep 0.25; done
kill -0 "$panel" 2>/dev/null && fail "the panel did not end on quit"

frames=$(grep -c 'write "' "$trace" || true)
# Resident memory after the first minute against the end: the panel keeps nothing between ticks.
read -r settled last most < <(awk -F, 'NR > 1 { if (first == "") first = $2; if ($1 >= 60 && settled == "") settled = $2
                                                 last = $2; if ($2 > most) most = $2 }
                                        END { print (settled == "" ? first : settled), last, most }' "$memory")
echo "minutes $minutes: $frames frames, $switched controls, $pressed buttons, $retries Retry, $ignores Ignore"
echo "resident memory: ${settled} kB after the first minute, ${last} kB at the end, ${most} kB at most"
[ $((last - settled)) -le 4096 ] || fail "resident memory grew by $((last - settled)) kB"
echo "soak passed"

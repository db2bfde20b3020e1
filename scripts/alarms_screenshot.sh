#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshot of the alarm window on a private X display: two simulated crates, crate 5
# watched beside crate 0 and named, Start down, then crate 0's BYPASS lit, its channel 1 tripped by the
# fuse (the alarm window comes up by itself) and crate 5 silent. Installs Xvfb, xdotool, ImageMagick and
# builds first. Usage: scripts/alarms_screenshot.sh [OUTPUT.png] (docs/alarms.png by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_BUILD_DIR:-$root/build}"
output="$(realpath -m "${1:-$root/docs/alarms.png}")"

if [ "${ZMK7_SCREENSHOT_DISPLAY:-}" != inside ]; then
  bash "$root/scripts/setup.sh" xvfb xdotool imagemagick
  bash "$root/scripts/build.sh" >/dev/null
  ZMK7_SCREENSHOT_DISPLAY=inside exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$output"
fi

work="$(mktemp -d)"
panel=""
trap '[ -n "$panel" ] && kill "$panel" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "alarms_screenshot: $*" >&2
  tail -5 "$work"/record/journal-*.log >&2 2>/dev/null || true
  exit 1
}

# Names from a settings file of its own, as an operator gives them in the overview.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/zmk7"
cat >"$XDG_CONFIG_HOME/zmk7/zmk7.conf" <<'EOF'
[crate-0]
name=cathode

[crate-0-channel-1]
name=drift tube 1

[crate-5]
name=target
EOF

mkfifo "$work/controls"
exec 3<>"$work/controls"
"$build/src/app/zmk7" --simulate --sim-address 0,5 --watch 5 --record-dir "$work/record" <&3 >/dev/null 2>&1 &
panel=$!

find() {
  local found=""
  for _ in $(seq 1 100); do
    found="$(xdotool search --all --onlyvisible --pid "$panel" --name "$1" 2>/dev/null | head -1 || true)"
    [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] || fail "no window '$1' came up"
  echo "$found"
}
window="$(find '^HIGH POWER SUPPLY - .*ZMK7$')"
journal() { cat "$work"/record/journal-*.log 2>/dev/null || true; }
await_journal() {
  for _ in $(seq 1 $(($2 * 10))); do
    journal | grep -q -- "$1" && return 0
    sleep 0.1
  done
  fail "no journal line '$1' within $2 s"
}

xdotool mousemove --window "$window" 664 52 click 1  # Start
await_journal 'polling on' 5
sleep 2
printf 'crate 0 bypass on\n' >&3
await_journal 'BYPASS on' 10
sleep 1
printf 'crate 0 channel 1 fuse\n' >&3
await_journal 'trip crate 0 (cathode) channel 1' 10
alarms="$(find '^Alarms')"
printf 'crate 5 fault silent\n' >&3
await_journal 'silent crate 5 (target): no answer' 20
sleep 1.5

xdotool mousemove 1270 1010
xdotool windowraise "$alarms"
sleep 0.5
import -window "$alarms" "$output"
echo "$output taken"

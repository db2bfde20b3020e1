#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshots of the real window on a private X display: docs/window.png as it starts,
# docs/window-live.png polling the simulated crate with channel 1 on, docs/trend.png a minute later. Installs Xvfb, xdotool, ImageMagick.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_BUILD_DIR:-$root/build}"

if [ "${ZMK7_SCREENSHOT_DISPLAY:-}" != inside ]; then
  bash "$root/scripts/setup.sh" xvfb xdotool imagemagick
  bash "$root/scripts/build.sh" >/dev/null
  ZMK7_SCREENSHOT_DISPLAY=inside exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0"
fi

work="$(mktemp -d)"
mkfifo "$work/controls"
exec 3<>"$work/controls"
"$build/src/app/zmk7" --simulate --no-record <&3 >/dev/null 2>&1 &
panel=$!
trap 'kill "$panel" 2>/dev/null || true; rm -rf "$work"' EXIT

window=""
for _ in $(seq 1 100); do
  window="$(xdotool search --all --onlyvisible --pid "$panel" --name '^HIGH POWER SUPPLY - ' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not come up" >&2; exit 1; }
sleep 1
import -window "$window" "$root/docs/window.png"

# Pixels from the layout's twips (15 to the pixel): Start, then Vset and ON of Channel 1.
xdotool mousemove --window "$window" 664 52 click 1
sleep 1
xdotool mousemove --window "$window" 392 96 click 1
sleep 0.6
xdotool mousemove --window "$window" 176 96 click 1
# The output ramps at 50 V a second to the 200 V set.
sleep 6
import -window "$window" "$root/docs/window-live.png"

# The trend window a minute on: Aut and a fuse trip in channel 1, channel 3 gone for a while, the crate
# silent at the end, so that the banner shows.
xdotool mousemove --window "$window" 296 96 click 1
sleep 20
printf 'channel 1 fuse\n' >&3
sleep 5
printf 'channel 3 absent\n' >&3
sleep 10
printf 'channel 3 present\nchannel 1 healthy\n' >&3
sleep 2
xdotool mousemove --window "$window" 176 96 click 1
sleep 20
printf 'fault silent\n' >&3
sleep 3
xdotool mousemove --window "$window" 60 250 click 3
sleep 0.5
xdotool key t
sleep 1.5
trend="$(xdotool search --all --onlyvisible --pid "$panel" --name '^Trend - ZMK7$' | head -1)"
import -window "$trend" "$root/docs/trend.png"
echo "docs/window.png, docs/window-live.png and docs/trend.png taken"

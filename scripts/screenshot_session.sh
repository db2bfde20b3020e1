# SPDX-License-Identifier: GPL-3.0-or-later
# What the screenshot scripts share, sourced by each after it sets `shot` (its name, docs/$shot.png by
# default): the packages and the build, a private X display (the script runs again inside xvfb-run), a
# work directory removed at the end, the crates' names in a settings file of its own, and the helpers
# that find a window of the panel and wait for a journal line.
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_BUILD_DIR:-$root/build}"
output="$(realpath -m "${1:-$root/docs/$shot.png}")"

if [ "${ZMK7_SCREENSHOT_DISPLAY:-}" != inside ]; then
  bash "$root/scripts/setup.sh" xvfb xdotool imagemagick
  bash "$root/scripts/build.sh" >/dev/null
  ZMK7_SCREENSHOT_DISPLAY=inside exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$output"
fi

work="$(mktemp -d)"
panel=""
trap '[ -n "$panel" ] && kill "$panel" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "${shot}_screenshot: $*" >&2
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

[crate-0-channel-2]
name=drift tube 2

[crate-1]
name=anode ring

[crate-1-channel-2]
name=segment B

[crate-5]
name=target
EOF

# A window of the panel whose title matches $1, once it is up within 10 s.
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
journal() { cat "$work"/record/journal-*.log 2>/dev/null || true; }
await_journal() {
  for _ in $(seq 1 $(($2 * 10))); do
    journal | grep -q -- "$1" && return 0
    sleep 0.1
  done
  fail "no journal line '$1' within $2 s"
}

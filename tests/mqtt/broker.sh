# SPDX-License-Identifier: GPL-3.0-or-later
# What the MQTT tests share, sourced after ../x11/display.sh: a real mosquitto of the test's own on a
# free port of 127.0.0.1, with its own configuration in the test's directory, stopped at the end; and
# looks at what it holds.

broker_pid="" broker_port=""
trap 'stop_broker; cleanup' EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_broker [PORT [EXTRA CONFIG LINE...]]: a broker that keeps nothing on disk, up when this returns.
start_broker() {
  broker_port="${1:-${broker_port:-$(free_port)}}"
  shift || true
  # As root it would become the user mosquitto, who may not read the test's directory.
  { printf 'listener %s 127.0.0.1\npersistence false\nuser %s\n' "$broker_port" "$(id -un)"
    if [ "$#" -gt 0 ]; then printf '%s\n' "$@"; else printf 'allow_anonymous true\n'; fi
  } >"$work/mosquitto.conf"
  mosquitto -c "$work/mosquitto.conf" >>"$work/mosquitto.log" 2>&1 &
  broker_pid=$!
  for _ in $(seq 1 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $broker_port), 0.2)" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "mosquitto did not start: $(cat "$work/mosquitto.log")"
}

stop_broker() {
  [ -n "$broker_pid" ] || return 0
  kill "$broker_pid" 2>/dev/null || true
  wait "$broker_pid" 2>/dev/null || true
  broker_pid=""
}

# The retained messages under TOPIC ("topic payload" lines), as a new subscriber gets them.
retained() {
  timeout 5 mosquitto_sub -h 127.0.0.1 -p "$broker_port" -v -t "$1" --retained-only -W 1 2>/dev/null || true
}

# Waits up to SECONDS until the retained messages under TOPIC hold a line matching REGEX.
wait_retained() {
  local topic="$1" regex="$2" seconds="$3"
  local until=$((SECONDS + seconds))
  while [ "$SECONDS" -le "$until" ]; do
    retained "$topic" | grep -Eq "$regex" && return 0
    sleep 0.2
  done
  return 1
}

publish() { mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t "$1" -m "$2"; }

# The panel's main window, Start pressed (its place in pixels from the layout's twips).
press_start() { xdotool mousemove --window "$window" 664 52 click 1; }

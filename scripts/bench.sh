#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the panel and runs its benchmarks: the poll benchmark (the real window, logic and serial adapter
# polling zmk7-sim over a pseudo-terminal at 4800-baud pacing), then the poll tick's pure functions, the trend, the
# main crate's tick with channels ramping, then what the MQTT bridge costs the polling panel (bench/mqtt_bench.sh).
# Options are passed to zmk7-bench-poll (--cycles N, --exchanges N, --idle-seconds N, --turnaround-ms N ...).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zmk7-bench-poll zmk7-bench-tick zmk7-bench-trend zmk7-bench-ramp zmk7

"$build/bench/zmk7-bench-poll" "$@"
echo
"$build/bench/zmk7-bench-tick" --benchmark_min_time=0.2
echo
"$build/bench/zmk7-bench-trend"
echo
"$build/bench/zmk7-bench-ramp"
echo
bash "$root/bench/mqtt_bench.sh" "$build/src/app/zmk7"

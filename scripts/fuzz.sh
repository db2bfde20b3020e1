#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang and runs each for a bounded time (default 20 s) on a copy of its
# seed corpus. Fails if any target finds an input that breaks it; such inputs are kept in the build's
# fuzz-findings directory. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
build="${ZMK7_FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets=(fuzz_reply fuzz_crate_status fuzz_channel_readout fuzz_operator_text fuzz_sim_line fuzz_sim_control fuzz_procedure_file)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZMK7_FUZZ=ON \
  -DZMK7_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings="$build/fuzz-findings"
mkdir -p "$findings"

failed=()
printf '%-22s %8s %14s  %s\n' target seconds executions result
for target in "${targets[@]}"; do
  # The committed seeds stay as they are: the fuzzer grows a copy.
  cp -r "$root/fuzz/corpus/$target" "$work/$target"
  log="$work/$target.log"
  started=$(date +%s)
  if "$build/fuzz/$target" "$work/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" >"$log" 2>&1; then
    result=passed
  else
    result="FOUND A FAULT (see $findings and $build/fuzz-$target.log)"
    cp "$log" "$build/fuzz-$target.log"
    failed+=("$target")
  fi
  ran=$(( $(date +%s) - started ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  printf '%-22s %8s %14s  %s\n' "$target" "$ran" "${executions:-?}" "$result"
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi

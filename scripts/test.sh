#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test: the normal build, then the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for 20 seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_BUILD_DIR:-$root/build}"
sanitize_build="${ZMK7_SANITIZE_BUILD_DIR:-$root/build-asan}"
jobs="$(nproc)"

# A test that fails is run once more before the run fails: the tests on a live line keep real-time
# bounds, on a machine they share with everything ctest runs beside them. A test that fails twice fails
# the run.
echo "== normal build and tests"
bash "$root/scripts/build.sh"
# The plain suite runs under a Czech locale, the sanitizer one under the environment's: no decimal comma anywhere.
LC_ALL=cs_CZ.UTF-8 ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2

echo "== sanitizer build and tests"
cmake -S "$root" -B "$sanitize_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZMK7_SANITIZE=ON \
  -DZMK7_BUILD_BENCH=OFF >/dev/null
cmake --build "$sanitize_build" -j "$jobs"
# Leak reports from third-party libraries only are suppressed (see the file); the first fault ends a test.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$sanitize_build" --output-on-failure -j "$jobs" --repeat until-pass:2

echo "== fuzzing"
bash "$root/scripts/fuzz.sh" 20

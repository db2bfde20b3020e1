#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing and makes the Release build of the two programs, without tests, benchmarks or
# fuzz targets, in build-run/ (ZMK7_RUN_BUILD_DIR), saying nothing: everything goes to its build.log,
# whose tail is shown if a step fails. Usage: scripts/build_release.sh [TARGET...] (default: all)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_RUN_BUILD_DIR:-$root/build-run}"
mkdir -p "$build"
log="$build/build.log"
: >"$log"

quietly() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "zmk7: '$*' failed; the whole log is $log" >&2
    exit 1
  fi
}

quietly bash "$root/scripts/setup.sh"
# Ninja, since it starts a library's compiles before the libraries it links are archived: some seconds
# on two cores. Optimised as Debian builds its packages, -O2 (at -O3 GCC 12 warns falsely of overlapping
# copies in std::string), and hardened so: fortified functions, stack protector, read-only relocations.
quietly cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZMK7_BUILD_TESTS=OFF \
  -DZMK7_BUILD_BENCH=OFF -DZMK7_FUZZ=OFF -DZMK7_SANITIZE=OFF -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now"
targets=()
for target in "$@"; do targets+=(--target "$target"); done
quietly cmake --build "$build" -j "$(nproc)" "${targets[@]}"

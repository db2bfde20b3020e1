#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the panel (Release, in build-run/, the output in its build.log) and
# starts it with the options given: scripts/run.sh [OPTIONS]. The panel's --simulate runs its simulated
# crates in process, so the simulator program is not built here (scripts/build_release.sh builds it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_RUN_BUILD_DIR:-$root/build-run}"
bash "$root/scripts/build_release.sh" zmk7
exec "$build/src/app/zmk7" "$@"

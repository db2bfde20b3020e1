#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the two programs (Release, in build-run/, the output in its build.log)
# and starts the panel with the options given: scripts/run.sh [OPTIONS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_RUN_BUILD_DIR:-$root/build-run}"
bash "$root/scripts/build_release.sh" zmk7 zmk7-sim
exec "$build/src/app/zmk7" "$@"

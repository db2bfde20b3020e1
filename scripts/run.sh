#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts the panel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh"
exec "$build/src/app/zmk7" "$@"

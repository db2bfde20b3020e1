#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `cmake --install` honours DESTDIR and the prefix: the configured one, and one given at install time.
# Usage: install.sh BUILD_DIR APP_ID
set -euo pipefail
build="$1"
app_id="$2"
# shellcheck source=tests/package/files.sh
source "$(dirname "$0")/files.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

configured="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
DESTDIR="$work/configured" cmake --install "$build" >"$work/log" || { cat "$work/log"; exit 1; }
check_installed "$work/configured$configured"

DESTDIR="$work/given" cmake --install "$build" --prefix /opt/zmk7-test >"$work/log" || { cat "$work/log"; exit 1; }
check_installed "$work/given/opt/zmk7-test"
# Nothing lands outside the prefix.
outside="$(cd "$work/given" && find . -mindepth 1 -not -path './opt' -not -path './opt/zmk7-test*')"
[ -z "$outside" ] || { echo "installed outside the prefix:" >&2; echo "$outside" >&2; exit 1; }

"$work/given/opt/zmk7-test/bin/zmk7" --version
"$work/given/opt/zmk7-test/bin/zmk7-sim" --version

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package build-package/zmk7_VERSION_ARCH.deb with CPack from the run command's Release
# build (build-run/), which it completes: the programs, manual pages, icons, menu entry, metainfo, bash
# completion. Install it with: sudo apt install ./build-package/zmk7_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZMK7_RUN_BUILD_DIR:-$root/build-run}"
out="${ZMK7_PACKAGE_DIR:-$root/build-package}"
bash "$root/scripts/build_release.sh"
rm -f "$out"/zmk7_*.deb
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$build/package.log" 2>&1; then
  tail -n 40 "$build/package.log" >&2
  echo "zmk7: cpack failed; the whole log is $build/package.log" >&2
  exit 1
fi
ls "$out"/zmk7_*.deb

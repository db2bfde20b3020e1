#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package from BUILD_DIR as scripts/package.sh does and checks it: what it holds and
# depends on, lintian without errors, desktop-file-validate, appstreamcli validate --no-net, and the
# programs' --version and --help run from the unpacked package.
# Usage: deb.sh BUILD_DIR APP_ID VERSION [DEB]  (with DEB, checks that package instead of making one)
set -euo pipefail
build="$1"
app_id="$2"
version="$3"
deb="${4:-}"
# shellcheck source=tests/package/files.sh
source "$(dirname "$0")/files.sh"

for tool in cpack dpkg-deb lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ -z "$deb" ]; then
  cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
  deb="$(echo "$work"/package/zmk7_*.deb)"
fi
[ -f "$deb" ] || { echo "no package: $deb" >&2; exit 1; }
echo "== $(basename "$deb")"
dpkg-deb --field "$deb"

failed=0
fail() { echo "$*" >&2; failed=1; }

# The control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zmk7 ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project is $version"
depends="$(field Depends)"
for needed in libqt6serialport6 libqt6widgets6 libc6 fonts-liberation qt6-qpa-plugins; do
  grep -qE "(^|, )$needed( |,|\$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

# What it holds.
root="$work/root"
dpkg-deb --extract "$deb" "$root"
check_installed "$root/usr" || failed=1
if ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './md5sums'; then fail "no md5sums"; fi
wrong_modes="$(cd "$root" && find . \( -type d -not -perm 0755 \) -o \( -type f -not -perm 0644 -not -perm 0755 \))"
[ -z "$wrong_modes" ] || fail "modes Debian does not want: $wrong_modes"
for program in zmk7 zmk7-sim; do
  file "$root/usr/bin/$program" | grep -q ', stripped' || fail "usr/bin/$program is not stripped"
done

# The menu entry and the metainfo, as their own tools see them.
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate refuses the entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli refuses the metainfo"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metainfo has no release $version"

# The programs, from the package, without a display.
for program in zmk7 zmk7-sim; do
  said="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version)" || fail "$program --version failed"
  [ "$said" = "$program $version" ] || fail "$program --version says '$said'"
  # Read whole: grep -q leaving at the first match would cut off a help longer than one write.
  help="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --help)" || fail "$program --help failed"
  grep -q -- '--version' <<<"$help" || fail "$program --help names no --version"
done

# lintian: no errors; its warnings and notes are shown.
lintian_said="$(lintian --fail-on error --display-info "$deb" 2>&1)" || fail "lintian reports errors"
[ -z "$lintian_said" ] || printf 'lintian:\n%s\n' "$lintian_said"

[ "$failed" -eq 0 ] && echo "package checked: contents, Depends, lintian, desktop entry, metainfo, programs"
exit "$failed"

# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash disable=SC2034
# What an install holds, under its prefix: sourced by install.sh and deb.sh. Needs app_id set.
installed_files=(
  bin/zmk7
  bin/zmk7-sim
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  share/man/man1/zmk7.1.gz
  share/man/man1/zmk7-sim.1.gz
  share/bash-completion/completions/zmk7
  share/bash-completion/completions/zmk7-sim
  share/doc/zmk7/copyright
  share/doc/zmk7/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  installed_files+=("share/icons/hicolor/${size}x$size/apps/$app_id.png")
done

# Fails, naming each, if a file of the list is missing under PREFIX or a program is not executable.
check_installed() {
  local prefix="$1" file missing=0
  for file in "${installed_files[@]}"; do
    if [ ! -e "$prefix/$file" ]; then
      echo "not installed: $prefix/$file" >&2
      missing=1
    fi
  done
  for file in bin/zmk7 bin/zmk7-sim; do
    [ ! -e "$prefix/$file" ] || [ -x "$prefix/$file" ] || { echo "not executable: $prefix/$file" >&2; missing=1; }
  done
  return "$missing"
}

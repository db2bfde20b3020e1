#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs everything the panel, its simulator and its tests need, from Debian's packages.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  nlohmann-json3-dev libyaml-cpp-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-serialport-dev libqt6serialport6 qt6-charts-dev libqt6opengl6-dev
  libgl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-dejavu-extra
  clang-format python3 libxcb1-dev xvfb xdotool xclip faketime
  fonts-liberation help2man librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream bash-completion
  libmicrohttpd-dev prometheus curl
  libmosquitto-dev mosquitto mosquitto-clients openssl
  dbus-daemon dbus-bin
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  locales
)

# Further packages a caller needs beyond the build's (the soak's X server, say) come as arguments.
packages+=("$@")

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

# One dpkg-query for them all: a query per package is most of the time of a run with nothing missing.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }')"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests run once under a Czech locale, whose decimal comma no file or number of the panel may take.
if ! locale -a 2>/dev/null | grep -qi '^cs_CZ\.utf-\?8$'; then
  if grep -q '^# *cs_CZ\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    "${sudo[@]}" sed -i 's/^# *\(cs_CZ\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^cs_CZ\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'cs_CZ.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo[@]}" locale-gen >/dev/null
fi

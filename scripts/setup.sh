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

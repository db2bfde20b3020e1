#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes PROGRAM's manual page OUTPUT (and OUTPUT.gz) from its --help and --version with help2man, with
# the sections of INCLUDE, dated by the release (SOURCE_DATE_EPOCH).
# Usage: man_page.sh PROGRAM "NAME LINE" INCLUDE OUTPUT
set -euo pipefail
program="$1"
name="$2"
include="$3"
output="$4"

help2man --no-info --section=1 --name="$name" --include="$include" --output="$output.new" "$program"
# A list of choices (none|silent|...) may break after each bar, or man could not fill its lines.
sed -e 's/|/|\\:/g' "$output.new" >"$output"
rm -f "$output.new"
gzip -9nkf "$output"

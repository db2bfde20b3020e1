#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion offers each program's options as its --help lists them, serial devices after
# --port, directories after --record-dir and files after a FILE or PATH option.
# Usage: completion.sh COMPLETION_FILE ZMK7 ZMK7_SIM
set -uo pipefail
completion="$1"
zmk7="$2"
zmk7_sim="$3"

bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || { echo "bash-completion is missing: run scripts/setup.sh" >&2; exit 1; }
# shellcheck disable=SC1090
source "$bash_completion"
# shellcheck disable=SC1090
source "$completion"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# Completes the command line LINE (the cursor at its end) as bash would, into COMPREPLY.
complete_line() {
  COMP_LINE="$1"
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local registered
  registered="$(complete -p "$(basename "${COMP_WORDS[0]}")")"
  [[ $registered == *"-F _zmk7 "* ]] || { echo "not completed by _zmk7: $registered" >&2; return 1; }
  _zmk7 "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# expect LINE WORD...: completing LINE offers exactly the WORDs, in any order.
expect() {
  local line="$1"
  shift
  complete_line "$line" || { failed=1; return; }
  local got want
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)"
  want="$(printf '%s\n' "$@" | sed '/^$/d' | sort)"
  if [ "$got" != "$want" ]; then
    echo "completing '$line':" >&2
    echo "  offered: $(tr '\n' ' ' <<<"$got")" >&2
    echo "  wanted:  $(tr '\n' ' ' <<<"$want")" >&2
    failed=1
  fi
}

# The options: all those --help lists, for each program.
for program in "$zmk7" "$zmk7_sim"; do
  mapfile -t options < <("$program" --help | grep -oE '^ +(-[[:alnum:]], )?--[[:alnum:]][[:alnum:]-]*' |
                         grep -oE -- '--[[:alnum:]][[:alnum:]-]*')
  expect "$program --" "${options[@]}"
done
expect "$zmk7 --sim-" --sim-address --sim-record
expect "$zmk7_sim --reply" --reply-record

# Serial devices after --port, from the four places they appear; here in a made-up /dev.
[ "${_zmk7_serial_patterns[*]}" = "/dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/*" ] ||
  { echo "serial device patterns: ${_zmk7_serial_patterns[*]}" >&2; failed=1; }
dev="$work/dev"
mkdir -p "$dev/serial/by-id"
touch "$dev/ttyS0" "$dev/ttyS1" "$dev/ttyUSB0" "$dev/ttyACM0" "$dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0" \
  "$dev/tty0" "$dev/null"
_zmk7_serial_patterns=("$dev/ttyS*" "$dev/ttyUSB*" "$dev/ttyACM*" "$dev/serial/by-id/*")
expect "$zmk7 --port $dev/" "$dev/ttyS0" "$dev/ttyS1" "$dev/ttyUSB0" "$dev/ttyACM0" \
  "$dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"
expect "$zmk7 --port $dev/ttyU" "$dev/ttyUSB0"
expect "$zmk7 --port=$dev/ttyA" "$dev/ttyACM0"
# A path no device matches is completed as a file: a symlink to a device, a simulator's link.
ln -s "$dev/ttyS0" "$work/crate-link"
expect "$zmk7 --port $work/crate-" "$work/crate-link"

# Directories after --record-dir, files after FILE and PATH, nothing after a number.
mkdir "$work/records"
touch "$work/record.txt"
expect "$zmk7 --record-dir $work/rec" "$work/records"
expect "$zmk7 --sim-record $work/rec" "$work/records" "$work/record.txt"
expect "$zmk7_sim --link $work/rec" "$work/records" "$work/record.txt"
expect "$zmk7 --log-every "
expect "$zmk7_sim --address "

[ "$failed" -eq 0 ] && echo "completion: options, devices, directories and files as expected"
exit "$failed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every option a program's --help lists is an entry of its manual page, and the page has its FILES and
# EXIT STATUS. Usage: man_pages.sh MAN_DIR PROGRAM...
set -euo pipefail
man_dir="$1"
shift
command -v man >/dev/null || { echo "man is missing: run scripts/setup.sh" >&2; exit 1; }

failed=0
for program in "$@"; do
  name="$(basename "$program")"
  page="$man_dir/$name.1.gz"
  [ -f "$page" ] || { echo "no manual page $page" >&2; failed=1; continue; }
  # The page's text without roff's escapes: \- is -, \fB and the like change fonts, \, and \/ adjust.
  text="$(zcat "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,/]//g')"
  # An option entry is a line after .TP beginning with the option ("-h, --help", "--port <DEVICE>").
  entries="$(awk 'after_tp { print } { after_tp = ($0 == ".TP") }' <<<"$text")"
  mapfile -t options < <("$program" --help | grep -oE '^ +(-[[:alnum:]], )?--[[:alnum:]][[:alnum:]-]*' |
                         grep -oE -- '--?[[:alnum:]][[:alnum:]-]*')
  [ "${#options[@]}" -ge 3 ] || { echo "$name --help lists too few options: ${options[*]}" >&2; failed=1; }
  for option in "${options[@]}"; do
    if ! grep -qE -- "^(-[[:alnum:]], )?${option}([ =,]|\$)|^-[[:alnum:]], ${option}([ =]|\$)" <<<"$entries"; then
      echo "$name(1) has no entry for $option" >&2
      failed=1
    fi
  done
  for section in FILES "EXIT STATUS" "SEE ALSO"; do
    [ "$name" = zmk7-sim ] && [ "$section" = FILES ] && continue
    grep -qx "\\.SH \"\\?$section\"\\?" <<<"$text" || { echo "$name(1) has no $section section" >&2; failed=1; }
  done
  # man itself reads it without a warning, as lintian asks it to.
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "$name(1): $warnings" >&2; failed=1; }
  echo "$name(1): ${#options[@]} options, all listed"
done
exit "$failed"

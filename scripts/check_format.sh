#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails, naming each file, when a C++ file of the tree does not follow .clang-format or a source file
# lacks its SPDX line. Usage: scripts/check_format.sh [ROOT]
set -euo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cd "$root"

mapfile -t cxx < <(find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' | sort)
failed=0
if ! clang-format --dry-run --Werror "${cxx[@]}" 2>/tmp/zmk7-format.$$; then
  grep -o '^[^:]*\.[ch]pp' /tmp/zmk7-format.$$ | sort -u | sed 's/^/not formatted: /' >&2
  echo "run: clang-format -i FILE (the style is .clang-format)" >&2
  failed=1
fi
rm -f /tmp/zmk7-format.$$

mapfile -t sources < <(find src tests bench fuzz scripts packaging .ci \( -name '*.cpp' -o -name '*.hpp' -o -name '*.sh' \
  -o -name '*.py' -o -name CMakeLists.txt -o -name run \) -not -path '*/corpus/*' | sort)
for file in "${sources[@]}" CMakeLists.txt; do
  if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later'; then
    echo "no SPDX line: $file" >&2
    failed=1
  fi
done
exit "$failed"

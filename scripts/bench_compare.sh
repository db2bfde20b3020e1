#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The poll benchmark of this tree beside that of another revision, in one run on one machine: both are
# built (the other in build-compare/, from a worktree of its own), then run in turn, ROUNDS times each,
# alternating, so that whatever else the machine does falls on both. Prints each figure of both side by
# side. Usage: scripts/bench_compare.sh REVISION [ROUNDS] [zmk7-bench-poll options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
revision="${1:?usage: bench_compare.sh REVISION [ROUNDS] [options...]}"
rounds="${2:-2}"
shift $(($# >= 2 ? 2 : 1))
build="${ZMK7_BUILD_DIR:-$root/build}"
other="$root/build-compare"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zmk7-bench-poll >/dev/null
rm -rf "$other/source"
git -C "$root" worktree prune
git -C "$root" worktree add --detach --force "$other/source" "$revision" >/dev/null 2>&1
cmake -S "$other/source" -B "$other/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZMK7_BUILD_TESTS=OFF >/dev/null
cmake --build "$other/build" -j "$(nproc)" --target zmk7-bench-poll >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"; git -C "$root" worktree remove --force "$other/source" 2>/dev/null || true' EXIT
for round in $(seq 1 "$rounds"); do
  QT_QPA_PLATFORM=offscreen "$other/build/bench/zmk7-bench-poll" "$@" >"$out/other-$round" 2>/dev/null
  QT_QPA_PLATFORM=offscreen "$build/bench/zmk7-bench-poll" "$@" >"$out/this-$round" 2>/dev/null
done
python3 - "$out" "$rounds" "$revision" <<'PY'
import sys
out, rounds, revision = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def figures(path):
    rows = {}
    for line in open(path, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 2 and cells[0] not in ("figure", "") and not set(cells[0]) <= set("-: "):
            rows.setdefault(cells[0], cells[1])
    return rows
runs = {side: [figures(f"{out}/{side}-{r}") for r in range(1, rounds + 1)] for side in ("other", "this")}
names = list(runs["this"][0])
width = max(len(n) for n in names)
print(f"poll benchmark, {rounds} rounds each, alternating: {revision} beside this tree")
print(f"| {'figure':<{width}} | {revision} | this tree |")
print(f"|{'-' * (width + 2)}|---|---|")
for name in names:
    theirs = " / ".join(r.get(name, "-") for r in runs["other"])
    ours = " / ".join(r.get(name, "-") for r in runs["this"])
    print(f"| {name:<{width}} | {theirs} | {ours} |")
PY

#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that every include under src/ points down the layers, or sideways within one.

The table of layers is the one in HACKING.md, between the markers <!-- layers --> and <!-- /layers -->:
each row names a layer, its folder and what it may include ("Qt" for Qt's headers). Also fails when two
folders include each other, directly or round a longer loop.

Usage: check_layers.py [ROOT]     (ROOT holds HACKING.md and src/; the tree this script is in by default)
       check_layers.py --self-test
"""

import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]|^Qt[A-Za-z]*/")
# What Qt's moc makes of a file's Q_OBJECT classes, included at the end of the file itself.
MOC_OUTPUT = re.compile(r"^moc_[^/]+\.cpp$|^[^/]+\.moc$")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")


def read_layers(root):
    with open(os.path.join(root, "HACKING.md"), encoding="utf-8") as hacking:
        text = hacking.read()
    match = re.search(r"<!-- layers -->(.*?)<!-- /layers -->", text, re.S)
    if not match:
        raise SystemExit("HACKING.md has no table of layers between <!-- layers --> and <!-- /layers -->")
    layers = {}
    for line in match.group(1).splitlines():
        cells = [cell.strip().strip("`") for cell in line.strip().strip("|").split("|")]
        if len(cells) < 3 or cells[0] in ("layer", "") or set(cells[0]) <= set("-: "):
            continue
        name, folder, allowed = cells[0], cells[1], cells[2]
        may = {item.strip().strip("`") for item in allowed.split(",")} - {"", "nothing", "—", "-"}
        layers[name] = {"folder": folder.rstrip("/"), "may": may}
    if not layers:
        raise SystemExit("HACKING.md's table of layers has no rows")
    return layers


def layer_of(path, layers):
    for name, layer in layers.items():
        if path == layer["folder"] or path.startswith(layer["folder"] + "/"):
            return name
    return None


def check(root):
    layers = read_layers(root)
    faults = []
    edges = {}
    src = os.path.join(root, "src")
    for directory, _, files in os.walk(src):
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(directory, file_name), root).replace(os.sep, "/")
            own = layer_of(path, layers)
            if own is None:
                faults.append(f"{path}: in no layer of HACKING.md's table")
                continue
            own_folder = os.path.dirname(path)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    bracket, target = match.groups()
                    if bracket == "<":
                        if QT_HEADER.match(target) and "Qt" not in layers[own]["may"]:
                            faults.append(f"{path}:{number}: includes <{target}>: Qt outside the Qt layer")
                        continue
                    if MOC_OUTPUT.match(target):
                        if "Qt" not in layers[own]["may"]:
                            faults.append(f"{path}:{number}: includes \"{target}\": Qt outside the Qt layer")
                        continue
                    target_path = "src/" + target
                    other = layer_of(target_path, layers)
                    if other is None:
                        # Headers beside the file itself (the tests' own) are no layer's.
                        if os.path.exists(os.path.join(directory, target)):
                            continue
                        faults.append(f"{path}:{number}: includes \"{target}\", which is in no layer")
                        continue
                    if other != own and other not in layers[own]["may"]:
                        faults.append(f"{path}:{number}: includes \"{target}\": {own} may not include {other}")
                    target_folder = os.path.dirname(target_path)
                    if target_folder != own_folder:
                        edges.setdefault(own_folder, {}).setdefault(target_folder, f"{path}:{number}")
    faults += folder_loops(edges)
    return faults


def folder_loops(edges):
    """Each loop of folders that include each other, named by one include on it."""
    faults = []
    state = {}

    def visit(folder, trail):
        state[folder] = "open"
        for target, where in sorted(edges.get(folder, {}).items()):
            if state.get(target) == "open":
                loop = trail[trail.index(target):] + [target] if target in trail else [folder, target]
                faults.append(f"{where}: folders include each other: {' -> '.join(loop)}")
            elif target not in state:
                visit(target, trail + [target])
        state[folder] = "done"

    for folder in sorted(edges):
        if folder not in state:
            visit(folder, [folder])
    return faults


def self_test():
    hacking = """<!-- layers -->
| layer | folder | may include |
|---|---|---|
| interfaces | `src/interfaces` | nothing |
| logic | `src/logic` | interfaces |
| qt | `src/qt` | interfaces, logic, Qt |
<!-- /layers -->
"""
    cases = {
        "a sound tree": ({"logic/a/x.hpp": '#include "interfaces/i.hpp"\n', "interfaces/i.hpp": "",
                          "qt/w.cpp": '#include <QWidget>\n#include "logic/a/x.hpp"\n'}, 0),
        "an include up a layer": ({"logic/a/x.hpp": '#include "qt/w.hpp"\n', "qt/w.hpp": ""}, 1),
        "Qt in the logic": ({"logic/a/x.cpp": "#include <QString>\n"}, 1),
        "Qt's module path in the logic": ({"logic/a/x.cpp": "#include <QtCore/QString>\n"}, 1),
        "a window's moc output": ({"qt/w.cpp": '#include <QWidget>\n#include "moc_w.cpp"\n'}, 0),
        "moc output in the logic": ({"logic/a/x.cpp": '#include "moc_x.cpp"\n'}, 1),
        "two folders that include each other": ({"logic/a/x.hpp": '#include "logic/b/y.hpp"\n',
                                                 "logic/b/y.hpp": '#include "logic/a/x.hpp"\n'}, 1),
        "a loop round three folders": ({"logic/a/x.hpp": '#include "logic/b/y.hpp"\n',
                                        "logic/b/y.hpp": '#include "logic/c/z.hpp"\n',
                                        "logic/c/z.hpp": '#include "logic/a/x.hpp"\n'}, 1),
        "a folder in no layer": ({"extra/e.cpp": ""}, 1),
    }
    failed = 0
    for name, (files, expected) in cases.items():
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "HACKING.md"), "w", encoding="utf-8") as out:
                out.write(hacking)
            for path, text in files.items():
                full = os.path.join(root, "src", path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as out:
                    out.write(text)
            found = check(root)
            if len(found) != expected:
                failed += 1
                print(f"self-test '{name}': expected {expected} fault(s), found {found}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"layering: {len(faults)} include(s) break the layers of HACKING.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

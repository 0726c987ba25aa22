#!/usr/bin/env python3
"""Reads every #include "..." of src/ and app/ against the table of layers: a layer includes
its own headers and those of the layers below it, never one above. Run by ctest as
`layering`; prints each arrow that points the wrong way and exits non-zero."""
import os
import re
import sys

# The layers each layer builds on directly, as src/CMakeLists.txt links them; a layer may
# include what these reach, transitively.
BELOW = {
    "common": [],
    "fsm": ["common"],
    "platform": ["common"],
    "net": ["platform"],
    "bzip2": ["common", "platform"],
    "patcher": ["net", "bzip2"],
    "savedlogins": ["platform"],
    "launcher": ["fsm", "patcher", "savedlogins"],
    "updater": ["platform"],
    "gui": ["launcher"],
    "app": ["gui", "updater"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def allowed(layer):
    seen = {layer}
    todo = list(BELOW[layer])
    while todo:
        lower = todo.pop()
        if lower not in seen:
            seen.add(lower)
            todo.extend(BELOW[lower])
    return seen


def layer_of(root, path):
    rel = os.path.relpath(os.path.realpath(path), root).split(os.sep)
    if rel[0] == "app":
        return "app"
    if rel[0] == "src" and len(rel) > 1 and rel[1] in BELOW:
        return rel[1]
    return None


def main(root):
    root = os.path.realpath(root)
    arrows = []
    checked = 0
    for top in ("src", "app"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".mm", ".in")):
                    continue
                path = os.path.join(folder, name)
                layer = layer_of(root, path)
                if layer is None:
                    continue
                may = allowed(layer)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        first = target.split("/")[0]
                        if first in BELOW and "/" in target:
                            included = first
                        elif os.path.exists(os.path.join(folder, target)):
                            included = layer_of(root, os.path.join(folder, target))
                        else:
                            continue  # generated next to the object (moc)
                        checked += 1
                        if included is not None and included not in may:
                            arrows.append(f"{os.path.relpath(path, root)}:{number}: {layer} includes "
                                          f"{included} (\"{target}\"); {layer} may include "
                                          f"{', '.join(sorted(may))}")
    for arrow in arrows:
        print(arrow)
    if checked == 0:
        print("no includes found under", root)
        return 1
    print(f"{checked} includes read, {len(arrows)} against the layers")
    return 1 if arrows else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))

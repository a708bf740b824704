#!/usr/bin/env python3
"""Fails when a file of src/ includes a folder above its own in the layer order.

Each folder of src/ is one library built only on the folders before it in
LAYERS (CMakeLists.txt links them in the same order; CONTRIBUTING.md has the
table), so an include that points later in the list is an arrow up the layers.
"""

import pathlib
import re
import sys

LAYERS = [
    "base",
    "parallel",
    "numerics",
    "pld",
    "discretization",
    "mechanisms",
    "amplification",
    "matrix_factorization",
    "binding",
    "python",
    "native",
]
# Folders that are libraries side by side: neither may include the other.
SIBLINGS = {frozenset({"amplification", "matrix_factorization"}), frozenset({"python", "native"})}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)


def arrows_up(src: pathlib.Path) -> list[str]:
    found = []
    for path in sorted(src.rglob("*.[ch]pp")):
        folder = path.relative_to(src).parts[0]
        if folder not in LAYERS:
            found.append(f"{path}: the folder {folder}/ has no place in the layer order")
            continue
        for target in INCLUDE.findall(path.read_text()):
            if target == folder or target not in LAYERS:
                continue
            upward = LAYERS.index(target) > LAYERS.index(folder)
            sideways = frozenset({folder, target}) in SIBLINGS
            if upward or sideways:
                found.append(f"{path}: {folder}/ includes {target}/")
    return found


def main() -> int:
    src = pathlib.Path(__file__).resolve().parents[1] / "src"
    found = arrows_up(src)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

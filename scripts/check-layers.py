#!/usr/bin/env python3
"""Checks that no source file under src/ includes a higher layer.

The layers, lowest first: foundation; comm and ftdfield (neither includes the other);
userapi_qe; the two facades traderapi_qe and mduserapi_qe (neither includes the other).
A quoted include "layer/..." belongs to that layer; a quoted include without a layer
prefix is a file beside the includer, or a generated header that belongs to the lowest
layer whose build files name it. Angle-bracket includes are system headers.

Usage: check-layers.py SRC_DIR      exits 1 and lists every offending include
       check-layers.py --self-test  checks that a planted violation is found
"""
import os
import re
import sys
import tempfile

LAYERS = ["foundation", "comm", "ftdfield", "userapi_qe", "traderapi_qe", "mduserapi_qe"]
ALLOWED = {
    "foundation": {"foundation"},
    "comm": {"foundation", "comm"},
    "ftdfield": {"foundation", "ftdfield"},
    "userapi_qe": {"foundation", "comm", "ftdfield", "userapi_qe"},
    "traderapi_qe": {"foundation", "comm", "ftdfield", "userapi_qe", "traderapi_qe"},
    "mduserapi_qe": {"foundation", "comm", "ftdfield", "userapi_qe", "mduserapi_qe"},
}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def build_files(src, layer):
    """The text of a layer's CMake files (where generated headers are named)."""
    text = []
    for directory, _, names in os.walk(os.path.join(src, layer)):
        for name in names:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(os.path.join(directory, name), encoding="utf-8") as f:
                    text.append(f.read())
    return "\n".join(text)


def check(src):
    problems = []
    cmake = {layer: build_files(src, layer) for layer in LAYERS if os.path.isdir(os.path.join(src, layer))}
    for layer in cmake:
        for directory, _, names in os.walk(os.path.join(src, layer)):
            for name in sorted(names):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                for number, line in enumerate(lines, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    first = target.split("/", 1)[0]
                    if "/" in target and first in ALLOWED:
                        owner = first
                    elif os.path.exists(os.path.join(directory, target)):
                        owner = layer
                    else:
                        base = os.path.basename(target)
                        owners = [l for l in LAYERS if l in cmake and base in cmake[l]]
                        if not owners:
                            problems.append(f"{os.path.relpath(path, src)}:{number}: "
                                            f"\"{target}\" is neither a layer path nor a known generated header")
                            continue
                        owner = owners[0]
                    if owner not in ALLOWED[layer]:
                        problems.append(f"{os.path.relpath(path, src)}:{number}: {layer} includes "
                                        f"\"{target}\" of {owner}")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def write(relative, text):
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        write("foundation/A.h", '#include <cstdio>\n#include "foundation/B.h"\n')
        write("foundation/B.h", "")
        write("comm/C.h", '#include "foundation/A.h"\n#include "Beside.h"\n')
        write("comm/Beside.h", "")
        write("ftdfield/CMakeLists.txt", "set(OUT generated/VemraGen.h)\n")
        write("userapi_qe/U.cpp", '#include "comm/C.h"\n#include "VemraGen.h"\n')
        clean = check(root)
        if clean:
            print("a clean tree was reported:", *clean, sep="\n  ")
            return 1
        planted = {
            "foundation/Up.h": '#include "comm/C.h"\n',
            "comm/Up.cpp": '  #  include "ftdfield/F.h"\n',
            "comm/Gen.cpp": '#include "VemraGen.h"\n',
            "userapi_qe/Up.h": '#include "traderapi_qe/T.h"\n',
            "mduserapi_qe/Side.cpp": '#include "traderapi_qe/T.h"\n',
            "ftdfield/Unknown.h": '#include "Nowhere.h"\n',
        }
        for relative, text in planted.items():
            write(relative, text)
        found = {problem.split(":", 1)[0] for problem in check(root)}
        missed = sorted(set(planted) - found)
        if missed:
            print("violations not found in:", *missed)
            return 1
    print("layer check self-test passed")
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("layers kept: no file includes a higher layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

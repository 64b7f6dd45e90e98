#!/usr/bin/env python3
"""Symbol references from a floor's objects to a floor it may not use.

    python3 tools/floor_symbols.py BUILD [FOLDER...]    (BUILD: a build folder, such as build-x86_64)

Reads the product objects of BUILD (CMakeFiles/vorn_*.dir/**/*.obj) with the toolchain's nm and gives each object
the floor of its source file, as floors.txt (beside tools/; VORN_FLOORS_FILE reads another) lists the floors and
the floors each may use. A symbol an object needs that neither its own floor nor one it may use defines, but
another floor does, is a call (or a vtable, or a variable) reaching where it may not: each is listed as

    SOURCE -> SYMBOL (FLOOR)

with FLOOR the first floor of floors.txt defining it, then a count per pair of floors, and the status is 1. FOLDERs (such as
"foundation" or "foundation/tasks") look only at the references made by the objects inside them. Symbols that
no product object defines (the C library, Win32, the codec libraries) are not looked at. NM chooses the nm
(default: CMAKE_NM of the build's CMakeCache.txt, else nm).
"""

import collections
import os
import re
import subprocess
import sys


def read_floors(path):
    """The floors of a floors file in its order, and per floor the set of floors it may use (itself included)."""
    floors, reach = [], {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            match = re.fullmatch(r"([a-z0-9_/]+):([a-z0-9_/ ]*)", line)
            if not match:
                raise SystemExit(f"floor_symbols: {path}: not a floor line: '{line}'")
            name, uses = match.group(1), match.group(2).split()
            allowed = {name}
            for used in uses:
                if used not in reach:
                    raise SystemExit(f"floor_symbols: {path}: {name} uses {used}, which is not a floor listed before it")
                allowed |= reach[used]
            floors.append(name)
            reach[name] = allowed
    return floors, reach


FLOORS, REACH = read_floors(os.environ.get("VORN_FLOORS_FILE") or
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "floors.txt"))
RANK = {name: i for i, name in enumerate(FLOORS)}
# nm's letters for a symbol an object defines for others (text, data, read-only data, bss, common, weak).
DEFINED = set("TDBRCVWiI")


def floor_of(source):
    """The floor of a source path such as "foundation/kpl/array.cpp" (None: not a product source). A path in a
    folder holding floors of its own (foundation/) but outside them counts as that folder's last floor."""
    parts = source.split("/")
    if len(parts) < 2:
        return None
    if parts[0] in RANK:
        return parts[0]
    found = None
    for floor in FLOORS:
        if floor.startswith(parts[0] + "/"):
            found = floor
            if source.startswith(floor + "/"):
                return floor
    return found


def product_objects(build):
    """(source path, object path) of every product object of the build."""
    top = os.path.join(build, "CMakeFiles")
    found = []
    for entry in sorted(os.listdir(top)):
        if not (entry.startswith("vorn_") and entry.endswith(".dir")):
            continue
        base = os.path.join(top, entry)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(".obj"):
                    continue
                path = os.path.join(folder, name)
                source = os.path.relpath(path, base)[: -len(".obj")]
                found.append((source.replace(os.sep, "/"), path))
    return found


def cache_value(build, name):
    """A variable of the build's CMakeCache.txt (None when absent)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
            for line in cache:
                match = re.match(re.escape(name) + r":[A-Z]+=(.+)", line.strip())
                if match:
                    return match.group(1)
    except OSError:
        pass
    return None


def read_symbols(nm, objects):
    """Per object path: (set of defined global symbols, set of undefined symbols)."""
    symbols = {path: (set(), set()) for _, path in objects}
    paths = [path for _, path in objects]
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        output = subprocess.run([nm, "-A", "-g"] + batch, check=True, capture_output=True, text=True).stdout
        for line in output.splitlines():
            # "PATH:VALUE TYPE NAME", VALUE empty for undefined symbols ("PATH:         U NAME").
            match = re.match(r"(.*\.obj):\s*(?:[0-9a-fA-F]+\s+)?([A-Za-z])\s+(\S+)$", line)
            if not match or match.group(1) not in symbols:
                continue
            kind, name = match.group(2), match.group(3)
            if kind == "U":
                symbols[match.group(1)][1].add(name)
            elif kind in DEFINED:
                symbols[match.group(1)][0].add(name)
    return symbols


def demangle(names):
    if not names:
        return {}
    try:
        result = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                                text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return {name: name for name in names}
    if len(result) != len(names):
        return {name: name for name in names}
    return dict(zip(names, result))


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print("usage: floor_symbols.py BUILD_FOLDER [FOLDER...]", file=sys.stderr)
        return 2
    build = argv[1]
    scope = [folder.rstrip("/") for folder in argv[2:]]
    for folder in scope:
        if not any(floor == folder or floor.startswith(folder + "/") for floor in FLOORS):
            print(f"floor_symbols: {folder} is no floor folder (floors: {' '.join(FLOORS)})", file=sys.stderr)
            return 2
    if not os.path.isdir(os.path.join(build, "CMakeFiles")):
        print(f"floor_symbols: {build} is no build folder (no CMakeFiles/)", file=sys.stderr)
        return 2
    objects = [(source, path) for source, path in product_objects(build) if floor_of(source)]
    # An object whose source was moved or removed stays in the build folder but is linked no more.
    checkout = cache_value(build, "CMAKE_HOME_DIRECTORY")
    if checkout and os.path.isdir(checkout):
        objects = [(source, path) for source, path in objects if os.path.isfile(os.path.join(checkout, source))]
    if not objects:
        print(f"floor_symbols: no product objects under {build}/CMakeFiles/vorn_*.dir (build first)",
              file=sys.stderr)
        return 2
    symbols = read_symbols(os.environ.get("NM") or cache_value(build, "CMAKE_NM") or "nm", objects)

    definers = collections.defaultdict(set)  # symbol -> the floors defining it
    for source, path in objects:
        floor = floor_of(source)
        for name in symbols[path][0]:
            definers[name].add(floor)

    def in_scope(source):
        return not scope or any(source.startswith(folder + "/") for folder in scope)

    upward = []
    checked = 0
    for source, path in objects:
        if not in_scope(source):
            continue
        checked += 1
        allowed = REACH[floor_of(source)]
        for name in symbols[path][1]:
            floors = definers.get(name)
            if floors and not floors & allowed:
                upward.append((source, name, min(floors, key=RANK.get)))

    if upward:
        readable = demangle(sorted({name for _, name, _ in upward}))
        pairs = collections.Counter((floor_of(source), target) for source, _, target in upward)
        for source, name, target in sorted(upward):
            print(f"{source} -> {readable.get(name, name)} ({target})", file=sys.stderr)
        for (low, high), count in sorted(pairs.items(), key=lambda item: (RANK[item[0][0]], RANK[item[0][1]])):
            print(f"{low} -> {high}: {count}", file=sys.stderr)
        print(f"{len(upward)} symbol references reach a floor theirs may not use (floors.txt)", file=sys.stderr)
        return 1
    print(f"floor symbols: {checked} objects, every reference reaches its own floor or one it may use")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

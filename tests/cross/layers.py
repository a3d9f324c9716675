"""Fails when an engine source includes a folder above its own, or when a
header outside core/src/json/ pulls in the JSON reader.

The folders of core/src are layered, lowest first: base, math, ops, sample,
geo, transforms, json, engine. A file includes only its own folder and the
folders below it. The reader belongs to the JSON layer alone: no header of
another folder includes json/reader.h, directly or through other headers, so
that the engine's headers and everything below them compile without it.

Usage: layers.py [path/to/core/src]  (default: the tree this file belongs to)
"""

import os
import re
import sys

LAYERS = ("base", "math", "ops", "sample", "geo", "transforms", "json", "engine")
READER = "json/reader.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
HEADER_SUFFIXES = (".h", ".inc")



def default_root():
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "src"))


def read_includes(root):
    """{path under root: [(line number, included path), ...]} of every source."""
    includes = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            found = []
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        found.append((number, m.group(1)))
            includes[rel] = found
    return includes


def layer_of(path):
    return path.split("/", 1)[0] if "/" in path else None


def upward_includes(includes):
    """(file, line, include, message) of every include that is not of the
    file's own folder or a folder below it."""
    faults = []
    for rel in sorted(includes):
        own = layer_of(rel)
        for number, inc in includes[rel]:
            target = layer_of(inc)
            if own not in LAYERS:
                faults.append((rel, number, inc, "the folder %s is not one of the layers" % own))
            elif target not in LAYERS:
                faults.append((rel, number, inc, "no layer folder named in the include"))
            elif LAYERS.index(target) > LAYERS.index(own):
                faults.append((rel, number, inc, "%s is above %s" % (target, own)))
    return faults


def reader_chains(includes):
    """{header outside json/: the chain of headers through which it includes
    the reader}, following only includes of headers that exist."""
    memo = {}

    def chain(rel, seen):
        if rel in memo:
            return memo[rel]
        if rel in seen:
            return None  # a cycle: `#pragma once` stops it; nothing new down this road
        seen = seen | {rel}
        found = None
        for _, inc in includes.get(rel, ()):
            if inc == READER:
                found = [inc]
                break
            if inc.endswith(HEADER_SUFFIXES) and inc in includes:
                below = chain(inc, seen)
                if below is not None:
                    found = [inc] + below
                    break
        memo[rel] = found
        return found

    result = {}
    for rel in sorted(includes):
        if rel.endswith(HEADER_SUFFIXES) and layer_of(rel) != "json":
            c = chain(rel, frozenset())
            if c is not None:
                result[rel] = c
    return result


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else default_root()
    includes = read_includes(root)
    if not includes:
        print("layers: no sources under %s" % root)
        return 1
    failed = False
    for rel, number, inc, why in upward_includes(includes):
        print('layers: core/src/%s:%d includes "%s": %s' % (rel, number, inc, why))
        failed = True
    for rel, c in reader_chains(includes).items():
        print("layers: core/src/%s includes the JSON reader: %s" % (rel, " -> ".join([rel] + c)))
        failed = True
    if failed:
        return 1
    print("layers: %d sources include only their own folder and those below it; no header outside json/ "
          "includes the JSON reader" % len(includes))
    return 0


if __name__ == "__main__":
    sys.exit(main())

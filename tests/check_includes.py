#!/usr/bin/env python3
"""The include graph of the sources points one way.

A component is a header with its source (recio/files.h and recio/files.cpp);
component A depends on B when a file of A includes a header of B. The check
fails on a cycle of components (two that include each other, through any
path) and on an include that leaves its layer upwards: the system adapters
include only themselves; the plot's device only them; the power only them;
the run-time services only the power and them; the record layer nothing of
the plot or above; the solver and what the program and the options' units
share nothing of the plot, of each other or above; the fit's library
nothing of the plot, the record layer or above; the options' units
nothing of the solver or the program; the program nothing of the Python
module, which takes nothing of the plot, the options' units or the
program. The folders the rules name must exist: a folder moved or
renamed must be renamed here too, so that no rule silently checks nothing.

Usage: check_includes.py SOURCE_DIR
"""
import os
import re
import sys

CODE_DIRS = ("platform", "plot", "realpow", "runtime", "recio", "common", "llsq", "shiftfit", "extras", "mesfit", "pymesfit")
SUFFIXES = (".h", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# A folder, and the folders its files may not include. From the bottom up:
# the system adapters, the plot's device and the power beside each other,
# the run-time services, the record layer, the solver and what the program
# and the options' units share beside each other, the fit's library, the
# options' units, the program, the Python module.
FORBIDDEN = {
    "platform": ("shiftfit", "plot", "realpow", "runtime", "recio", "common", "llsq", "extras", "mesfit", "pymesfit"),
    "plot": ("shiftfit", "realpow", "runtime", "recio", "common", "llsq", "extras", "mesfit", "pymesfit"),
    "realpow": ("shiftfit", "plot", "runtime", "recio", "common", "llsq", "extras", "mesfit", "pymesfit"),
    "runtime": ("shiftfit", "plot", "recio", "common", "llsq", "extras", "mesfit", "pymesfit"),
    "recio": ("shiftfit", "plot", "common", "llsq", "extras", "mesfit", "pymesfit"),
    "llsq": ("shiftfit", "plot", "common", "extras", "mesfit", "pymesfit"),
    "common": ("shiftfit", "plot", "llsq", "extras", "mesfit", "pymesfit"),
    "shiftfit": ("plot", "recio", "extras", "mesfit", "pymesfit"),
    "extras": ("llsq", "mesfit", "pymesfit"),
    "mesfit": ("pymesfit",),
    "pymesfit": ("plot", "extras", "mesfit"),
}
# The folders whose components include each other through no path.
ACYCLIC = ("realpow", "plot", "runtime", "recio", "llsq", "common", "shiftfit", "extras", "mesfit", "pymesfit")


def component(path):
    return os.path.splitext(path)[0]


def graph(root):
    edges = {}
    for top in CODE_DIRS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith(SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8") as f:
                    targets = INCLUDE.findall(f.read())
                for t in targets:
                    if os.path.exists(os.path.join(root, t)):
                        edges.setdefault(rel, set()).add(t)
    return edges


def cycles(edges):
    deps = {}
    for src, targets in edges.items():
        for t in targets:
            if component(t) != component(src) and src.split("/")[0] in ACYCLIC:
                deps.setdefault(component(src), set()).add(component(t))
    found, state, stack = [], {}, []

    def visit(c):
        state[c] = "open"
        stack.append(c)
        for d in sorted(deps.get(c, ())):
            if state.get(d) == "open":
                found.append(stack[stack.index(d):] + [d])
            elif d not in state:
                visit(d)
        stack.pop()
        state[c] = "done"

    for c in sorted(deps):
        if c not in state:
            visit(c)
    return found


def upward(edges):
    bad = []
    for src, targets in sorted(edges.items()):
        for t in sorted(targets):
            if t.split("/")[0] in FORBIDDEN.get(src.split("/")[0], ()):
                bad.append(f"{src} includes {t}")
    return bad


def main():
    root = sys.argv[1]
    named = set(FORBIDDEN) | set(ACYCLIC)
    faults = [f"no folder {d}/: rename it in this check" for d in sorted(named)
              if not os.path.isdir(os.path.join(root, d))]
    edges = graph(root)
    faults += [" -> ".join(c) for c in cycles(edges)] + upward(edges)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

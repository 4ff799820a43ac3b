#!/usr/bin/env python3
"""Seed inputs for the fuzz targets, from the end-to-end fixtures and the
bundled example: `seeds.py OUT_DIR` writes OUT_DIR/<target>/<name>.

- fields: every field of every record of the input tables, with the width
  and decimals of its layout, plus the pause's F1.1 field of each keyboard
  line (byte 0: 0 integer, 1 real; byte 1: width - 1; byte 2: decimals);
- lines: each input file and keyboard text, once as a file, once from the
  keyboard, read in pieces of 1 and of any size;
- run: each fixture's three inputs joined by the separator line @@@@.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ELEMENT = [("I", 2, 0)] + [("F", 10, 3)] * 3
MEASUREMENT = [("I", 2, 0), ("I", 2, 0), ("F", 15, 3), ("F", 12, 3), ("F", 11, 3), ("F", 10, 3)]
PAUSE = [("F", 1, 1)]


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def input_sets():
    fixtures = os.path.join(ROOT, "tests", "fixtures")
    sets = {"sample": os.path.join(ROOT, "examples", "sample")}
    for name in sorted(os.listdir(fixtures)):
        sets[name] = os.path.join(fixtures, name)
    for name, d in sets.items():
        yield name, read(os.path.join(d, "ELEMENT.DAT")), read(os.path.join(d, "MESSHIFT.DAT")), \
            read(os.path.join(d, "stdin.txt")) or b"\n\n"


def fields_of(text, layout):
    for line in text.split(b"\n"):
        line = line.rstrip(b"\r")
        pos = 0
        for kind, w, d in layout:
            yield bytes([0 if kind == "I" else 1, w - 1, d]) + line[pos:pos + w].ljust(w)
            pos += w


def main():
    out = sys.argv[1]
    seeds = {"fields": {}, "lines": {}, "run": {}}
    for name, elem, meas, keys in input_sets():
        for i, s in enumerate(fields_of(elem, ELEMENT)):
            seeds["fields"][s] = True
        for i, s in enumerate(fields_of(meas, MEASUREMENT)):
            seeds["fields"][s] = True
        for s in fields_of(keys, PAUSE):
            seeds["fields"][s] = True
        for text in (elem, meas, keys):
            for keyboard in (0, 1):
                for piece in (1, 0):
                    seeds["lines"][bytes([keyboard, piece, 0]) + text] = True
        seeds["run"][elem + b"\n@@@@\n" + meas + b"\n@@@@\n" + keys] = True
    for target, items in seeds.items():
        d = os.path.join(out, target)
        os.makedirs(d, exist_ok=True)
        for i, s in enumerate(items):
            with open(os.path.join(d, "seed-%04d" % i), "wb") as f:
                f.write(s)


if __name__ == "__main__":
    main()

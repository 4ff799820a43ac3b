#!/usr/bin/env python3
"""Reads a residual figure of mesfit back with an XML parser.

usage: figure_points.py FIGURE.svg

Prints the size of the page, "page WIDTH HEIGHT", and then one line per
element of class "measurement", in document order:
    LINE ELEMENT RESIDUAL X Y
with its data-line, data-element and data-residual attributes and the place
of its marker (the translation of its first child group). Exits with 1 and a
message on standard error when the file is not well-formed XML, is not an
SVG document, or a measurement lacks one of these.
"""
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as e:
        sys.exit("not well-formed: %s" % e)
    if root.tag != SVG + "svg" or root.get("version") != "1.1":
        sys.exit("not an SVG 1.1 document: %s" % root.tag)
    print("page", root.get("width"), root.get("height"))
    for g in root.iter(SVG + "g"):
        if g.get("class") != "measurement":
            continue
        title = g.find(SVG + "title")
        marker = g.find(SVG + "g")
        if title is None or marker is None:
            sys.exit("a measurement without its title or marker")
        m = re.fullmatch(r"translate\(([-0-9.]+) ([-0-9.]+)\)", marker.get("transform", ""))
        if not m:
            sys.exit("a marker without its place")
        print(g.get("data-line"), g.get("data-element"), g.get("data-residual"), m.group(1), m.group(2))


if __name__ == "__main__":
    main()

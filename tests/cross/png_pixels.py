#!/usr/bin/env python3
"""Prints the size of a palette PNG and the SHA-256 of its pixels' colours.

Decodes the image with Python's zlib alone (all five row filters, palette
images of 1, 2, 4 or 8 bits an index), so that two PNG writers can be
compared by the pictures they hold rather than by their bytes.

usage: png_pixels.py IMAGE.png
"""
import hashlib
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def colours(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, idat, palette = 8, b"", None
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        at += 12 + n
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
    if colour_type != 3 or interlace != 0 or palette is None:
        raise ValueError("not a plain palette PNG")
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    prev = bytearray(stride)
    per_byte = 8 // depth
    mask = (1 << depth) - 1
    out = bytearray()
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            a = row[x - 1] if x > 0 else 0
            b = prev[x]
            c = prev[x - 1] if x > 0 else 0
            row[x] = (row[x] + (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 255
        for x in range(width):
            index = (row[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & mask
            out += palette[3 * index:3 * index + 3]
        prev = row
    return width, height, bytes(out)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    width, height, rgb = colours(sys.argv[1])
    print(width, height, hashlib.sha256(rgb).hexdigest())
    return 0


if __name__ == "__main__":
    sys.exit(main())

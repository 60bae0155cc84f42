#!/usr/bin/env python3
"""Draws the product icons (32x32.png, 128x128.png, 128x128@2x.png) into this folder.

The mark is the boot page's logo reduced to shapes: a dark rounded square with a
white ring and tail and a raised blue dot. Only the standard library is used, so
the icons can be redrawn anywhere: python3 icons/make_icons.py
"""
import math
import os
import struct
import zlib

BACKGROUND = (0x18, 0x22, 0x30)
MARK = (0xFF, 0xFF, 0xFF)
ACCENT = (0x60, 0xA5, 0xFA)
SUPERSAMPLE = 4


def coverage(x, y):
    """Colour and alpha of one point of the 64x64 design square."""
    # Rounded square, corner radius 14.
    r = 14.0
    cx = min(max(x, r), 64 - r)
    cy = min(max(y, r), 64 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    # Raised accent dot.
    if (x - 48) ** 2 + (y - 17) ** 2 <= 6.5 ** 2:
        return ACCENT
    # Ring of the letter.
    d = math.hypot(x - 27, y - 35)
    if 11 <= d <= 17:
        return MARK
    # Its tail, a thick stroke down to the right.
    t = ((x - 33) + (y - 41)) / 2
    if 0 <= t <= 9 and abs((x - 33) - (y - 41)) <= 4.2:
        return MARK
    return BACKGROUND


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) * 64 / size
                    y = (py + (sy + 0.5) / n) * 64 / size
                    c = coverage(x, y)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            hits = acc[3]
            if hits == 0:
                row += bytes(4)
            else:
                row += bytes([acc[0] // hits, acc[1] // hits, acc[2] // hits,
                              round(255 * hits / (n * n))])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    # 8-bit RGBA (colour type 6), no interlacing.
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(here, name), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()

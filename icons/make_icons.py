#!/usr/bin/env python3
"""Draws the product icons into this folder: the PNG sizes (32x32.png,
128x128.png, 128x128@2x.png, and 16, 48, 64 and 512 pixels for the desktop's
icon theme) and the same shapes as a scalable icon.svg.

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


def hex_colour(colour):
    return "#%02x%02x%02x" % colour


def svg():
    """The shapes of coverage() on the same 64x64 square, painted in the same order."""
    # The tail: 9 units along the diagonal from (33, 41), 4.2 / sqrt(2) to each side.
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect width="64" height="64" rx="14" fill="{hex_colour(BACKGROUND)}"/>
  <path d="M33 41L42 50" stroke="{hex_colour(MARK)}" stroke-width="{4.2 * math.sqrt(2):.2f}"/>
  <circle cx="27" cy="35" r="14" fill="none" stroke="{hex_colour(MARK)}" stroke-width="6"/>
  <circle cx="48" cy="17" r="6.5" fill="{hex_colour(ACCENT)}"/>
</svg>
"""


SIZES = (("16x16.png", 16), ("32x32.png", 32), ("48x48.png", 48), ("64x64.png", 64),
         ("128x128.png", 128), ("128x128@2x.png", 256), ("512x512.png", 512))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size in SIZES:
        with open(os.path.join(here, name), "wb") as f:
            f.write(png(size, render(size)))
    with open(os.path.join(here, "icon.svg"), "w") as f:
        f.write(svg())


if __name__ == "__main__":
    main()

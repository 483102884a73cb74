#!/usr/bin/env python3
"""Draws the VELNA Chat application icon at every size the build embeds.

The artwork is a rounded speech bubble with a tail at the lower left and
three "typing" dots; the lower right corner stays clear because the tray
image paints the presence dot there. Each pixel is supersampled so that the
edges are smooth at 16 pixels as well as at 256.

The same shapes are also written as a scalable SVG file, for desktops that
draw icons at sizes of their own.

Only the standard library is used (zlib and struct write the PNG files), so
the icons can be regenerated on any machine with python3:

    python3 icons/make_icons.py            # writes icons/<N>x<N>.png and icons/scalable.svg

The output is deterministic: running the script again rewrites identical
files.
"""

import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
SUBSAMPLES = 4  # per axis

TOP_COLOUR = (0x8A, 0x80, 0xF3)
BOTTOM_COLOUR = (0x5E, 0x50, 0xEE)
DOT_COLOUR = (0xFF, 0xFF, 0xFF)

# Geometry in units of the icon's side (0..1, y downwards).
BODY_LEFT, BODY_TOP, BODY_RIGHT, BODY_BOTTOM = 0.06, 0.10, 0.94, 0.76
BODY_RADIUS = 0.20
TAIL = ((0.20, 0.70), (0.44, 0.70), (0.12, 0.93))
DOT_Y = 0.43
DOT_XS = (0.30, 0.50, 0.70)
DOT_RADIUS = 0.075


def in_rounded_rect(x, y):
    if not (BODY_LEFT <= x <= BODY_RIGHT and BODY_TOP <= y <= BODY_BOTTOM):
        return False
    cx = min(max(x, BODY_LEFT + BODY_RADIUS), BODY_RIGHT - BODY_RADIUS)
    cy = min(max(y, BODY_TOP + BODY_RADIUS), BODY_BOTTOM - BODY_RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= BODY_RADIUS ** 2


def in_triangle(x, y, tri):
    (x1, y1), (x2, y2), (x3, y3) = tri

    def side(ax, ay, bx, by):
        return (x - bx) * (ay - by) - (ax - bx) * (y - by)

    d1 = side(x1, y1, x2, y2)
    d2 = side(x2, y2, x3, y3)
    d3 = side(x3, y3, x1, y1)
    has_neg = d1 < 0 or d2 < 0 or d3 < 0
    has_pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (has_neg and has_pos)


def in_dot(x, y):
    return any((x - dx) ** 2 + (y - DOT_Y) ** 2 <= DOT_RADIUS ** 2 for dx in DOT_XS)


def body_colour(y):
    t = min(max((y - BODY_TOP) / (BODY_BOTTOM - BODY_TOP), 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(TOP_COLOUR, BOTTOM_COLOUR))


def render(size):
    """Returns the RGBA rows of the icon at `size` pixels square."""
    rows = []
    n = SUBSAMPLES
    for py in range(size):
        row = bytearray()
        for px in range(size):
            covered = 0
            acc = [0.0, 0.0, 0.0]
            for sy in range(n):
                y = (py + (sy + 0.5) / n) / size
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    if in_dot(x, y):
                        colour = DOT_COLOUR
                    elif in_rounded_rect(x, y) or in_triangle(x, y, TAIL):
                        colour = body_colour(y)
                    else:
                        continue
                    covered += 1
                    for i in range(3):
                        acc[i] += colour[i]
            if covered == 0:
                row += b"\0\0\0\0"
                continue
            row += bytes(round(c / covered) for c in acc)
            row.append(round(255 * covered / (n * n)))
        rows.append(bytes(row))
    return rows


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(size, rows):
    # 8 bits per channel, colour type 6 (RGBA), default compression and
    # filter methods, no interlacing.
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def svg(side=256):
    """Returns the artwork as SVG text, drawn on a `side` unit square.

    The gradient's default "pad" spread holds the end colours beyond the
    body, as body_colour() clamps them for the tail."""

    def u(v):
        return "%g" % round(v * side, 3)

    def hex_colour(c):
        return "#%02x%02x%02x" % c

    tail = " ".join("%s,%s" % (u(x), u(y)) for x, y in TAIL)
    dots = "\n".join('    <circle cx="%s" cy="%s" r="%s"/>' % (u(x), u(DOT_Y), u(DOT_RADIUS))
                      for x in DOT_XS)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="{side}" height="{side}" viewBox="0 0 {side} {side}">
  <defs>
    <linearGradient id="body" gradientUnits="userSpaceOnUse" x1="0" y1="{u(BODY_TOP)}" x2="0" y2="{u(BODY_BOTTOM)}">
      <stop offset="0" stop-color="{hex_colour(TOP_COLOUR)}"/>
      <stop offset="1" stop-color="{hex_colour(BOTTOM_COLOUR)}"/>
    </linearGradient>
  </defs>
  <g fill="url(#body)">
    <rect x="{u(BODY_LEFT)}" y="{u(BODY_TOP)}" width="{u(BODY_RIGHT - BODY_LEFT)}" height="{u(BODY_BOTTOM - BODY_TOP)}" rx="{u(BODY_RADIUS)}"/>
    <polygon points="{tail}"/>
  </g>
  <g fill="{hex_colour(DOT_COLOUR)}">
{dots}
  </g>
</svg>
"""


def main():
    out_dir = os.path.dirname(os.path.abspath(__file__))
    if len(sys.argv) > 1:
        out_dir = sys.argv[1]
    for size in SIZES:
        path = os.path.join(out_dir, f"{size}x{size}.png")
        with open(path, "wb") as f:
            f.write(encode_png(size, render(size)))
        print(path)
    path = os.path.join(out_dir, "scalable.svg")
    with open(path, "w", encoding="utf-8") as f:
        f.write(svg())
    print(path)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Builds the Windows application icon (an .ico file) from the icon art in
icons/: the images of 32, 16, 24, 48, 64 and 256 pixels, in that order, all
32 bits per pixel.

The smaller images are stored as device-independent bitmaps (BGRA rows from
bottom to top, then the 1-bit transparency mask), which every Windows icon
reader takes; the 256-pixel one stays a PNG file, as Windows stores its
large icons, which keeps the file small.

    make_ico.py ICONS_DIR OUT.ico

Only the standard library is used.
"""

import struct
import sys
import zlib
from pathlib import Path

# The order of the images in the icon group: the first one is also the
# default window icon.
ICON_SIZES = (32, 16, 24, 48, 64, 256)
# Images from this size up are stored as PNG.
PNG_FROM = 256

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png_rgba(data: bytes) -> tuple[int, int, bytes]:
    """Decodes an 8-bit RGBA, non-interlaced PNG file to (width, height,
    RGBA rows from top to bottom)."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG file")
    pos = len(PNG_SIGNATURE)
    header = None
    idat = bytearray()
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("not an 8-bit RGBA non-interlaced PNG")
    raw = zlib.decompress(bytes(idat))
    stride = width * 4
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                row[i] = (row[i] + predictor) & 0xFF
            elif kind != 0:
                raise ValueError("unknown PNG filter %d" % kind)
        rows.append(bytes(row))
        previous = row
    return width, height, b"".join(rows)


def dib(size: int, rgba: bytes) -> bytes:
    """An icon image as a 32-bit bitmap: the header (twice the height, for
    the colour rows and the mask), BGRA rows bottom-up, then the mask, one
    bit per pixel set where the pixel is fully transparent, each row padded
    to 32 bits."""
    stride = size * 4
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for y in reversed(range(size)):
        row = rgba[y * stride:(y + 1) * stride]
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def build_ico(icons_dir: Path) -> bytes:
    images = []
    for size in ICON_SIZES:
        png = (icons_dir / ("%dx%d.png" % (size, size))).read_bytes()
        width, height, rgba = read_png_rgba(png)
        if (width, height) != (size, size):
            raise ValueError("icons/%dx%d.png is %dx%d" % (size, size, width, height))
        images.append((size, png if size >= PNG_FROM else dib(size, rgba)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        # A width or height of 256 is written 0.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print("usage: make_ico.py ICONS_DIR OUT.ico", file=sys.stderr)
        return 2
    ico = build_ico(Path(argv[1]))
    out = Path(argv[2])
    temp = out.with_name(out.name + ".tmp")
    temp.write_bytes(ico)
    temp.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

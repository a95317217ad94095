#!/usr/bin/env python3
"""Draws the Windows program's icon and writes it as one .ico file with every size Windows asks
for, from 16 to 256 pixels: an amber note on the dark rounded square of the practice screen.

Usage: make-icon.py OUTPUT.ico

The sizes up to 128 pixels are 32-bit bitmaps with an empty mask (their alpha channel is the
mask); the 256-pixel one is a PNG, as Windows stores that size. Only Python's standard library is
used, so the build needs nothing more.
"""

import math
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
SUBSAMPLES = 4  # per axis: 16 samples a pixel smooth the edges

BACKGROUND = (0x23, 0x28, 0x3A)
NOTE = (0xFF, 0xB0, 0x20)  # the amber of a selected note


def in_rounded_square(x, y):
    inset, radius = 0.03, 0.2
    lo, hi = inset + radius, 1.0 - inset - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= radius * radius and inset <= x <= 1 - inset and inset <= y <= 1 - inset


def in_note(x, y):
    # The head: an ellipse tilted up to the right.
    cx, cy, rx, ry, angle = 0.41, 0.68, 0.165, 0.115, math.radians(-22)
    px, py = x - cx, y - cy
    u = px * math.cos(angle) + py * math.sin(angle)
    v = -px * math.sin(angle) + py * math.cos(angle)
    if (u / rx) ** 2 + (v / ry) ** 2 <= 1.0:
        return True
    # The stem, rising from the head's right side.
    if 0.515 <= x <= 0.575 and 0.20 <= y <= 0.66:
        return True
    # The flag: a slanted bar from the top of the stem.
    if 0.545 <= x <= 0.79:
        top = 0.20 + (x - 0.545) * 0.55
        return top <= y <= top + 0.10
    return False


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    step = 1.0 / (size * SUBSAMPLES)
    total = SUBSAMPLES * SUBSAMPLES
    for row in range(size):
        pixels = []
        for column in range(size):
            square = note = 0
            for sy in range(SUBSAMPLES):
                y = (row * SUBSAMPLES + sy + 0.5) * step
                for sx in range(SUBSAMPLES):
                    x = (column * SUBSAMPLES + sx + 0.5) * step
                    if in_rounded_square(x, y):
                        square += 1
                        if in_note(x, y):
                            note += 1
            alpha = square / total
            if square == 0:
                pixels.append((0, 0, 0, 0))
                continue
            mix = note / square
            colour = tuple(round(b + (n - b) * mix) for b, n in zip(BACKGROUND, NOTE))
            pixels.append(colour + (round(alpha * 255),))
        rows.append(pixels)
    return rows


def bitmap_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for pixels in reversed(rows):  # bottom-up
        for r, g, b, a in pixels:
            colour += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    return header + bytes(colour) + mask


def png_entry(size, rows):
    raw = bytearray()
    for pixels in rows:
        raw.append(0)  # no filter
        for r, g, b, a in pixels:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bitmap_entry(size, rows)))

    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dimension = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()

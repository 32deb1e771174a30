#!/usr/bin/env python3
"""Draws the window program's pictures and writes them to app/res/.

quenlow.ico    - program icon (16, 32 and 48 pixels, 32-bit with alpha)
open.bmp       - the Open button's document page, 16x16, magenta = clear
open_off.bmp   - the same page greyed out for the disabled button

Only the standard library is used so the pictures can be redrawn anywhere;
the output is deterministic, so rerunning leaves the committed files alone.
"""
import os
import struct
import sys

CLEAR = (255, 0, 255)  # the image list's mask colour


class Canvas:
    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [[fill for _ in range(w)] for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)


def page(off):
    """A sheet with a folded top-right corner and three lines of text."""
    c = Canvas(16, 16, CLEAR)
    if off:
        edge, fill, ink, lit = (128, 128, 128), CLEAR, (128, 128, 128), (255, 255, 255)
    else:
        edge, fill, ink, lit = (0, 0, 0), (255, 255, 255), (0, 0, 128), None
    left, top, right, bottom, fold = 3, 1, 12, 14, 4
    if lit:  # the embossed look of a disabled glyph: a light copy one pixel down-right
        for y in range(top + 1, bottom + 2):
            c.put(right + 1, y, lit)
        for x in range(left + 1, right + 2):
            c.put(x, bottom + 1, lit)
    if fill != CLEAR:
        c.rect(left, top, right, bottom, fill)
    for x in range(left, right - fold + 1):
        c.put(x, top, edge)
    for y in range(top, bottom + 1):
        c.put(left, y, edge)
    for x in range(left, right + 1):
        c.put(x, bottom, edge)
    for y in range(top + fold, bottom + 1):
        c.put(right, y, edge)
    for i in range(fold + 1):  # the diagonal of the fold and its triangle
        c.put(right - fold + i, top + i, edge)
    for y in range(top, top + fold + 1):
        c.put(right - fold, y, edge)
    for x in range(right - fold, right + 1):
        c.put(x, top + fold, edge)
    for y in range(top, top + fold):  # outside the folded corner stays clear
        for x in range(right - fold + 1 + (y - top), right + 1):
            c.put(x, y, CLEAR)
    for i in range(fold - 1):
        c.put(right - fold + 1 + i, top + 1 + i, edge)
    for n, y in enumerate((6, 8, 10, 12)):
        c.rect(left + 2, y, right - 2 - (3 if n == 3 else 0), y, ink)
    return c


def bmp24(c):
    row = (c.w * 3 + 3) & ~3
    data = bytearray()
    for y in range(c.h - 1, -1, -1):
        line = bytearray()
        for x in range(c.w):
            r, g, b = c.px[y][x]
            line += bytes((b, g, r))
        line += b"\0" * (row - len(line))
        data += line
    header = struct.pack("<IiiHHIIiiII", 40, c.w, c.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(data), 0, 0, 54) + header + data


def icon_image(size):
    """An address card with a person on it and an arrow leaving it."""
    s = size / 32.0
    p = [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]

    def put(x, y, rgba):
        if 0 <= x < size and 0 <= y < size:
            p[y][x] = rgba

    def box(x0, y0, x1, y1, rgba):
        for y in range(int(y0 * s), int(round(y1 * s))):
            for x in range(int(x0 * s), int(round(x1 * s))):
                put(x, y, rgba)

    def disc(cx, cy, r, rgba):
        for y in range(size):
            for x in range(size):
                if ((x + 0.5) / s - cx) ** 2 + ((y + 0.5) / s - cy) ** 2 <= r * r:
                    put(x, y, rgba)

    edge = (40, 60, 110, 255)
    box(1, 5, 25, 26, edge)                    # card outline
    box(2, 6, 24, 25, (255, 250, 220, 255))    # card
    box(2, 6, 24, 9, (70, 110, 190, 255))      # title band
    disc(8.5, 14, 3, (70, 110, 190, 255))      # head
    box(4, 18, 13, 23, (70, 110, 190, 255))    # shoulders
    for y0 in (13, 17, 21):                    # lines of an address
        box(15, y0, 22, y0 + 1.5, (120, 120, 120, 255))
    green, dark = (40, 160, 60, 255), (20, 90, 30, 255)
    box(19, 22, 26, 27, dark)                  # arrow shaft with outline
    box(19.5, 22.5, 25.5, 26.5, green)
    for i in range(7):                         # arrow head
        y0, y1 = 17.5 + i, 31.5 - i
        box(25 + i, y0, 26 + i, y1, dark)
        box(25 + i, y0 + 1, 26 + i, y1 - 1, green)
    return p


def ico(sizes):
    images = []
    for size in sizes:
        p = icon_image(size)
        pixels = bytearray()
        for y in range(size - 1, -1, -1):
            for x in range(size):
                r, g, b, a = p[y][x]
                pixels += bytes((b, g, r, a))
        mask_row = ((size + 31) // 32) * 4
        mask = b"\0" * (mask_row * size)  # alpha decides; an all-zero mask keeps old systems happy
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                             len(pixels) + len(mask), 0, 0, 0, 0)
        images.append(header + bytes(pixels) + mask)
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    res = os.path.join(root, "app", "res")
    os.makedirs(res, exist_ok=True)
    files = {
        "quenlow.ico": ico([16, 32, 48]),
        "open.bmp": bmp24(page(False)),
        "open_off.bmp": bmp24(page(True)),
    }
    for name, data in files.items():
        with open(os.path.join(res, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

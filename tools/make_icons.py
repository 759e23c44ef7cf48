#!/usr/bin/env python3
"""Writes gantrel's icon files (gantrel/icons/*.ico): simple squares, one
colour each, with a light frame and a mark that tells the icons apart in the
tray (a dot for idle, an arrow down for receiving, up for transmitting).
Run again after a change here; the files are checked in, so the build needs
no Python.
    tools/make_icons.py [OUTPUT_DIR]"""
import os
import struct
import sys

# name: (fill colour RGB, mark)
ICONS = {
    "program": ((0x1F, 0x6F, 0x8B), "H"),
    "idle": ((0x4A, 0x55, 0x68), "dot"),
    "receiving": ((0x2E, 0x9E, 0x45), "down"),
    "transmitting": ((0xC8, 0x3A, 0x2E), "up"),
    "spare1": ((0xD9, 0x8E, 0x1C), "dot"),
    "spare2": ((0x6A, 0x3F, 0xB5), "dot"),
}
FRAME = (0xF2, 0xF2, 0xF2)
MARK = (0xFF, 0xFF, 0xFF)


def marked(mark, size, x, y):
    """Whether pixel (x, y) (top-left origin) belongs to the mark."""
    c = size / 2
    u = size / 16  # one pixel of the 16 x 16 drawing
    if mark == "dot":
        return (x + 0.5 - c) ** 2 + (y + 0.5 - c) ** 2 <= (3 * u) ** 2
    if mark in ("down", "up"):
        row = y if mark == "down" else size - 1 - y
        top, bottom = 4 * u, 12 * u
        if not top <= row < bottom:
            return False
        half = (bottom - row) * 0.5  # a triangle narrowing towards its point
        return abs(x + 0.5 - c) <= half
    if mark == "H":
        left, right = (4 * u, 6 * u), (10 * u, 12 * u)
        inside = 4 * u <= y < 12 * u
        bar = 7 * u <= y < 9 * u and left[0] <= x < right[1]
        return (inside and (left[0] <= x < left[1] or right[0] <= x < right[1])) or bar
    return False


def image(fill, mark, size):
    """One icon image: BITMAPINFOHEADER, 32-bit pixels bottom-up, AND mask."""
    pixels = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            edge = x in (0, size - 1) or y in (0, size - 1)
            r, g, b = FRAME if edge else MARK if marked(mark, size, x, y) else fill
            pixels += bytes((b, g, r, 0xFF))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # every pixel opaque
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + mask


def icon_file(fill, mark, sizes):
    images = [image(fill, mark, s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "gantrel", "icons")
    os.makedirs(target, exist_ok=True)
    for name, (fill, mark) in ICONS.items():
        sizes = (16, 32) if name == "program" else (16,)
        with open(os.path.join(target, name + ".ico"), "wb") as f:
            f.write(icon_file(fill, mark, sizes))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the older bridge's icons (brevlin.rc): plain coloured squares with a
dark border, 16 and 32 pixels, 32-bit colour. Run from this folder to make
them again: python3 make_icons.py"""
import struct

# name: (fill, border), as (red, green, blue)
ICONS = {
    "window.ico": ((40, 90, 200), (10, 20, 60)),     # 1: the window and the banner
    "tray_idle.ico": ((150, 150, 150), (40, 40, 40)),  # 3: idle
    "tray_sent.ico": ((40, 170, 60), (10, 60, 20)),    # 4: a message written to the driver
    "tray_read.ico": ((230, 170, 30), (90, 60, 10)),   # 5: data read from the driver
    "tray_timeout.ico": ((210, 40, 40), (80, 10, 10)),  # 6: receive time-out
}


def image(size, fill, border):
    rows = []
    for y in range(size):  # bottom-up, as a bitmap is stored
        row = b""
        for x in range(size):
            edge = x in (0, size - 1) or y in (0, size - 1)
            r, g, b = border if edge else fill
            row += bytes((b, g, r, 255))
        rows.append(row)
    pixels = b"".join(rows)
    mask_row = (size + 31) // 32 * 4
    mask = bytes(mask_row * size)  # all opaque
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def icon(fill, border):
    images = [image(size, fill, border) for size in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    for name, (fill, border) in ICONS.items():
        with open(name, "wb") as f:
            f.write(icon(fill, border))

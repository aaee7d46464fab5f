#!/usr/bin/env python3
"""Writes the Windows module's icon (resource 100) and side bitmap (101).

Deterministic: the same files on every run, so the committed copies can be
checked by running this again. Usage: make-module-images.py OUTPUT_FOLDER
"""
import struct
import sys
from pathlib import Path


def box_colour(x, y, size):
    """A blue box with a lighter lid and a yellow arrow pointing down."""
    edge = size // 8
    if x < edge or x >= size - edge or y < edge or y >= size - edge:
        return None
    mid = size // 2
    arrow = abs(x - mid) <= max(1, size // 12) and y < size * 5 // 8
    head = y >= size * 5 // 8 - size // 8 and y < size * 13 // 16 and abs(x - mid) <= (size * 13 // 16 - y)
    if arrow or head:
        return (0x30, 0xC8, 0xF0)  # BGR: warm yellow
    if y < size * 3 // 8:
        return (0xD8, 0x90, 0x40)
    return (0xB0, 0x60, 0x20)


def icon(size=32):
    rows = []
    for y in reversed(range(size)):
        row = b""
        for x in range(size):
            c = box_colour(x, y, size)
            row += bytes(c) + b"\xff" if c else b"\0\0\0\0"
        rows.append(row)
    pixels = b"".join(rows)
    mask_row = (size + 31) // 32 * 4
    mask = b"\0" * (mask_row * size)  # the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22)
    return directory + image


def bitmap(width=48, height=96):
    row_bytes = (width * 3 + 3) // 4 * 4
    data = b""
    for y in reversed(range(height)):
        row = b""
        for x in range(width):
            # Vertical gradient from deep blue to white, with a box in the top part.
            t = y * 255 // (height - 1)
            c = (0xA0 + t * 0x5F // 255, 0x50 + t * 0xAF // 255, 0x18 + t * 0xE7 // 255)
            if 8 <= y < 8 + 32:
                b = box_colour(x - (width - 32) // 2, y - 8, 32) if (width - 32) // 2 <= x < (width + 32) // 2 else None
                if b:
                    c = b
            row += bytes(c)
        data += row + b"\0" * (row_bytes - width * 3)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return head + info + data


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    (out / "module.ico").write_bytes(icon())
    (out / "module.bmp").write_bytes(bitmap())


if __name__ == "__main__":
    main()

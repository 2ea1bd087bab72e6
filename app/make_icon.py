#!/usr/bin/env python3
"""Draws the program's main icon and writes it as ZVUpdate.ico.

Remake it with:  python3 app/make_icon.py app/ZVUpdate.ico

The picture: a blue rounded square with the white signal arcs of a wireless
link. Three images, 16, 32 and 48 pixels square, 32 bits per pixel with alpha,
each drawn from the same geometry at four times its size and averaged down so
the edges are smooth. Only the standard library is used.
"""
import math
import struct
import sys

SIZES = (16, 32, 48)
SUPERSAMPLE = 4
TOP_COLOUR = (0x3B, 0x82, 0xC8)
BOTTOM_COLOUR = (0x23, 0x5A, 0x96)
MARK_COLOUR = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y, radius):
    """x, y in 0..1; the square fills the image with the given corner radius."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def on_mark(x, y):
    """The signal mark: a dot and three arcs opening upwards, centred low."""
    ox, oy = 0.5, 0.76
    dx, dy = x - ox, oy - y
    distance = math.hypot(dx, dy)
    if distance <= 0.085:
        return True
    if dy <= 0:
        return False
    angle = math.degrees(math.atan2(dy, dx))
    if not 45 <= angle <= 135:
        return False
    return any(abs(distance - r) <= 0.052 for r in (0.22, 0.37, 0.52))


def pixel(px, py, size):
    total = [0.0, 0.0, 0.0, 0.0]
    step = 1.0 / (size * SUPERSAMPLE)
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            x = (px * SUPERSAMPLE + sx + 0.5) * step
            y = (py * SUPERSAMPLE + sy + 0.5) * step
            if not inside_rounded_square(x, y, 0.2):
                continue
            if on_mark(x, y):
                colour = MARK_COLOUR
            else:
                colour = tuple(t + (b - t) * y for t, b in zip(TOP_COLOUR, BOTTOM_COLOUR))
            for i in range(3):
                total[i] += colour[i]
            total[3] += 1
    covered = total[3]
    if covered == 0:
        return (0, 0, 0, 0)
    alpha = round(255 * covered / SUPERSAMPLE ** 2)
    return tuple(round(c / covered) for c in total[:3]) + (alpha,)


def image_entry(size):
    """A 32-bit DIB as an icon image: header, bottom-up BGRA rows, AND mask."""
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_rows = []
    mask_stride = ((size + 31) // 32) * 4
    for py in reversed(range(size)):
        row = bytearray()
        mask = bytearray(mask_stride)
        for px in range(size):
            r, g, b, a = pixel(px, py, size)
            row += bytes((b, g, r, a))
            if a == 0:
                mask[px // 8] |= 0x80 >> (px % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    return header + b''.join(rows) + b''.join(mask_rows)


def icon_file():
    images = [image_entry(size) for size in SIZES]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for size, data in zip(SIZES, images):
        entries += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b''.join(images)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: make_icon.py OUTPUT.ico')
    with open(sys.argv[1], 'wb') as output:
        output.write(icon_file())

#!/usr/bin/env python3
"""Draws the tile bitmap LOGIN: 256x256, 32 bits per pixel, uncompressed.

The design is a few vector shapes (a key with a round bow, a shaft and two
bits, on a rounded square with a soft vertical gradient), rasterised with 4x4
supersampling so the edges are smooth. Run it to regenerate login.bmp:

    python3 provider/resources/make_login_bitmap.py provider/resources/login.bmp
"""
import math
import struct
import sys

SIZE = 256
SAMPLES = 4


def rounded_rect(x, y, left, top, right, bottom, radius):
    """True when (x, y) lies inside the rounded rectangle."""
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_key(x, y):
    """The key: a ring-shaped bow, a shaft and two bits, pointing right."""
    bow_x, bow_y = 84.0, 128.0
    d = math.hypot(x - bow_x, y - bow_y)
    if 20.0 <= d <= 44.0:
        return True
    if 120.0 <= x <= 214.0 and 118.0 <= y <= 138.0 and d > 40.0:
        return True
    if 176.0 <= x <= 192.0 and 138.0 <= y <= 166.0:
        return True
    if 200.0 <= x <= 214.0 and 138.0 <= y <= 158.0:
        return True
    return False


def colour(x, y):
    """(r, g, b, a) of one sample."""
    if not rounded_rect(x, y, 8.0, 8.0, 248.0, 248.0, 36.0):
        return (0, 0, 0, 0)
    if in_key(x, y):
        return (250, 250, 250, 255)
    t = y / SIZE
    return (int(24 + 20 * t), int(70 + 40 * t), int(140 + 60 * t), 255)


def render():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = acc[3] // n
            if acc[3]:
                r, g, b = (acc[i] // acc[3] for i in range(3))
            else:
                r = g = b = 0
            # Stored premultiplied, as layered windows and the logon screen draw it.
            row += bytes((b * alpha // 255, g * alpha // 255, r * alpha // 255, alpha))
        rows.append(bytes(row))
    return rows


def write_bmp(path, rows):
    pixels = b"".join(reversed(rows))  # bottom-up
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    with open(path, "wb") as out:
        out.write(header + info + pixels)


if __name__ == "__main__":
    write_bmp(sys.argv[1] if len(sys.argv) > 1 else "login.bmp", render())

#!/usr/bin/env python3
"""Draws the manager's artwork: the application icon and the command images.

Every picture is a stack of filled shapes described by signed distance
functions in a unit square (x to the right, y downwards). A pixel's coverage
comes from the distance at its centre, which gives smooth edges at any size
without supersampling. Python 3 standard library only; the output is the same
on every run.

Writes into the folder given (default: this script's folder):
  ostrel.ico          application icon, 16, 32 and 48 pixels as 32-bit
                      bitmaps and 256 pixels as PNG
  60004.bmp ... 60024.bmp
                      command images, 32x32, 32 bits per pixel, uncompressed,
                      bottom-up, straight (not premultiplied) alpha
With --preview DIR it also writes enlarged PNG previews of every picture;
with --check it writes nothing and fails when the committed files are stale.
"""

import argparse
import math
import os
import struct
import zlib

# ---------------------------------------------------------------------------
# Shapes: functions (x, y) -> signed distance in unit-square units, negative
# inside.


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ellipse(cx, cy, rx, ry):
    # Not an exact distance, close enough for outlines a pixel or two wide.
    k = min(rx, ry)
    return lambda x, y: (math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * k


def box(cx, cy, hw, hh, r=0.0):
    """Rectangle centred on (cx, cy) with half sizes hw, hh and corner radius r."""

    def f(x, y):
        qx = abs(x - cx) - hw + r
        qy = abs(y - cy) - hh + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return f


def segment(ax, ay, bx, by, w):
    """Stroke of width w from a to b with round caps."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def f(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - w / 2

    return f


def polyline(points, w):
    return union(*[segment(*points[i], *points[i + 1], w) for i in range(len(points) - 1)])


def polygon(points):
    """Filled polygon (even-odd rule)."""
    n = len(points)

    def f(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
            if (ay > y) != (by > y) and x < ax + (y - ay) * dx / dy:
                inside = not inside
        return -best if inside else best

    return f


def arc(cx, cy, r, w, start, end):
    """Stroke of width w along the circle (cx, cy, r) from angle start to end
    (degrees, clockwise on screen since y points down), round caps."""
    a0, a1 = math.radians(start), math.radians(end)
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def f(x, y):
        a = math.atan2(y - cy, x - cx)
        while a < a0:
            a += 2 * math.pi
        if a <= a1:
            return abs(math.hypot(x - cx, y - cy) - r) - w / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - w / 2

    return f


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, *holes):
    return lambda x, y: max(shape(x, y), *(-h(x, y) for h in holes))


def intersect(*shapes):
    return lambda x, y: max(s(x, y) for s in shapes)


def grow(shape, amount):
    """The shape widened by `amount` on every side (for outlines)."""
    return lambda x, y: shape(x, y) - amount


def rotate(shape, degrees, cx=0.5, cy=0.5):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))

    def f(x, y):
        dx, dy = x - cx, y - cy
        return shape(cx + c * dx + s * dy, cy - s * dx + c * dy)

    return f


def arrow_head(tip_x, tip_y, direction_deg, length, half_width):
    """Triangle with its tip at (tip_x, tip_y), pointing along direction."""
    a = math.radians(direction_deg)
    ux, uy = math.cos(a), math.sin(a)
    bx, by = tip_x - ux * length, tip_y - uy * length
    return polygon([(tip_x, tip_y), (bx - uy * half_width, by + ux * half_width),
                    (bx + uy * half_width, by - ux * half_width)])


# ---------------------------------------------------------------------------
# Colours and rendering.


def rgb(hex_text, alpha=255):
    v = int(hex_text.lstrip("#"), 16)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255, alpha)


def vertical_gradient(top, bottom):
    def colour(_x, y):
        t = max(0.0, min(1.0, y))
        return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))

    return colour


def render(layers, size):
    """Paints `layers` ([(shape, colour)], bottom first) into size x size RGBA
    rows, top row first, straight alpha."""
    rows = []
    for py in range(size):
        y = (py + 0.5) / size
        row = []
        for px in range(size):
            x = (px + 0.5) / size
            r = g = b = a = 0.0  # premultiplied while compositing
            for shape, colour in layers:
                coverage = 0.5 - shape(x, y) * size
                if coverage <= 0:
                    continue
                coverage = min(coverage, 1.0)
                cr, cg, cb, ca = colour(x, y) if callable(colour) else colour
                sa = coverage * ca / 255.0
                r = cr * sa + r * (1 - sa)
                g = cg * sa + g * (1 - sa)
                b = cb * sa + b * (1 - sa)
                a = sa + a * (1 - sa)
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(a * 255)))
        rows.append(row)
    return rows


# ---------------------------------------------------------------------------
# File formats.


def bgra_bottom_up(rows):
    out = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            out += bytes((b, g, r, a))
    return bytes(out)


def bmp_file(rows):
    """32-bit uncompressed bottom-up BMP (BITMAPINFOHEADER, BI_RGB)."""
    size = len(rows)
    pixels = bgra_bottom_up(rows)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def png_file(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_bitmap(rows):
    """An icon directory entry's image: BITMAPINFOHEADER with doubled height,
    BGRA pixels, then the 1-bit AND mask (rows padded to 32 bits)."""
    size = len(rows)
    pixels = bgra_bottom_up(rows)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask),
                       0, 0, 0, 0)
    return info + pixels + bytes(mask)


def ico_file(images):
    """images: list of RGBA rows; 256-pixel images are stored as PNG."""
    blobs = [png_file(rows) if len(rows) >= 256 else icon_bitmap(rows) for rows in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for rows, blob in zip(images, blobs):
        dim = len(rows) if len(rows) < 256 else 0
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


def enlarged_png(rows, factor, checker=True):
    """Preview: each pixel as a factor x factor block over a light checkerboard."""
    out = []
    for py, row in enumerate(rows):
        for sy in range(factor):
            line = []
            for px, (r, g, b, a) in enumerate(row):
                for sx in range(factor):
                    cx, cy = (px * factor + sx) // 8, (py * factor + sy) // 8
                    bg = 235 if (cx + cy) % 2 == 0 or not checker else 205
                    t = a / 255.0
                    line.append((round(r * t + bg * (1 - t)), round(g * t + bg * (1 - t)),
                                 round(b * t + bg * (1 - t)), 255))
            out.append(line)
    return png_file(out)


# ---------------------------------------------------------------------------
# The designs.

INK = rgb("#1F3550")
BLUE = rgb("#2F6DB5")
LIGHT_BLUE = rgb("#6FA8E8")
GREEN = rgb("#2E9E48")
RED = rgb("#C8372D")
GOLD = rgb("#E8B530")
DARK_GOLD = rgb("#8A6212")
WHITE = rgb("#FFFFFF")
BOX = rgb("#B98A4E")
DARK_BOX = rgb("#6B4A22")


def outlined(shape, fill, edge=INK, width=0.035):
    return [(grow(shape, width), edge), (shape, fill)]


def key_shape():
    """A key lying from upper left (bow) to lower right (bit)."""
    bow = subtract(circle(0.30, 0.5, 0.19), circle(0.25, 0.5, 0.065))
    shaft = box(0.64, 0.5, 0.24, 0.055, 0.02)
    teeth = union(box(0.76, 0.6, 0.035, 0.08, 0.01), box(0.85, 0.58, 0.035, 0.06, 0.01))
    return rotate(union(bow, shaft, teeth), -40)


def icon_design(size):
    background = box(0.5, 0.5, 0.46, 0.46, 0.14)
    back = vertical_gradient(rgb("#3C84D6"), rgb("#173F75"))
    key = key_shape()
    fill = vertical_gradient(rgb("#F7D56A"), rgb("#D99A1C"))
    if size <= 16:
        # At 16 pixels an outline only blurs the key: a plain, slightly
        # bolder key reads better.
        return [(background, back), (grow(key, 0.02), fill)]
    return [(background, back), (grow(key, 0.035), DARK_GOLD), (key, fill)]


def person(cx, cy, scale):
    head = circle(cx, cy - 0.2 * scale, 0.15 * scale)
    body = intersect(box(cx, cy + 0.26 * scale, 0.27 * scale, 0.22 * scale, 0.2 * scale),
                     lambda x, y: y - (cy + 0.40 * scale))
    return union(head, body)


def add_credentials():
    plus_disc = circle(0.73, 0.72, 0.22)
    plus = union(box(0.73, 0.72, 0.13, 0.04, 0.01), box(0.73, 0.72, 0.04, 0.13, 0.01))
    return (outlined(person(0.40, 0.45, 1.0), BLUE) +
            [(grow(plus_disc, 0.03), WHITE), (plus_disc, GREEN), (plus, WHITE)])


def read_users():
    cx, cy, r = 0.46, 0.58, 0.29
    ring = arc(cx, cy, r, 0.11, 25, 295)
    end = math.radians(295)
    ex, ey = cx + r * math.cos(end), cy + r * math.sin(end)
    tangent = 295 + 90  # clockwise on screen
    tx, ty = math.cos(math.radians(tangent)), math.sin(math.radians(tangent))
    head = arrow_head(ex + tx * 0.12, ey + ty * 0.12, tangent, 0.24, 0.17)
    arrow = union(ring, head)
    return outlined(arrow, rgb("#2F8FB5"), width=0.03) + [(person(0.46, 0.6, 0.5), BLUE)]


def open_box():
    body = polygon([(0.12, 0.55), (0.88, 0.55), (0.80, 0.92), (0.20, 0.92)])
    return outlined(body, BOX, DARK_BOX, 0.03) + [(box(0.5, 0.60, 0.36, 0.025), DARK_BOX)]


def vertical_arrow(x, tail_y, tip_y):
    down = tip_y > tail_y
    head_len = 0.22
    shaft_end = tip_y - head_len * (1 if down else -1) * 0.8
    return union(box(x, (tail_y + shaft_end) / 2, 0.07, abs(shaft_end - tail_y) / 2, 0.02),
                 arrow_head(x, tip_y, 90 if down else -90, head_len, 0.2))


def install_provider():
    return open_box() + outlined(vertical_arrow(0.5, 0.06, 0.66), GREEN, width=0.03)


def uninstall_provider():
    return open_box() + outlined(vertical_arrow(0.5, 0.62, 0.06), RED, width=0.03)


def ui_window():
    frame = box(0.5, 0.5, 0.44, 0.38, 0.05)
    title = intersect(frame, lambda x, y: y - 0.27)
    client = box(0.5, 0.60, 0.39, 0.24, 0.02)
    close = box(0.84, 0.2, 0.04, 0.04, 0.01)
    lines = union(box(0.42, 0.48, 0.24, 0.03, 0.01), box(0.36, 0.60, 0.18, 0.03, 0.01),
                  box(0.42, 0.72, 0.24, 0.03, 0.01))
    return [(grow(frame, 0.03), INK), (frame, WHITE), (title, BLUE), (close, RED),
            (grow(client, 0.01), rgb("#C9D6E6")), (client, WHITE), (lines, LIGHT_BLUE)]


def logon_screen():
    screen = box(0.5, 0.42, 0.45, 0.34, 0.04)
    stand = union(box(0.5, 0.82, 0.06, 0.06), box(0.5, 0.90, 0.22, 0.035, 0.02))
    field = box(0.5, 0.62, 0.22, 0.055, 0.03)
    dots = union(*[circle(0.38 + 0.08 * i, 0.62, 0.025) for i in range(4)])
    return [(stand, rgb("#5A6B80")), (grow(screen, 0.03), INK),
            (screen, vertical_gradient(rgb("#3C84D6"), rgb("#173F75"))),
            (person(0.5, 0.33, 0.52), WHITE), (field, WHITE), (dots, INK)]


def globe():
    disc = circle(0.5, 0.5, 0.42)
    w = 0.045
    grid = union(
        subtract(ellipse(0.5, 0.5, 0.19, 0.42), ellipse(0.5, 0.5, 0.19 - w, 0.42 - w)),
        box(0.5, 0.5, 0.42, w / 2),
        box(0.5, 0.5, w / 2, 0.42),
        subtract(ellipse(0.5, 0.08, 0.52, 0.26), ellipse(0.5, 0.08, 0.52 - w, 0.26 - w)),
        subtract(ellipse(0.5, 0.92, 0.52, 0.26), ellipse(0.5, 0.92, 0.52 - w, 0.26 - w)),
    )
    return [(grow(disc, 0.035), INK), (disc, vertical_gradient(rgb("#6FB6F0"), rgb("#2466B0"))),
            (intersect(grid, disc), rgb("#E8F3FF"))]


def info():
    disc = circle(0.5, 0.5, 0.43)
    letter = union(circle(0.5, 0.27, 0.075), box(0.5, 0.62, 0.065, 0.2, 0.03),
                   box(0.46, 0.44, 0.1, 0.04, 0.015), box(0.5, 0.8, 0.14, 0.04, 0.015))
    return [(grow(disc, 0.035), INK), (disc, vertical_gradient(rgb("#4D93E0"), rgb("#1E5699"))),
            (letter, WHITE)]


COMMAND_IMAGES = {
    60004: add_credentials,
    60006: read_users,
    60010: install_provider,
    60013: uninstall_provider,
    60016: ui_window,
    60019: logon_screen,
    60022: globe,
    60024: info,
}

ICON_SIZES = (16, 32, 48, 256)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--preview", help="also write enlarged PNG previews here")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail when the files in OUT differ from the drawings")
    args = parser.parse_args()

    icons = [render(icon_design(size), size) for size in ICON_SIZES]
    images = {number: render(design(), 32) for number, design in COMMAND_IMAGES.items()}
    outputs = {"ostrel.ico": ico_file(icons)}
    outputs.update({f"{number}.bmp": bmp_file(rows) for number, rows in images.items()})

    stale = []
    for name, data in outputs.items():
        path = os.path.join(args.out, name)
        if args.check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("out of date (run make_art.py and commit its output): " + ", ".join(stale))
        return 1

    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
        for size, rows in zip(ICON_SIZES, icons):
            with open(os.path.join(args.preview, f"icon{size}.png"), "wb") as f:
                f.write(enlarged_png(rows, max(1, 256 // size)))
        for number, rows in images.items():
            with open(os.path.join(args.preview, f"{number}.png"), "wb") as f:
                f.write(enlarged_png(rows, 8))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

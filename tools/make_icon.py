#!/usr/bin/env python3
"""Draws the programs' icon and writes it as a Windows .ico file.

Usage: tools/make_icon.py [OUT]   (default src/platform/norvane.ico)

The picture: a folded sheet (a game's data file) on a blue tile, with an
arrow pointing out of it. Every size is drawn from the same shapes at its own
resolution, with 4x4 supersampling, so the small sizes stay sharp. The sizes
up to 48 are stored as 32-bit bitmaps, which every Windows reads; 256 as PNG,
as Windows Vista and later expect it. Only the standard library is used, so
the same script gives the same bytes on any machine.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4

TILE_TOP = (0x2B, 0x6C, 0xD6)
TILE_BOTTOM = (0x17, 0x3F, 0x8F)
SHEET = (0xF7, 0xF9, 0xFC)
FOLD = (0xC5, 0xD3, 0xE8)
LINES = (0x8A, 0xA4, 0xCC)
ARROW = (0xFF, 0xA8, 0x1E)
ARROW_EDGE = (0x9C, 0x4A, 0x00)


def inside_rounded(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


# The sheet, its folded corner and the arrow, in units of a 1x1 square.
SHEET_OUTLINE = [(0.20, 0.14), (0.56, 0.14), (0.70, 0.28), (0.70, 0.82), (0.20, 0.82)]
FOLD_TRIANGLE = [(0.56, 0.14), (0.56, 0.28), (0.70, 0.28)]
ARROW_SHAPE = [(0.44, 0.50), (0.64, 0.50), (0.64, 0.38), (0.88, 0.62),
               (0.64, 0.86), (0.64, 0.74), (0.44, 0.74)]


def grow(points, amount):
    """The polygon pushed out from its centre, for a darker edge around it."""
    cx = sum(p[0] for p in points) / len(points)
    cy = sum(p[1] for p in points) / len(points)
    out = []
    for x, y in points:
        dx, dy = x - cx, y - cy
        length = max((dx * dx + dy * dy) ** 0.5, 1e-9)
        out.append((x + dx / length * amount, y + dy / length * amount))
    return out


ARROW_OUTLINE = grow(ARROW_SHAPE, 0.035)


def colour_at(u, v):
    """The colour (r, g, b, a) of one point of the unit square."""
    if inside_polygon(u, v, ARROW_SHAPE):
        return ARROW + (255,)
    if inside_polygon(u, v, ARROW_OUTLINE):
        return ARROW_EDGE + (255,)
    if inside_polygon(u, v, FOLD_TRIANGLE):
        return FOLD + (255,)
    if inside_polygon(u, v, SHEET_OUTLINE):
        for line in (0.40, 0.52, 0.64):
            if line <= v <= line + 0.045 and 0.28 <= u <= 0.50:
                return LINES + (255,)
        return SHEET + (255,)
    if inside_rounded(u, v, 0.03, 0.03, 0.97, 0.97, 0.18):
        t = v
        return tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM)) + (255,)
    return (0, 0, 0, 0)


def draw(size):
    """Rows of (r, g, b, a), top row first, premultiplied while averaging."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x * SAMPLES + sx + 0.5) * step
                    v = (y * SAMPLES + sy + 0.5) * step
                    cr, cg, cb, ca = colour_at(u, v)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(a / SAMPLES ** 2)))
        rows.append(row)
    return rows


def bitmap_entry(size, rows):
    """A 32-bit DIB with the AND mask, as an .ico holds it (height doubled)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def png_entry(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "src/platform/norvane.ico"
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bitmap_entry(size, rows)))
    data = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in images:
        side = 0 if size >= 256 else size
        data += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for _, image in images:
        data += image
    with open(out, "wb") as file:
        file.write(data)


if __name__ == "__main__":
    main()

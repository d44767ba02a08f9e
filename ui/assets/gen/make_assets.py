#!/usr/bin/env python3
"""Draws the window's pictures and pointer and writes them as Windows image files.

Run from anywhere: python3 ui/assets/gen/make_assets.py [OUTPUT_DIR]
(OUTPUT_DIR defaults to ui/assets). The outputs are committed, so building
the program never runs this; run it again only to change a picture.

  aggio.ico     window icon: 32 x 32, 8 bits per pixel, a green ball
  conferma.ico  confirm picture: 32 x 32, 8 bits, green tick, dark green outline
  annulla.ico   cancel picture: 32 x 32, 8 bits, red-orange cross, dark red outline
  titolo.bmp    banner: 88 x 52, 24 bits, plain RGB(0, 64, 128)
  logo.bmp      logo: 88 x 52, 24 bits, white line art on RGB(0, 64, 128)
  mano.cur      pointer: 32 x 32, 4 bits, white hand with a blue cuff, hot spot (12, 1)

Python standard library only.
"""

import math
import os
import struct
import sys

BANNER_BLUE = (0, 64, 128)
SIZE = 32


# --- Windows file layouts -------------------------------------------------

def dib_header(width, height, bits, colours):
    """BITMAPINFOHEADER (40 bytes); height counts both halves for icons."""
    row = ((width * bits + 31) // 32) * 4
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0,
                       row * abs(height), 0, 0, colours, 0)


def packed_rows(pixels, bits):
    """Pixel indices, rows bottom-up, each row padded to 4 bytes."""
    out = bytearray()
    for row in reversed(pixels):
        bitrow = bytearray()
        if bits == 8:
            bitrow.extend(row)
        else:  # 4 bits: two pixels a byte, the left one high
            for x in range(0, len(row), 2):
                bitrow.append((row[x] << 4) | row[x + 1])
        bitrow.extend(b"\0" * (-len(bitrow) % 4))
        out += bitrow
    return bytes(out)


def and_mask(opaque):
    """1 bit per pixel, 1 = transparent, rows bottom-up, padded to 4 bytes."""
    out = bytearray()
    for row in reversed(opaque):
        bitrow = bytearray((len(row) + 7) // 8)
        for x, solid in enumerate(row):
            if not solid:
                bitrow[x // 8] |= 0x80 >> (x % 8)
        bitrow.extend(b"\0" * (-len(bitrow) % 4))
        out += bitrow
    return bytes(out)


def icon_file(kind, palette, pixels, opaque, bits, hotspot=(0, 0)):
    """ICONDIR + one ICONDIRENTRY + DIB. kind 1 = icon, 2 = cursor, whose
    entry holds the hot spot where an icon has planes and bit count."""
    colours = 1 << bits
    assert len(palette) == colours
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    # Transparent pixels are black in the colour half, as the mask expects.
    pixels = [[p if o else 0 for p, o in zip(prow, orow)]
              for prow, orow in zip(pixels, opaque)]
    image = (dib_header(SIZE, 2 * SIZE, bits, colours) + pal +
             packed_rows(pixels, bits) + and_mask(opaque))
    if kind == 1:
        fields = (1, bits)
    else:
        fields = hotspot
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, colours if colours < 256 else 0,
                        0, fields[0], fields[1], len(image), 6 + 16)
    return struct.pack("<HHH", 0, kind, 1) + entry + image


def bmp_file(rgb_rows):
    """BITMAPFILEHEADER + BITMAPINFOHEADER + uncompressed 24-bit rows, bottom-up."""
    height, width = len(rgb_rows), len(rgb_rows[0])
    body = bytearray()
    for row in reversed(rgb_rows):
        for (r, g, b) in row:
            body += bytes((b, g, r))
        body.extend(b"\0" * (-(3 * width) % 4))
    info = dib_header(width, height, 24, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return head + info + bytes(body)


# --- geometry ---------------------------------------------------------------

def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def polyline_distance(px, py, points):
    return min(segment_distance(px, py, *points[i], *points[i + 1])
               for i in range(len(points) - 1))


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


# --- the pictures -----------------------------------------------------------

def green_ball():
    """A shaded sphere lit from the upper left; palette 1..255 is a ramp."""
    dark, mid, light = (0, 70, 0), (0, 190, 0), (225, 255, 225)
    palette = [(0, 0, 0)]
    for i in range(1, 256):
        t = (i - 1) / 254
        palette.append(mix(dark, mid, t / 0.7) if t < 0.7 else mix(mid, light, (t - 0.7) / 0.3))
    cx = cy = 15.5
    radius = 14.6
    lx, ly, lz = -0.45, -0.55, 0.70
    norm = math.sqrt(lx * lx + ly * ly + lz * lz)
    lx, ly, lz = lx / norm, ly / norm, lz / norm
    pixels, opaque = [], []
    for y in range(SIZE):
        prow, orow = [], []
        for x in range(SIZE):
            nx, ny = (x - cx) / radius, (y - cy) / radius
            r2 = nx * nx + ny * ny
            if r2 > 1.0:
                prow.append(0)
                orow.append(False)
                continue
            nz = math.sqrt(1.0 - r2)
            diffuse = max(0.0, nx * lx + ny * ly + nz * lz)
            specular = diffuse ** 24
            shade = min(1.0, 0.15 + 0.55 * diffuse + 0.30 * specular)
            prow.append(1 + round(shade * 254))
            orow.append(True)
        pixels.append(prow)
        opaque.append(orow)
    return palette, pixels, opaque


def stroked(strokes, core, edge, palette_fill, palette_edge, highlight):
    """Thick strokes: a fill of half-width core inside an outline of half-width edge.
    Pixels of the fill above the stroke's centre line get the highlight."""
    palette = [(0, 0, 0), palette_edge, palette_fill, highlight] + [(0, 0, 0)] * 252
    pixels, opaque = [], []
    for y in range(SIZE):
        prow, orow = [], []
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            d = min(polyline_distance(px, py, s) for s in strokes)
            if d <= core:
                lit = min(polyline_distance(px, py - 1.2, s) for s in strokes) > d
                prow.append(3 if lit and d > core * 0.35 else 2)
                orow.append(True)
            elif d <= edge:
                prow.append(1)
                orow.append(True)
            else:
                prow.append(0)
                orow.append(False)
        pixels.append(prow)
        opaque.append(orow)
    return palette, pixels, opaque


def tick():
    return stroked([[(6.0, 17.0), (13.0, 24.5), (26.5, 7.5)]], 2.6, 4.1,
                   (40, 235, 40), (0, 100, 0), (150, 255, 150))


def cross():
    return stroked([[(8.5, 8.5), (23.5, 23.5)], [(23.5, 8.5), (8.5, 23.5)]], 2.7, 4.2,
                   (255, 90, 20), (140, 0, 0), (255, 170, 110))


# The sixteen colours of the standard Windows palette.
VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, NAVY, SILVER, BLUE, WHITE = 0, 4, 7, 12, 15
HOTSPOT = (12, 1)


def hand():
    """A hand pointing up: the index finger's outline tip is the hot spot."""
    def rect(x0, y0, x1, y1):
        return {(x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)}

    skin = (rect(11, 2, 13, 15) | rect(15, 9, 17, 15) | rect(19, 10, 21, 15) |
            rect(23, 12, 24, 16) | rect(8, 16, 24, 23) | rect(9, 24, 23, 25) |
            rect(5, 14, 7, 19) | rect(6, 20, 7, 21))
    cuff = rect(9, 27, 23, 30)
    shape = skin | cuff
    pixels = [[0] * SIZE for _ in range(SIZE)]
    opaque = [[False] * SIZE for _ in range(SIZE)]
    for (x, y) in skin:
        pixels[y][x], opaque[y][x] = WHITE, True
    for (x, y) in cuff:
        pixels[y][x], opaque[y][x] = (NAVY if y == 30 else BLUE), True
    # Knuckle creases and the finger gaps read as grey lines inside the hand.
    for (x, y) in [(14, 15), (18, 15), (22, 15), (14, 16), (18, 16), (22, 16)]:
        pixels[y][x], opaque[y][x] = SILVER, True
    for y in range(SIZE):
        for x in range(SIZE):
            if (x, y) in shape:
                continue
            near = [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]
            if any(n in shape for n in near):
                pixels[y][x], opaque[y][x] = BLACK, True
    assert opaque[HOTSPOT[1]][HOTSPOT[0]] and pixels[HOTSPOT[1]][HOTSPOT[0]] == BLACK
    assert not any(opaque[HOTSPOT[1] - 1])  # nothing above the fingertip
    return VGA16, pixels, opaque


def banner():
    return [[BANNER_BLUE] * 88 for _ in range(52)]


def logo():
    """White line art on the banner blue: a report sheet and a circular arrow,
    anti-aliased by 4 x 4 supersampling."""
    sheet = [(12.5, 7.5), (33.5, 7.5), (41.5, 15.5), (41.5, 44.5), (12.5, 44.5), (12.5, 7.5)]
    fold = [(33.5, 7.5), (33.5, 15.5), (41.5, 15.5)]
    lines = [[(18.0, y), (36.0, y)] for y in (22.5, 28.5, 34.5)] + [[(18.0, 16.5), (28.0, 16.5)]]
    cx, cy, r = 63.0, 26.0, 12.0
    arc_from, arc_to = math.radians(-60), math.radians(230)

    def on_arc(px, py):
        a = math.atan2(py - cy, px - cx)
        if a < arc_from:
            a += 2 * math.pi
        if arc_from <= a <= arc_to:
            return abs(math.hypot(px - cx, py - cy) - r)
        ends = [(cx + r * math.cos(t), cy + r * math.sin(t)) for t in (arc_from, arc_to)]
        return min(math.hypot(px - ex, py - ey) for ex, ey in ends)

    # The arrow runs clockwise and ends at arc_to, where a filled head points on.
    ex, ey = cx + r * math.cos(arc_to), cy + r * math.sin(arc_to)
    tx, ty = -math.sin(arc_to), math.cos(arc_to)  # direction of travel
    nx, ny = math.cos(arc_to), math.sin(arc_to)   # outwards
    head = [(ex + 6.0 * tx, ey + 6.0 * ty), (ex + 4.5 * nx, ey + 4.5 * ny),
            (ex - 4.5 * nx, ey - 4.5 * ny)]
    strokes = [sheet, fold] + lines

    def in_head(px, py):
        signs = []
        for i in range(3):
            (ax, ay), (bx, by) = head[i], head[(i + 1) % 3]
            signs.append((bx - ax) * (py - ay) - (by - ay) * (px - ax) >= 0)
        return all(signs) or not any(signs)

    def ink(px, py):
        d = min(min(polyline_distance(px, py, s) for s in strokes), on_arc(px, py))
        return d <= 1.0 or in_head(px, py)

    rows = []
    for y in range(52):
        row = []
        for x in range(88):
            hits = sum(ink(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
            row.append(mix(BANNER_BLUE, (255, 255, 255), hits / 16))
        rows.append(row)
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
    files = {
        "aggio.ico": icon_file(1, *green_ball(), bits=8),
        "conferma.ico": icon_file(1, *tick(), bits=8),
        "annulla.ico": icon_file(1, *cross(), bits=8),
        "mano.cur": icon_file(2, *hand(), bits=4, hotspot=HOTSPOT),
        "titolo.bmp": bmp_file(banner()),
        "logo.bmp": bmp_file(logo()),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()

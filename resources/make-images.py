#!/usr/bin/env python3
"""Draws the program's icons into resources/icons.

The images are plain shapes drawn with a small anti-aliased rasteriser (each
pixel samples its area 4 x 4 times), written as PNG files and, for the program
icon, as a Windows icon file holding 16, 32 and 48 pixel images with an alpha
channel. Run it from anywhere; it rewrites every image it draws:

    python3 resources/make-images.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "icons")
SAMPLES = 4

# ---- Shapes: functions of a point in unit coordinates (0..1 both ways) ----


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in, start=None, end=None):
    """A ring, or the part of it between two angles (degrees, clockwise from the top)."""

    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if d2 > r_out * r_out or d2 < r_in * r_in:
            return False
        if start is None:
            return True
        angle = math.degrees(math.atan2(x - cx, cy - y)) % 360
        return start <= angle <= end if start <= end else angle >= start or angle <= end

    return inside


def segment(x1, y1, x2, y2, width):
    """A stroke with round ends from (x1, y1) to (x2, y2)."""
    half = width / 2

    def inside(x, y):
        dx, dy = x2 - x1, y2 - y1
        length2 = dx * dx + dy * dy
        t = 0 if length2 == 0 else max(0, min(1, ((x - x1) * dx + (y - y1) * dy) / length2))
        px, py = x1 + t * dx, y1 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half * half

    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    return inside


def rect(x1, y1, x2, y2, radius=0.0):
    def inside(x, y):
        if not (x1 <= x <= x2 and y1 <= y <= y2):
            return False
        if radius <= 0:
            return True
        cx = min(max(x, x1 + radius), x2 - radius)
        cy = min(max(y, y1 + radius), y2 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius

    return inside


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def gear(cx, cy, r_out, r_in, r_hole, teeth):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if d < r_hole:
            return False
        angle = math.atan2(y - cy, x - cx) % (2 * math.pi)
        tooth = (angle * teeth / (2 * math.pi)) % 1.0
        limit = r_out if 0.25 <= tooth <= 0.75 else r_in
        return d <= limit

    return inside


# ---- Rendering ----


def render(size, layers, height=None):
    """Returns rows of RGBA tuples; layers are (shape, (r, g, b, a)) drawn in order."""
    width = size
    height = height or size
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            r = g = b = a = 0.0
            for shape, colour in layers:
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        x = (px + (sx + 0.5) / SAMPLES) / width
                        y = (py + (sy + 0.5) / SAMPLES) / height
                        hits += 1 if shape(x, y) else 0
                if hits == 0:
                    continue
                cover = hits / (SAMPLES * SAMPLES) * colour[3] / 255.0
                # "source over" on premultiplied values
                r = colour[0] * cover + r * (1 - cover)
                g = colour[1] * cover + g * (1 - cover)
                b = colour[2] * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            if a > 0:
                row.append((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    height = len(rows)
    width = len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(images):
    """A Windows icon file of 32-bit images with alpha (bottom-up rows, BGRA, and
    an all-zero AND mask)."""
    entries = []
    blobs = []
    offset = 6 + 16 * len(images)
    for rows in images:
        size = len(rows)
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
        mask_stride = ((size + 31) // 32) * 4
        mask = b"\x00" * (mask_stride * size)
        blob = header + pixels + mask
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


# ---- Text: a 5 x 7 pixel font (lowercase descenders use an eighth row) ----

GLYPHS = {
    " ": ["....."] * 7,
    ":": [".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."],
    "-": [".....", ".....", ".....", "#####", ".....", ".....", "....."],
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "3": ["#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."],
    "4": ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    "5": ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    "6": ["..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."],
    "7": ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    "8": [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    "9": [".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "c": [".....", ".....", ".###.", "#....", "#....", "#...#", ".###."],
    "d": ["....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "f": ["..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."],
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "m": [".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#"],
    "n": [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "q": [".....", ".....", ".####", "#...#", "#...#", ".####", "....#", "....#"],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "s": [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    "t": [".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "w": [".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."],
    "y": [".....", ".....", "#...#", "#...#", "#...#", ".####", "....#", ".###."],
}
CELL_WIDTH = 6  # five columns and one of space
CELL_HEIGHT = 8  # seven rows and one for descenders


def text_width(text, scale):
    return (len(text) * CELL_WIDTH - 1) * scale


def draw_text(rows, text, left, top, scale, colour):
    """Paints the text's pixels into rows (RGBA tuples), each font pixel a
    scale x scale square; top is the top of the cell."""
    for index, char in enumerate(text):
        glyph = GLYPHS[char]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit != "#":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x = left + (index * CELL_WIDTH + gx) * scale + dx
                        y = top + gy * scale + dy
                        if 0 <= y < len(rows) and 0 <= x < len(rows[0]):
                            rows[y][x] = colour


def text_picture(lines, scale, colour, margin, line_gap, background=(0, 0, 0, 0)):
    """Lines of text on a background, left-aligned."""
    width = max(text_width(line, scale) for line in lines) + 2 * margin
    line_height = CELL_HEIGHT * scale + line_gap
    height = len(lines) * line_height - line_gap + 2 * margin
    rows = [[background] * width for _ in range(height)]
    for number, line in enumerate(lines):
        draw_text(rows, line, margin, margin + number * line_height, scale, colour)
    return rows


# ---- The drawings ----

WHITE = (255, 255, 255, 255)
BLUE = (0, 113, 197, 255)
LIGHT_BLUE = (0, 174, 239, 255)
DARK_BLUE = (0, 66, 128, 255)


def program_icon():
    """A blue disc with a white lightning stroke: the program's own mark."""
    return [
        (circle(0.5, 0.5, 0.47), BLUE),
        (ring(0.5, 0.5, 0.47, 0.40), LIGHT_BLUE),
        (polygon([(0.56, 0.14), (0.28, 0.56), (0.48, 0.56), (0.42, 0.86), (0.72, 0.42), (0.52, 0.42)]), WHITE),
    ]


def level_icon(colour, glyph):
    return [(circle(0.5, 0.5, 0.46), colour)] + [(shape, WHITE) for shape in glyph]


EXCLAMATION = [segment(0.5, 0.24, 0.5, 0.58, 0.13), circle(0.5, 0.75, 0.075)]
CROSS = [segment(0.32, 0.32, 0.68, 0.68, 0.12), segment(0.68, 0.32, 0.32, 0.68, 0.12)]
LETTER_I = [circle(0.5, 0.27, 0.075), segment(0.5, 0.43, 0.5, 0.76, 0.13)]
BUG = [circle(0.5, 0.56, 0.17), circle(0.5, 0.33, 0.09),
       segment(0.28, 0.46, 0.72, 0.46, 0.05), segment(0.28, 0.62, 0.72, 0.62, 0.05)]
DOTS = [circle(0.28, 0.5, 0.07), circle(0.5, 0.5, 0.07), circle(0.72, 0.5, 0.07)]


def warning_triangle():
    return [
        (polygon([(0.5, 0.06), (0.96, 0.9), (0.04, 0.9)]), (255, 140, 0, 255)),
        (segment(0.5, 0.34, 0.5, 0.62, 0.11), WHITE),
        (circle(0.5, 0.77, 0.065), WHITE),
    ]


def check_mark():
    return [
        (circle(0.5, 0.5, 0.46), (46, 160, 67, 255)),
        (segment(0.28, 0.52, 0.44, 0.68, 0.12), WHITE),
        (segment(0.44, 0.68, 0.74, 0.34, 0.12), WHITE),
    ]


def round_cross():
    return [
        (circle(0.5, 0.5, 0.44), (150, 150, 150, 255)),
        (segment(0.34, 0.34, 0.66, 0.66, 0.12), WHITE),
        (segment(0.66, 0.34, 0.34, 0.66, 0.12), WHITE),
    ]


def settings_gear():
    return [(gear(0.5, 0.5, 0.46, 0.36, 0.14, 8), (90, 98, 110, 255))]


def refresh_arrow():
    return [
        (ring(0.5, 0.5, 0.38, 0.25, 40, 320), (46, 125, 200, 255)),
        (polygon([(0.44, 0.02), (0.44, 0.36), (0.72, 0.19)]), (46, 125, 200, 255)),
    ]


def document():
    paper = polygon([(0.2, 0.06), (0.62, 0.06), (0.82, 0.26), (0.82, 0.94), (0.2, 0.94)])
    lines = [segment(0.32, y, 0.7, y, 0.05) for y in (0.42, 0.56, 0.7, 0.84)]
    return ([(paper, (120, 130, 140, 255)),
             (minus(rect(0.24, 0.1, 0.78, 0.9), polygon([(0.6, 0.0), (1.0, 0.0), (1.0, 0.3)])), WHITE),
             (polygon([(0.6, 0.08), (0.6, 0.28), (0.8, 0.28)]), (200, 205, 210, 255))]
            + [(line, (120, 130, 140, 255)) for line in lines])


def logo():
    """The page's logo: three rising bars in a rounded blue square."""
    return [
        (rect(0.04, 0.04, 0.96, 0.96, 0.16), BLUE),
        (rect(0.2, 0.56, 0.34, 0.8, 0.03), WHITE),
        (rect(0.43, 0.4, 0.57, 0.8, 0.03), WHITE),
        (rect(0.66, 0.22, 0.8, 0.8, 0.03), LIGHT_BLUE),
    ]


def pencil():
    """An edit mark: a slanted yellow pencil with a dark tip."""
    return [
        (segment(0.78, 0.22, 0.34, 0.66, 0.2), (230, 170, 30, 255)),
        (polygon([(0.22, 0.62), (0.38, 0.78), (0.1, 0.9)]), (60, 60, 60, 255)),
    ]


def add_sign():
    """A green disc with a white plus: add a row."""
    return [
        (circle(0.5, 0.5, 0.46), (46, 160, 67, 255)),
        (segment(0.27, 0.5, 0.73, 0.5, 0.14), WHITE),
        (segment(0.5, 0.27, 0.5, 0.73, 0.14), WHITE),
    ]


def remove_sign():
    """A red disc with a white minus: remove the selected rows."""
    return [
        (circle(0.5, 0.5, 0.46), (190, 0, 0, 255)),
        (segment(0.27, 0.5, 0.73, 0.5, 0.14), WHITE),
    ]


def vertical_banner():
    """The about box's right-hand banner: a blue band with rising light stripes
    and the logo's three bars at the foot."""
    layers = [(rect(0.0, 0.0, 1.0, 1.0), BLUE)]
    for offset in (-0.9, -0.5, -0.1, 0.3):
        layers.append((polygon([(0.0, 0.55 + offset), (1.0, 0.15 + offset),
                                (1.0, 0.25 + offset), (0.0, 0.65 + offset)]), (0, 137, 222, 255)))
    layers += [
        (rect(0.2, 0.86, 0.34, 0.94, 0.02), WHITE),
        (rect(0.43, 0.82, 0.57, 0.94, 0.02), WHITE),
        (rect(0.66, 0.78, 0.8, 0.94, 0.02), LIGHT_BLUE),
    ]
    return layers


# The GP flag bits the firmware-download tool reads, as the options dialog
# explains them.
GP_FLAG_LINES = [
    "Bit 0: force OS recovery",
    "Bit 1: cold reset after firmware recovery",
    "Bit 2: cold reset after OS recovery",
    "Bits 3-4: reserved",
    "Bit 5: OS download to DDR memory instead of eMMC",
    "Bits 6-30: reserved",
    "Bit 31: always set to 1",
]


def title_picture():
    """The about box's title: the program's mark and its name in blue."""
    scale = 3
    mark = render(36, program_icon())
    name = "Vorteq Lite"
    width = 36 + 10 + text_width(name, scale)
    rows = [[(0, 0, 0, 0)] * width for _ in range(40)]
    for y, row in enumerate(mark):
        for x, pixel in enumerate(row):
            rows[y + 2][x] = pixel
    draw_text(rows, name, 46, 9, scale, BLUE)
    return rows


PNGS = {
    "fatal.png": (32, level_icon((171, 0, 97, 255), CROSS)),
    "error.png": (32, level_icon((190, 0, 0, 255), EXCLAMATION)),
    "alert.png": (32, warning_triangle()),
    "info.png": (32, level_icon((0, 113, 197, 255), LETTER_I)),
    "debug.png": (32, level_icon((0, 128, 0, 255), BUG)),
    "trace.png": (32, level_icon((128, 128, 128, 255), DOTS)),
    "weather-clear.png": (32, check_mark()),
    "round-cross.png": (16, round_cross()),
    "preferences-system.png": (32, settings_gear()),
    "refresh.png": (32, refresh_arrow()),
    "doc.png": (32, document()),
    "edit.png": (32, pencil()),
    "list-add.png": (22, add_sign()),
    "list-remove.png": (22, remove_sign()),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (size, layers) in sorted(PNGS.items()):
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(png_bytes(render(size, layers)))
    with open(os.path.join(OUT, "logo.png"), "wb") as out:
        out.write(png_bytes(render(75, logo(), height=76)))
    with open(os.path.join(OUT, "vertical_banner.png"), "wb") as out:
        out.write(png_bytes(render(103, vertical_banner(), height=262)))
    with open(os.path.join(OUT, "gpflag.png"), "wb") as out:
        out.write(png_bytes(text_picture(GP_FLAG_LINES, 2, (40, 40, 40, 255), 6, 6, WHITE)))
    with open(os.path.join(OUT, "title_vtq.png"), "wb") as out:
        out.write(png_bytes(title_picture()))
    with open(os.path.join(OUT, "vorteqlite.ico"), "wb") as out:
        out.write(ico_bytes([render(size, program_icon()) for size in (16, 32, 48)]))


if __name__ == "__main__":
    main()

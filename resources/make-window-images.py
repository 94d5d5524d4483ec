#!/usr/bin/env python3
"""Draws the images of the main window and the device panels into
resources/icons: tool-button and menu icons, the phone pictures, the battery
gauges, the flash-file kinds and the splash picture. Plain shapes, each pixel
sampled 2 x 2 times, written as PNG files. Run it from anywhere; it rewrites
every image it draws:

    python3 resources/make-window-images.py
"""

import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# The shapes and the PNG writer are those of the program's other images.
_spec = importlib.util.spec_from_file_location("make_images", os.path.join(HERE, "make-images.py"))
shared = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(shared)
rect, circle, polygon, minus = shared.rect, shared.circle, shared.polygon, shared.minus

OUT = os.path.join(HERE, "icons")
SAMPLES = 2

BLUE = (0, 113, 197, 255)
DARK = (0, 66, 128, 255)
LIGHT = (0, 174, 239, 255)
WHITE = (255, 255, 255, 255)
GREY = (147, 149, 152, 255)
GREEN = (40, 170, 60, 255)
ORANGE = (240, 140, 20, 255)
RED = (210, 40, 40, 255)
BLACK = (30, 30, 30, 255)


def render(width, height, layers, background=(0, 0, 0, 0)):
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            r, g, b, a = [c / 255.0 for c in background[:3]] + [background[3] / 255.0]
            r, g, b = r * a, g * a, b * a
            for shape, colour in layers:
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if shape((px + (sx + 0.5) / SAMPLES) / width, (py + (sy + 0.5) / SAMPLES) / height):
                            hits += 1
                if hits == 0:
                    continue
                cover = hits / (SAMPLES * SAMPLES) * colour[3] / 255.0
                r = colour[0] / 255.0 * cover + r * (1 - cover)
                g = colour[1] / 255.0 * cover + g * (1 - cover)
                b = colour[2] / 255.0 * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            if a > 0:
                row.append((round(r / a * 255), round(g / a * 255), round(b / a * 255), round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def write_png(name, rows):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(shared.png_bytes(rows))


def phone(colour, screen):
    body = rect(0.12, 0.02, 0.88, 0.98)
    return [(body, colour), (rect(0.2, 0.1, 0.8, 0.82), screen), (circle(0.5, 0.9, 0.05), screen)]


def battery(level, colour):
    shell = minus(rect(0.02, 0.1, 0.9, 0.9), rect(0.1, 0.25, 0.82, 0.75))
    layers = [(shell, BLACK), (rect(0.9, 0.3, 0.98, 0.7), BLACK)]
    if level > 0:
        layers.append((rect(0.14, 0.3, 0.14 + 0.64 * level, 0.7), colour))
    return layers


def document(mark, colour):
    page = polygon([(0.2, 0.05), (0.65, 0.05), (0.82, 0.22), (0.82, 0.95), (0.2, 0.95)])
    layers = [(page, GREY), (polygon([(0.25, 0.1), (0.62, 0.1), (0.77, 0.25), (0.77, 0.9), (0.25, 0.9)]), WHITE)]
    if mark:
        layers.append((mark, colour))
    return layers


def bolt(colour):
    return [(polygon([(0.55, 0.05), (0.25, 0.55), (0.48, 0.55), (0.4, 0.95), (0.75, 0.4), (0.52, 0.4), (0.62, 0.05)]), colour)]


def main():
    os.makedirs(OUT, exist_ok=True)
    images = {
        "phone_connected.png": (35, 60, phone(DARK, (120, 200, 255, 255))),
        "phone_disconnected.png": (35, 60, phone(GREY, (215, 215, 215, 255))),
        "battery_horizontal_0percent2.png": (42, 22, battery(0.05, RED)),
        "battery_horizontal_10percent.png": (42, 22, battery(0.12, RED)),
        "battery_horizontal_20percent.png": (42, 22, battery(0.22, ORANGE)),
        "battery_horizontal_40percent.png": (42, 22, battery(0.42, GREEN)),
        "battery_horizontal_60percent.png": (42, 22, battery(0.62, GREEN)),
        "battery_horizontal_80percent.png": (42, 22, battery(0.82, GREEN)),
        "battery_horizontal_100percent.png": (42, 22, battery(1.0, GREEN)),
        "battery_horizontal_unknown.png": (42, 22, battery(0, GREY) + [(rect(0.42, 0.38, 0.52, 0.62), GREY)]),
        "blank_file.png": (35, 35, document(None, GREY)),
        "fastboot_dnx_file.png": (35, 35, document(rect(0.32, 0.3, 0.7, 0.7), ORANGE)),
        "fastboot_file.png": (35, 35, document(rect(0.32, 0.3, 0.7, 0.7), BLUE)),
        "ota_file.png": (35, 35, document(circle(0.51, 0.5, 0.18), GREEN)),
        "unknown_file.png": (35, 35, document(polygon([(0.4, 0.45), (0.51, 0.3), (0.62, 0.45), (0.51, 0.7)]), GREY)),
        "flash.png": (60, 30, [(polygon([(0.55, 0.05), (0.35, 0.55), (0.5, 0.55), (0.43, 0.95), (0.67, 0.4), (0.52, 0.4), (0.62, 0.05)]), WHITE)]),
        "flash-logo-64.png": (64, 64, [(circle(0.5, 0.5, 0.48), BLUE)] + bolt(WHITE)),
        "editor.png": (40, 40, document(rect(0.32, 0.35, 0.7, 0.42), BLUE) + [(rect(0.32, 0.55, 0.7, 0.62), BLUE)]),
        "save.png": (55, 25, [(rect(0.35, 0.05, 0.65, 0.95), WHITE), (rect(0.4, 0.1, 0.6, 0.4), BLUE), (rect(0.4, 0.6, 0.6, 0.9), DARK)]),
        "Clear.png": (55, 25, [(polygon([(0.38, 0.2), (0.42, 0.1), (0.5, 0.42), (0.58, 0.1), (0.62, 0.2), (0.54, 0.5), (0.62, 0.8), (0.58, 0.9), (0.5, 0.58), (0.42, 0.9), (0.38, 0.8), (0.46, 0.5)]), WHITE)]),
        "export.png": (32, 32, [(rect(0.1, 0.55, 0.9, 0.9), BLUE), (polygon([(0.5, 0.05), (0.8, 0.4), (0.6, 0.4), (0.6, 0.6), (0.4, 0.6), (0.4, 0.4), (0.2, 0.4)]), GREEN)]),
        "import.png": (32, 32, [(rect(0.1, 0.55, 0.9, 0.9), BLUE), (polygon([(0.5, 0.6), (0.8, 0.25), (0.6, 0.25), (0.6, 0.05), (0.4, 0.05), (0.4, 0.25), (0.2, 0.25)]), ORANGE)]),
        "config.png": (32, 32, [(minus(circle(0.5, 0.5, 0.42), circle(0.5, 0.5, 0.16)), GREY)]),
        "configuration-settings.png": (32, 32, [(minus(circle(0.5, 0.5, 0.42), circle(0.5, 0.5, 0.16)), BLUE)]),
        "update.png": (32, 32, [(minus(circle(0.5, 0.5, 0.42), circle(0.5, 0.5, 0.28)), GREEN), (polygon([(0.5, 0.0), (0.75, 0.2), (0.5, 0.35)]), GREEN)]),
    }
    for name, (width, height, layers) in sorted(images.items()):
        write_png(name, render(width, height, layers))

    # The splash picture: the blue gradient of the tool column with the logo.
    width, height = 797, 597
    rows = []
    for py in range(height):
        t = py / (height - 1)
        colour = tuple(round(DARK[i] * t + BLUE[i] * (1 - t)) for i in range(3)) + (255,)
        rows.append([colour] * width)
    logo = render(200, 200, [(circle(0.5, 0.5, 0.48), WHITE)] + bolt(BLUE))
    for y in range(200):
        for x in range(200):
            pixel = logo[y][x]
            if pixel[3]:
                base = rows[150 + y][298 + x]
                a = pixel[3] / 255.0
                rows[150 + y][298 + x] = tuple(round(pixel[i] * a + base[i] * (1 - a)) for i in range(3)) + (255,)
    write_png("splash_vorteq.png", [list(row) for row in rows])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws tovr's icon: a folder crossed by a two-headed arrow, for a tool that turns paths one way
and back. The shapes below are the one source of every copy of the icon; this script writes them
all with the standard library only, so the pictures can be made again anywhere:
python3 tools/window-icon.py

  window/qt/resources/tovr.png                           32x32, carried inside the window program
  data/icons/hicolor/NxN/apps/io.github.tovr.Tovr.png    16 to 256, for the desktop's menus
  data/icons/hicolor/scalable/apps/io.github.tovr.Tovr.svg

The shapes are laid out on a 32-unit grid with edges on half units, so the 32x32 picture is crisp;
the other sizes are the same shapes scaled. (tools/windows-icon.py makes the Windows .ico from the
32x32 picture.)
"""
import os
import struct
import sys
import zlib

GRID = 32  # the units the shapes are given in
SAMPLES = 4  # per axis; edges get smooth coverage instead of jagged steps
APP_ID = "io.github.tovr.Tovr"
PNG_SIZES = (16, 32, 48, 64, 128, 256)


# Each shape is a test for "is this point inside", its bounding box (so that a large picture
# tests only the pixels a shape can touch) and the same outline as an SVG element.
class Shape:
    def __init__(self, inside, box, svg):
        self.inside, self.box, self.svg = inside, box, svg


def num(value):
    return f"{value:g}"


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    svg = (f'<rect x="{num(x0)}" y="{num(y0)}" width="{num(x1 - x0)}" height="{num(y1 - y0)}" '
           f'rx="{num(r)}"')
    return Shape(inside, (x0, y0, x1, y1), svg)


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    xs, ys = [p[0] for p in points], [p[1] for p in points]
    svg = '<polygon points="' + " ".join(f"{num(x)},{num(y)}" for x, y in points) + '"'
    return Shape(inside, (min(xs), min(ys), max(xs), max(ys)), svg)


def arrow(inset):
    # Two-headed arrow along y = 19.5; `inset` shrinks it to leave an outline around the fill.
    head, mid, half_shaft, half_head = 9.0, 19.5, 2.2 - inset, 6.0 - inset * 1.6
    left, right = 3.5 + inset * 1.6, 28.5 - inset * 1.6
    return polygon([
        (left, mid), (left + head, mid - half_head), (left + head, mid - half_shaft),
        (right - head, mid - half_shaft), (right - head, mid - half_head), (right, mid),
        (right - head, mid + half_head), (right - head, mid + half_shaft),
        (left + head, mid + half_shaft), (left + head, mid + half_head),
    ])


LAYERS = [
    (rounded_rect(2.5, 4.5, 14.5, 10.5, 1.5), (138, 90, 0)),       # tab outline
    (rounded_rect(3.5, 5.5, 13.5, 10.5, 1.0), (240, 176, 48)),     # tab
    (rounded_rect(1.5, 8.5, 30.5, 28.5, 2.0), (138, 90, 0)),       # body outline
    (rounded_rect(2.5, 9.5, 29.5, 27.5, 1.5), (246, 196, 72)),     # body
    (rounded_rect(2.5, 12.5, 29.5, 27.5, 1.5), (252, 214, 110)),   # front flap
    (arrow(0.0), (255, 255, 255)),                                 # arrow halo
    (arrow(1.0), (30, 90, 168)),                                   # arrow
]


def render(size):
    scale = GRID / size  # grid units per pixel
    pixels = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]
    for shape, color in LAYERS:
        x0, y0, x1, y1 = (int(v / scale) for v in shape.box)
        for py in range(max(y0 - 1, 0), min(y1 + 2, size)):
            row = pixels[py]
            for px in range(max(x0 - 1, 0), min(x1 + 2, size)):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        x = (px + (sx + 0.5) / SAMPLES) * scale
                        y = (py + (sy + 0.5) / SAMPLES) * scale
                        hits += shape.inside(x, y)
                cover = hits / (SAMPLES * SAMPLES)
                if cover == 0:
                    continue
                # "over" compositing of this layer on what is below it
                r, g, b, a = row[px]
                out_a = cover + a * (1 - cover)
                row[px] = ((color[0] * cover + r * a * (1 - cover)) / out_a,
                           (color[1] * cover + g * a * (1 - cover)) / out_a,
                           (color[2] * cover + b * a * (1 - cover)) / out_a, out_a)
    return [[(round(r), round(g), round(b), round(a * 255)) for r, g, b, a in row] for row in pixels]


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    size = len(pixels)
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in pixels)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    lines = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{GRID}" height="{GRID}" '
             f'viewBox="0 0 {GRID} {GRID}">']
    for shape, color in LAYERS:
        lines.append(f'  {shape.svg} fill="#{color[0]:02x}{color[1]:02x}{color[2]:02x}"/>')
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def write(root, relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    # An optional folder argument writes the set below it instead of into the source tree, so a
    # test can compare a fresh set with the committed one.
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..")
    icons = os.path.join("data", "icons", "hicolor")
    write(root, os.path.join(icons, "scalable", "apps", APP_ID + ".svg"), svg().encode())
    for size in PNG_SIZES:
        picture = png(render(size))
        write(root, os.path.join(icons, f"{size}x{size}", "apps", APP_ID + ".png"), picture)
        if size == GRID:
            write(root, os.path.join("window", "qt", "resources", "tovr.png"), picture)


if __name__ == "__main__":
    main()

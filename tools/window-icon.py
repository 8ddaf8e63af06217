#!/usr/bin/env python3
"""Draws the window's 32x32 icon: a folder crossed by a two-headed arrow, for a tool that turns
paths one way and back. Writes window/qt/resources/tovr.png with the standard library only, so the
picture can be made again anywhere: python3 tools/window-icon.py
"""
import os
import struct
import zlib

SIZE = 32
SAMPLES = 4  # per axis; edges get smooth coverage instead of jagged steps


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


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

    return inside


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


def render():
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            r = g = b = a = 0.0
            for shape, color in LAYERS:
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        x = px + (sx + 0.5) / SAMPLES
                        y = py + (sy + 0.5) / SAMPLES
                        hits += shape(x, y)
                cover = hits / (SAMPLES * SAMPLES)
                if cover == 0:
                    continue
                # "over" compositing of this layer on what is below it
                out_a = cover + a * (1 - cover)
                r = (color[0] * cover + r * a * (1 - cover)) / out_a
                g = (color[1] * cover + g * a * (1 - cover)) / out_a
                b = (color[2] * cover + b * a * (1 - cover)) / out_a
                a = out_a
            row.append((round(r), round(g), round(b), round(a * 255)))
        pixels.append(row)
    return pixels


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in pixels)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "window", "qt", "resources", "tovr.png")
    with open(target, "wb") as out:
        out.write(png(render()))


if __name__ == "__main__":
    main()

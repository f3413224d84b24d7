#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the bundle's three icons and packs them into .icns files with png2icns.

    python3 resources/icons/draw_icons.py        # rewrites resources/*.icns

The shapes are signed distance functions in a unit square (x to the right, y downwards),
so every size is drawn from the same description and edges are antialiased by coverage.
The .icns files are committed; the build does not run this script.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

SIZES = (16, 32, 48, 128, 256)
HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(HERE)


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return d


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring_arc(cx, cy, r, width, start, end):
    """A ring of the given width, kept between the angles start and end (radians, clockwise
    from the right, since y grows downwards)."""
    def d(x, y):
        a = math.atan2(y - cy, x - cx) % (2 * math.pi)
        s, e = start % (2 * math.pi), end % (2 * math.pi)
        inside = (s <= a <= e) if s <= e else (a >= s or a <= e)
        if inside:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        ends = [(cx + r * math.cos(t), cy + r * math.sin(t)) for t in (start, end)]
        return min(math.hypot(x - px, y - py) for px, py in ends) - width / 2
    return d


def polygon(points):
    def d(x, y):
        dist, sign = float("inf"), 1.0
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            dist = min(dist, math.hypot(wx - ex * t, wy - ey * t))
            if (ay <= y < by or by <= y < ay) and x < ax + (y - ay) * ex / ey:
                sign = -sign
        return sign * dist
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def vertical(top, bottom, y0, y1):
    def paint(x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return paint


def solid(rgb):
    return lambda x, y: rgb


def drive_layers(body_top, body_bottom, panel, led):
    """A disk drive seen from the front: body, front panel, activity light."""
    return [
        (rounded_rect(0.06, 0.24, 0.94, 0.80, 0.09), solid((0.20, 0.22, 0.26)), 1.0),
        (rounded_rect(0.08, 0.26, 0.92, 0.78, 0.075), vertical(body_top, body_bottom, 0.26, 0.78), 1.0),
        (rounded_rect(0.14, 0.58, 0.86, 0.71, 0.035), solid(panel), 1.0),
        (circle(0.77, 0.645, 0.035), solid(led), 1.0),
        (rounded_rect(0.12, 0.30, 0.88, 0.34, 0.02), solid((1.0, 1.0, 1.0)), 0.35),
    ]


def app_icon():
    plus = union(rounded_rect(0.715, 0.585, 0.765, 0.815, 0.012), rounded_rect(0.625, 0.675, 0.855, 0.725, 0.012))
    return drive_layers((0.86, 0.88, 0.91), (0.58, 0.61, 0.66), (0.30, 0.33, 0.38), (0.35, 0.85, 0.40)) + [
        (circle(0.74, 0.70, 0.19), solid((0.10, 0.35, 0.15)), 1.0),
        (circle(0.74, 0.70, 0.17), vertical((0.40, 0.85, 0.35), (0.12, 0.55, 0.18), 0.53, 0.87), 1.0),
        (plus, solid((1.0, 1.0, 1.0)), 1.0),
    ]


def app_logo():
    arrow = polygon([(0.60, 0.40), (0.80, 0.40), (0.80, 0.33), (0.95, 0.47), (0.80, 0.61), (0.80, 0.54), (0.60, 0.54)])
    return [
        (rounded_rect(0.04, 0.30, 0.80, 0.64, 0.06), solid((0.18, 0.20, 0.24)), 1.0),
        (rounded_rect(0.06, 0.32, 0.78, 0.62, 0.045), solid((0.93, 0.94, 0.96)), 1.0),
        (rounded_rect(0.09, 0.36, 0.46, 0.58, 0.03), vertical((0.45, 0.62, 0.95), (0.15, 0.32, 0.72), 0.36, 0.58), 1.0),
        (rounded_rect(0.48, 0.36, 0.75, 0.58, 0.03), vertical((0.50, 0.88, 0.45), (0.15, 0.58, 0.20), 0.36, 0.58), 1.0),
        (arrow, solid((0.10, 0.45, 0.15)), 1.0),
        (rounded_rect(0.09, 0.70, 0.75, 0.74, 0.02), solid((0.55, 0.58, 0.63)), 1.0),
        (rounded_rect(0.09, 0.70, 0.46, 0.74, 0.02), solid((0.20, 0.36, 0.78)), 1.0),
    ]


def unknown_device():
    question = union(
        ring_arc(0.50, 0.40, 0.085, 0.05, math.radians(180), math.radians(90)),
        rounded_rect(0.475, 0.47, 0.525, 0.54, 0.01),
    )
    return drive_layers((0.84, 0.84, 0.84), (0.55, 0.55, 0.55), (0.35, 0.35, 0.35), (0.62, 0.62, 0.62)) + [
        (question, solid((0.22, 0.22, 0.22)), 1.0),
        (circle(0.50, 0.635, 0.032), solid((0.95, 0.95, 0.95)), 1.0),
    ]


def render(layers, size):
    rows = []
    for py in range(size):
        row = bytearray()
        y = (py + 0.5) / size
        for px in range(size):
            x = (px + 0.5) / size
            r = g = b = a = 0.0
            for shape, paint, opacity in layers:
                cover = max(0.0, min(1.0, 0.5 - shape(x, y) * size)) * opacity
                if cover <= 0.0:
                    continue
                cr, cg, cb = paint(x, y)
                na = cover + a * (1 - cover)
                r = (cr * cover + r * a * (1 - cover)) / na
                g = (cg * cover + g * a * (1 - cover)) / na
                b = (cb * cover + b * a * (1 - cover)) / na
                a = na
            row += bytes(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    icons = {"AppIcon.icns": app_icon(), "AppLogo.icns": app_logo(), "unknownDevice.icns": unknown_device()}
    with tempfile.TemporaryDirectory() as tmp:
        for name, layers in icons.items():
            pngs = []
            for size in SIZES:
                png = os.path.join(tmp, "%s-%d.png" % (name[:-5], size))
                write_png(png, render(layers, size))
                pngs.append(png)
            out = os.path.join(RESOURCES, name)
            subprocess.run(["png2icns", out] + pngs, check=True, stdout=subprocess.DEVNULL)
            print("wrote", out)
            if len(sys.argv) > 1 and sys.argv[1] == "--keep-png":
                subprocess.run(["cp", pngs[-1], os.path.join(sys.argv[2], name[:-5] + ".png")], check=True)


if __name__ == "__main__":
    main()

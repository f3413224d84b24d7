#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the installed hicolor icons against the bundle's icon family, as icns2png reads it.

    icons.py ICON-DIR NAME REFERENCE-DIR

REFERENCE-DIR holds icns2png's PNGs of the family (*_SIZExSIZEx32.png). An icon of a size the
family holds must be that element pixel for pixel. A smaller size must be the smallest larger
element scaled down: each pixel the average of the area it covers there (in premultiplied alpha),
within rounding. A size past the largest element must look like it: the same coverage and colour
in each cell of an 8 x 8 grid, within a small tolerance.
"""
import glob
import re
import struct
import sys
import zlib

SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
GRID = 8
TOLERANCE = 12  # of 255, per channel and cell
ROUNDING = 2  # of 255, per channel and pixel


def read_png(path):
    """Pixels of an 8-bit RGBA, non-interlaced PNG as (size, bytes of rows)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0) or width != height:
        raise ValueError(path + ": not a square 8-bit RGBA PNG")
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, b"".join(rows)


def grid(size, pixels):
    """Mean premultiplied colour and alpha of each cell of a GRID x GRID grid."""
    sums = [[0.0] * 4 for _ in range(GRID * GRID)]
    counts = [0] * (GRID * GRID)
    for y in range(size):
        gy = y * GRID // size
        for x in range(size):
            cell = gy * GRID + x * GRID // size
            r, g, b, a = pixels[(y * size + x) * 4:(y * size + x) * 4 + 4]
            s = sums[cell]
            s[0] += r * a / 255
            s[1] += g * a / 255
            s[2] += b * a / 255
            s[3] += a
            counts[cell] += 1
    return [[v / counts[i] for v in s] for i, s in enumerate(sums)]


def area_average(size, pixels, to):
    """The image scaled down to `to` pixels: each new pixel the exact average of its area."""
    ratio = size / to
    out = []
    for y in range(to):
        y0, y1 = y * ratio, (y + 1) * ratio
        for x in range(to):
            x0, x1 = x * ratio, (x + 1) * ratio
            acc = [0.0] * 4
            for sy in range(int(y0), min(size, int(-(-y1 // 1)))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(size, int(-(-x1 // 1)))):
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    if w <= 0:
                        continue
                    r, g, b, a = pixels[(sy * size + sx) * 4:(sy * size + sx) * 4 + 4]
                    acc[0] += r * a / 255 * w
                    acc[1] += g * a / 255 * w
                    acc[2] += b * a / 255 * w
                    acc[3] += a * w
            out.append([v / (ratio * ratio) for v in acc])
    return out


def premultiplied(pixels):
    return [[pixels[i] * pixels[i + 3] / 255, pixels[i + 1] * pixels[i + 3] / 255,
             pixels[i + 2] * pixels[i + 3] / 255, pixels[i + 3]] for i in range(0, len(pixels), 4)]


def main():
    icon_dir, name, reference_dir = sys.argv[1:4]
    references = {}
    for path in glob.glob(reference_dir + "/*x32.png"):
        m = re.search(r"_(\d+)x(\d+)x32\.png$", path)
        if m:
            references[int(m.group(1))] = read_png(path)[1]
    if not references:
        print("FAIL: no reference images in " + reference_dir)
        return 1
    largest = max(references)
    largest_grid = grid(largest, references[largest])
    failures = 0
    for size in SIZES:
        path = "%s/%dx%d/apps/%s.png" % (icon_dir, size, size, name)
        try:
            got_size, pixels = read_png(path)
        except (OSError, ValueError) as e:
            print("FAIL: %s" % e)
            failures += 1
            continue
        if got_size != size:
            print("FAIL: %s is %dx%d" % (path, got_size, got_size))
            failures += 1
        elif size in references:
            if pixels != references[size]:
                print("FAIL: %dx%d differs from the family's element of that size" % (size, size))
                failures += 1
        elif size < largest:
            source = min(r for r in references if r > size)
            want = area_average(source, references[source], size)
            worst = max(abs(a - b) for pa, pb in zip(premultiplied(pixels), want) for a, b in zip(pa, pb))
            if worst > ROUNDING:
                print("FAIL: %dx%d is not the %dx%d element scaled down (a pixel differs by %.1f)"
                      % (size, size, source, source, worst))
                failures += 1
        else:
            worst = max(abs(a - b) for ca, cb in zip(grid(size, pixels), largest_grid) for a, b in zip(ca, cb))
            if worst > TOLERANCE:
                print("FAIL: %dx%d does not look like the %dx%d element (a cell differs by %.1f)"
                      % (size, size, largest, largest, worst))
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

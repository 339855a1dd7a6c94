#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes the hicolor icons of devexwin from the window icon shell/win/devexwin_icon.xpm:
PNG files at 16, 32, 64, 128 and 256 pixels (whole multiples keep the pixel picture sharp;
16 averages each 2x2 block) and one SVG with a square per pixel run.

    packaging/icons/make_icons.py      (writes packaging/icons/<size>/devexwin.png, devexwin.svg)
"""
import os
import re
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(here, "..", "..", "shell", "win", "devexwin_icon.xpm")


def read_xpm(path):
    strings = re.findall(r'"([^"]*)"', open(path).read())
    width, height, colours, chars = map(int, strings[0].split())
    palette = {}
    for line in strings[1:1 + colours]:
        key, value = line[:chars], line[chars:].split()[-1]
        palette[key] = None if value == "None" else tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
    rows = strings[1 + colours:1 + colours + height]
    return [[palette[row[x * chars:(x + 1) * chars]] for x in range(width)] for row in rows]


def rgba(pixel):
    return (0, 0, 0, 0) if pixel is None else pixel + (255,)


def scaled(picture, size):
    height, width = len(picture), len(picture[0])
    if size >= width:
        factor = size // width
        return [[rgba(picture[y // factor][x // factor]) for x in range(size)] for y in range(size)]
    factor = width // size
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            block = [rgba(picture[y * factor + j][x * factor + i]) for j in range(factor) for i in range(factor)]
            alpha = sum(p[3] for p in block)
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            # Weigh colours by their cover so that transparent pixels do not darken edges.
            colour = tuple(round(sum(p[c] * p[3] for p in block) / alpha) for c in range(3))
            row.append(colour + (round(alpha / len(block)),))
        out.append(row)
    return out


def write_png(path, pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)


def write_svg(path, picture):
    height, width = len(picture), len(picture[0])
    rects = []
    for y, row in enumerate(picture):
        x = 0
        while x < width:
            pixel = row[x]
            run = 1
            while x + run < width and row[x + run] == pixel:
                run += 1
            if pixel is not None:
                rects.append('<rect x="%d" y="%d" width="%d" height="1" fill="#%02x%02x%02x"/>' % ((x, y, run) + pixel))
            x += run
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'shape-rendering="crispEdges">\n<title>devexwin</title>\n%s\n</svg>\n'
           % (width * 4, height * 4, width, height, "\n".join(rects)))
    open(path, "w").write(svg)


picture = read_xpm(source)
for size in (16, 32, 64, 128, 256):
    write_png(os.path.join(here, str(size), "devexwin.png"), scaled(picture, size))
write_svg(os.path.join(here, "devexwin.svg"), picture)

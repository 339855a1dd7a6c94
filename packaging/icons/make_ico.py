#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Packs the PNG icons (packaging/icons/<size>/devexwin.png) into one Windows
icon file, packaging/icons/devex.ico, for the version resource of devex.exe.
Each image is stored as PNG, which Windows takes in icon files since Vista.

    packaging/icons/make_ico.py
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
sizes = [16, 32, 64, 128, 256]
images = [open(os.path.join(here, str(size), "devexwin.png"), "rb").read() for size in sizes]

header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, count
directory = b""
offset = len(header) + 16 * len(images)
for size, image in zip(sizes, images):
    side = 0 if size == 256 else size  # 0 means 256
    directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
with open(os.path.join(here, "devex.ico"), "wb") as out:
    out.write(header + directory + b"".join(images))

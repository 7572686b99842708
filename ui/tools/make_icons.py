#!/usr/bin/env python3
"""Draws the application's own icons (a ring with an orbiting dot) into ui/public as PNG
files and an ICO that wraps the 32-pixel PNG. Pure Python, no image library needed."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "public")


def pixel(x, y, n):
    c = (n - 1) / 2
    r = math.hypot(x - c, y - c) / (n / 2)
    dot = math.hypot(x - n * 0.734, y - n * 0.281) / (n / 2)
    if r > 0.97:
        return (0, 0, 0, 0)
    if dot < 0.17 or 0.44 < r < 0.60:
        return (255, 255, 255, 255)
    return (17, 17, 17, 255)


def png(n):
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(png32):
    entry = struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(png32), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + png32


os.makedirs(OUT, exist_ok=True)
small = png(32)
with open(os.path.join(OUT, "favicon-32x32.png"), "wb") as f:
    f.write(small)
with open(os.path.join(OUT, "favicon.ico"), "wb") as f:
    f.write(ico(small))
with open(os.path.join(OUT, "apple-touch-icon.png"), "wb") as f:
    f.write(png(180))

#!/usr/bin/env python3
"""Draws the program's icon (a shield in the console's colours with a check mark) into a
Windows .ico holding 16, 24, 32, 48, 64 and 256 pixel images. Made once and committed:
    scripts/make_windows_icon.py src/app/windows/quillo.ico"""
import struct
import sys
import zlib

TEAL = (0x4E, 0xCD, 0xC4)
NAVY = (0x1A, 0x1A, 0x2E)
WHITE = (0xFF, 0xFF, 0xFF)


def half_width(y, scale):
    """Half the shield's width at height y (0 top, 1 bottom), scaled, or None outside."""
    top, bottom = 0.06, 0.95
    if y < top or y > bottom:
        return None
    t = (y - top) / (bottom - top)
    w = 0.42 * scale
    if t < 0.5:
        return w
    # The lower half narrows to the tip along a curve.
    u = (t - 0.5) / 0.5
    return w * (1 - u ** 1.8)


def on_check(x, y):
    """The check mark: two thick strokes."""
    def near(ax, ay, bx, by, r):
        dx, dy = bx - ax, by - ay
        k = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + k * dx, ay + k * dy
        return (x - px) ** 2 + (y - py) ** 2 <= r * r
    return near(0.32, 0.47, 0.45, 0.62, 0.055) or near(0.45, 0.62, 0.70, 0.33, 0.055)


def colour_at(x, y):
    w = half_width(y, 1.0)
    if w is None or abs(x - 0.5) > w:
        return None
    inner = half_width((y - 0.5) / 0.84 + 0.5, 0.84)
    if inner is not None and abs(x - 0.5) <= inner * 0.84 and 0.12 < y < 0.88:
        return WHITE if on_check(x, y) else NAVY
    return TEAL


def image(size):
    samples = 4
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(samples):
                for si in range(samples):
                    c = colour_at((i + (si + 0.5) / samples) / size,
                                  (j + (sj + 0.5) / samples) / size)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (samples * samples)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(out):
    sizes = [16, 24, 32, 48, 64, 256]
    pngs = [image(s) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    entries = b""
    for s, png in zip(sizes, pngs):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(pngs))


if __name__ == "__main__":
    main(sys.argv[1])

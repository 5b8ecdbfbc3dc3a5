#!/usr/bin/env python3
"""Turns an X window dump (xwd, 24 or 32 bits per pixel, ZPixmap) into a PNG and prints how
many distinct colours it holds, so a script can tell a drawn window from a blank one.
Usage: xwd_to_png.py DUMP.xwd OUT.png"""
import struct
import sys
import zlib


def main(source, target):
    data = open(source, "rb").read()
    header_size = struct.unpack(">I", data[0:4])[0]
    fields = struct.unpack(">25I", data[:100])
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colormap_entries = fields[19]
    offset = header_size + colormap_entries * 12
    step = bits_per_pixel // 8
    if step not in (3, 4):
        sys.exit(f"xwd_to_png.py: {bits_per_pixel} bits per pixel are not handled")
    rows, colours = [], set()
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        out = bytearray([0])
        for x in range(0, len(line), step):
            px = line[x:x + step]
            # LSBFirst (0): blue, green, red in memory order.
            b, g, r = (px[0], px[1], px[2]) if byte_order == 0 else (px[-1], px[-2], px[-3])
            out += bytes((r, g, b))
            colours.add((r, g, b))
        rows.append(bytes(out))

    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload +
                struct.pack(">I", zlib.crc32(kind + payload)))
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
    open(target, "wb").write(png)
    print(len(colours))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_rfb_decoder into rfb-seeds/ (run from anywhere).

Each seed: pixel-format choice, encoding choice (0 raw, 1 RRE, 2 Hextile, 3 ZRLE, 4 cursor),
width and height (big-endian 16 bits), then the server's bytes for a few rectangles."""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rfb-seeds")


def header(fmt, enc, w, h):
    return bytes([fmt, enc]) + struct.pack(">HH", w, h)


def px(v):
    return struct.pack("<I", v)


def cpx(v):
    return px(v)[:3]


def zrle_seed():
    z = zlib.compressobj(6)
    tiles_a = b"\x01" + cpx(0x112233) + b"\x01" + cpx(0x445566) + b"\x01" + cpx(7) + b"\x01" + cpx(8)
    raw = b"\x00" + b"".join(cpx(i * 0x010101) for i in range(36 * 6))
    tiles_b = (b"\x83" + cpx(1) + cpx(2) + cpx(3) + b"\x81\xff\xff\x0a\x02\x80\x10"
               + b"\x80" + b"\xff" * 13 + b"\xf1"
               + b"\x80" + cpx(9) + b"\xff" * 9 + b"\x08"
               + b"\x03" + cpx(4) + cpx(5) + cpx(6) + bytes(range(6 * 16)) + raw)
    out = header(0, 3, 100, 70)
    for tiles in (tiles_a, tiles_b):
        piece = z.compress(tiles) + z.flush(zlib.Z_SYNC_FLUSH)
        out += struct.pack(">I", len(piece)) + piece
    return out


def rre_seed():
    subs = px(0xFF) + struct.pack(">HHHH", 10, 0, 20, 1) + px(0xFF00) + struct.pack(">HHHH", 40, 3, 5, 2)
    return header(1, 1, 16, 4) + struct.pack(">I", 2) + b"\x01\x02" + subs + struct.pack(">I", 0) + b"\x03\x04"


def hextile_seed():
    tile = b"\x00" + b"\x02" + px(0xFF0000) + b"\x01" + bytes(4 * 5 * 16)
    tile += b"\x1e" + px(1) + px(2) + b"\x02" + px(3) + b"\x00\xff" + px(4) + b"\x11\x22"
    return header(0, 2, 21, 32) + tile


def cursor_seed():
    return header(1, 4, 9, 2) + bytes(range(36)) + b"\x80\x80\xff\x00"


def raw_seed():
    return header(5, 0, 3, 2) + bytes(range(18)) + bytes(range(18, 36))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in {"zrle": zrle_seed(), "rre": rre_seed(), "hextile": hextile_seed(),
                       "cursor": cursor_seed(), "raw-24bit": raw_seed()}.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the seed corpus of the loadBMP fuzz target: small valid BMP files and broken ones.

Usage: /usr/bin/python3 tests/fuzz/make_corpus.py [FOLDER]   (default: tests/fuzz/corpus/loadbmp)
"""
import os
import struct
import sys


def bmp(width=3, height=2, bits=24, compression=0, bi_size=40, gap=0, trailing=0,
        off_bits=None, bf_size=None, size_image=None, pixel_bytes=None, cut=None,
        magic=b"BM", padding=0):
    stride = 3 * width + width % 4 if width > 0 else 0
    rows = abs(height)
    if pixel_bytes is None:
        pixel_bytes = stride * rows
    pixels = bytearray()
    for i in range(pixel_bytes):
        r, k = (i // stride, i % stride) if stride else (0, 0)
        pixels.append((k * 7 + r * 29 + 1) & 0xFF if k < 3 * width else padding)
    if off_bits is None:
        off_bits = 14 + bi_size + gap
    if size_image is None:
        size_image = pixel_bytes
    info = struct.pack("<IiiHHIIiiII", bi_size, width, height, 1, bits, compression,
                       size_image, 2835, 2835, 0, 0)
    info += bytes((0x40 + i) & 0xFF for i in range(40, min(bi_size, 124)))
    body = info + b"\xee" * gap + bytes(pixels) + b"\xdd" * trailing
    length = 14 + len(body)
    head = magic + struct.pack("<IHHI", length if bf_size is None else bf_size, 0, 0, off_bits)
    data = head + body
    return data if cut is None else data[:cut]


SEEDS = {
    # Files that load.
    "valid_1x1": bmp(1, 1),
    "valid_2x2": bmp(2, 2),
    "valid_3x2": bmp(3, 2),
    "valid_4x3": bmp(4, 3),
    "valid_5x4_padding": bmp(5, 4, padding=0xAB),
    "valid_21x20": bmp(21, 20),
    "size_image_0": bmp(5, 3, size_image=0),
    "bf_size_0": bmp(5, 3, bf_size=0),
    "bf_size_wrong": bmp(5, 3, bf_size=12345),
    "offset_58": bmp(3, 3, gap=4),
    "trailing_bytes": bmp(3, 3, trailing=7),
    "header_52": bmp(4, 2, bi_size=52),
    "header_56": bmp(4, 2, bi_size=56),
    "header_108": bmp(4, 2, bi_size=108),
    "header_124": bmp(4, 2, bi_size=124),
    "header_124_gap": bmp(4, 2, bi_size=124, gap=12),
    # Files that are refused.
    "not_bm": bmp(magic=b"BA"),
    "rle8": bmp(bits=8, compression=1),
    "bitfields_32": bmp(bits=32, compression=3),
    "bits_8": bmp(bits=8),
    "bits_32": bmp(bits=32),
    "os2_header_12": bmp(bi_size=12),
    "header_64": bmp(bi_size=64),
    "header_cut": bmp(cut=34),
    "long_header_cut": bmp(bi_size=124, cut=100),
    "width_0": bmp(0, 2, pixel_bytes=24),
    "width_negative": bmp(-3, 2, pixel_bytes=24),
    "top_down": bmp(3, -2),
    "too_many_pixels": bmp(65536, 32768, pixel_bytes=64),
    "stride_overflow": bmp(715827883, 1, pixel_bytes=64),
    "pixels_in_headers": bmp(off_bits=40),
    "pixels_in_long_header": bmp(bi_size=124, off_bits=100),
    "pixels_past_end": bmp(off_bits=0xFFFFFFFF),
    "rows_cut": bmp(4, 3, cut=54 + 35),
    "rows_start_late": bmp(off_bits=58),
    "huge_in_small_file": bmp(40000, 40000, pixel_bytes=16),
    "file_header_only": bmp(cut=14),
    "one_byte": b"B",
    # Other kinds the other readers take, whole and cut, for the header walks.
    "bits_8_cut": bmp(bits=8, cut=60),
    "rle8_stream": (bmp(bits=8, compression=1, pixel_bytes=0) + bytes(1024)
                    + b"\x02\x05\x00\x00\x00\x01"),
    "rle4_cut": bmp(bits=4, compression=2, pixel_bytes=0) + bytes(64) + b"\x00\x04\x12",
    "png_head": (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR"
                 + struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0) + bytes(4)
                 + struct.pack(">I", 0) + b"IEND" + bytes(4)),
    "jpeg_head": (b"\xff\xd8\xff\xe0\x00\x04ab\xff\xda\x00\x02\x12\xff\x00\x34"
                  b"\xff\xd0\x56\xff\xd9"),
    "gif_head": (b"GIF89a\x03\x00\x02\x00\x80\x00\x00" + bytes(6)
                 + b",\x00\x00\x00\x00\x03\x00\x02\x00\x00\x08\x02\x00\x01\x00;"),
    "tiff_head": (b"II*\x00\x08\x00\x00\x00\x02\x00"
                  b"\x11\x01\x04\x00\x01\x00\x00\x00\x26\x00\x00\x00"
                  b"\x17\x01\x04\x00\x01\x00\x00\x00\x06\x00\x00\x00"
                  b"\x00\x00\x00\x00" + bytes(6)),
    "bigtiff_head": b"II+\x00\x08\x00\x00\x00\x10" + bytes(7) + b"\x00" * 8,
    "webp_head": b"RIFF\x10\x00\x00\x00WEBPVP8L" + bytes(8),
    "pnm_head": b"P6\n# a comment\n3 2\n255\n" + bytes(18),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "loadbmp")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name + ".bmp"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

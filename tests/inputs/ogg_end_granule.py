#!/usr/bin/env python3
"""Moves the granule position of an Ogg Opus file's last page back, so that its end trimming cuts off more
than the last packet (opusinfo: "more than one packet of end trimming"), as some muxers write such files.

ogg_end_granule.py IN OUT FRAMES
  FRAMES  the sample frames (at 48 kHz, after the pre-skip) the new granule leaves
Prints "PAGES OLD_FRAMES": the file's page count and the frames the old granule gave.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ogg_packets import ogg_crc  # noqa: E402

source, target, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(open(source, "rb").read())
pos, last, pages = 0, None, 0
while pos < len(data):
    last, pages = pos, pages + 1
    n = data[pos + 26]
    pos += 27 + n + sum(data[pos + 27:pos + 27 + n])
assert data[last + 5] & 4, "the last page is not flagged last"
pre_skip = struct.unpack("<H", data[38:40])[0]
old = struct.unpack("<q", data[last + 6:last + 14])[0] - pre_skip
assert old > frames, "the granule would not move back"
data[last + 6:last + 14] = struct.pack("<q", pre_skip + frames)
data[last + 22:last + 26] = b"\0\0\0\0"
data[last + 22:last + 26] = struct.pack("<I", ogg_crc(data[last:]))
open(target, "wb").write(data)
print(pages, old)

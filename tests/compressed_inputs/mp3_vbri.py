#!/usr/bin/env python3
"""Gives a LAME-made MPEG-1 Layer III file a VBRI header (as Fraunhofer's encoders write it) in place of its
Xing/Info frame: the frame keeps its header and size, its body holds the VBRI fields and a table of contents.

mp3_vbri.py IN.mp3 OUT.mp3   prints the audio frames behind the header frame
"""
import struct, sys
BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
data = open(sys.argv[1], "rb").read()
pos = 0
if data[:3] == b"ID3":
    pos = 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9])
def frame_size(p):
    h = data[p:p + 4]
    assert h[0] == 0xFF and (h[1] & 0xFE) == 0xFA, "MPEG-1 Layer III expected"
    rate = [44100, 48000, 32000][(h[2] >> 2) & 3]
    return 144000 * BITRATES[h[2] >> 4] // rate + ((h[2] >> 1) & 1)
first = frame_size(pos)
assert data[pos + 36:pos + 40] in (b"Xing", b"Info"), "the first frame holds no Xing/Info header"
frames, p = [], pos + first
while p + 4 <= len(data) and data[p] == 0xFF:
    frames.append(frame_size(p))
    p += frames[-1]
audio_bytes = sum(frames)
entries = 10
per_entry = (len(frames) + entries - 1) // entries
toc = [sum(frames[i * per_entry:(i + 1) * per_entry]) for i in range(entries)]
header = b"VBRI" + struct.pack(">HHHIIHHHH", 1, 576, 75, first + audio_bytes, len(frames),
                               entries, 1, 2, per_entry) + b"".join(struct.pack(">H", t) for t in toc)
body = bytearray(first)
body[:4] = data[pos:pos + 4]
body[36:36 + len(header)] = header
open(sys.argv[2], "wb").write(data[:pos] + bytes(body) + data[pos + first:])
print(len(frames))

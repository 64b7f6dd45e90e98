#!/usr/bin/env python3
"""Writes a version-8 Musepack stream as an early encoder (mppenc 1.30.0) laid it out, whose seek table puts the
first audio packet 4 bytes before where it is: the header's packets SH, RG, EI and SO, 15 audio packets of one
byte (four silent frames each), ST and SE, 114 bytes; mpcdec decodes 66,014 samples of it.

sv8_old_layout.py OUT
"""
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sv8_numbers import field  # noqa: E402


def packet(key, payload):
    return key + field(3 + len(payload)) + payload


sh_body = bytes([8]) + field(66014) + field(0) + bytes([0x1b, 0x19])   # 44.1 kHz, 28 bands, M/S stereo, 4 frames a packet
head = (b"MPCK" + packet(b"SH", zlib.crc32(sh_body).to_bytes(4, "big") + sh_body) + packet(b"RG", bytes([1]) + bytes(8)) +
        packet(b"EI", bytes.fromhex("a0011e00")))
audio = b"".join(packet(b"AP", b"\x0e") for _ in range(14)) + packet(b"AP", b"\x08")
so_at, first_audio = len(head), len(head) + 8
head += packet(b"SO", field(first_audio + len(audio) - so_at).ljust(5, b"\0"))
entry = first_audio - 4
table = packet(b"ST", bytes([1, 0x40 | entry >> 4, (entry & 15) << 4]))   # 1 entry, 4 bits of distance, the entry
data = head + audio + table + packet(b"SE", b"")
assert len(data) == 114
open(sys.argv[1], "wb").write(data)

#!/usr/bin/env python3
"""The lacing kinds of a Matroska file's blocks: prints "none N xiph N fixed N ebml N".

matroska_lacing.py FILE
"""
import sys

from ebml import vint

MASTERS = {0x18538067, 0x1F43B675, 0xA0}  # Segment, Cluster, BlockGroup
BLOCKS = {0xA3, 0xA1}                      # SimpleBlock, Block


def walk(data, pos, end, counts):
    while pos < end:
        element, w = vint(data, pos, keep_marker=True)
        size, sw = vint(data, pos + w)
        pos += w + sw
        if element in MASTERS:
            walk(data, pos, pos + size, counts)
        elif element in BLOCKS:
            _, track_w = vint(data, pos)   # the block's track number, then its timecode and flags
            counts[(data[pos + track_w + 2] >> 1) & 3] += 1
        pos += size


data = open(sys.argv[1], "rb").read()
counts = [0, 0, 0, 0]
walk(data, data.index(b"\x18\x53\x80\x67"), len(data), counts)
print("none %d xiph %d fixed %d ebml %d" % tuple(counts))

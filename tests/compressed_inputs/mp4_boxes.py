"""Finding boxes in an MP4 file, for the script tests that edit ffmpeg's files in place.

    from mp4_boxes import chain, box
    chain(d, [b"moov", b"trak", b"mdia", b"mdhd"])   # the offsets of moov, trak, mdia and mdhd, or None
    box(d, [b"moov", b"trak", b"mdia", b"mdhd"])     # the offset of mdhd (an error when there is none)
A box's children start after its 8-byte header; those of "stsd" after its version, flags and entry count, those
of an "mp4a" sample entry after its fields. At each level the boxes of the kind named are tried in order.
"""
import struct

# What stands between a box's header and its children, where that is not nothing.
_FIELDS = {b"stsd": 8, b"mp4a": 28}


def chain(d, path, start=0, end=None):
    end = len(d) if end is None else end
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", d[pos:pos + 8])
        if size < 8:
            return None
        if kind == path[0]:
            if len(path) == 1:
                return [pos]
            found = chain(d, path[1:], pos + 8 + _FIELDS.get(kind, 0), pos + size)
            if found:
                return [pos] + found
        pos += size
    return None


def box(d, path):
    found = chain(d, path)
    if not found:
        raise SystemExit("no box " + "/".join(p.decode() for p in path))
    return found[-1]

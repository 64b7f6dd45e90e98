"""Layouts of MP4 files for the tag edit test, and views of them through mutagen.

    mp4_layouts.py items FILE          every item mutagen reads: key, data format, value bytes, one line each
    mp4_layouts.py raw FILE            every "ilst" item's own bytes in order, one "TYPE HEX" line each
    mp4_layouts.py order FILE          the movie box's children and a track's, "mvhd udta trak(tkhd meta ...)"
    mp4_layouts.py udta-first IN OUT   IN with iTunSMPB, its edit list made free space and "udta" moved before
                                       the tracks (the media data must come before the movie box)
    mp4_layouts.py trak-meta IN OUT    IN with a QuickTime "meta" (no version field) at the end of its track
"""
import struct
import sys


def boxes(d, i, end):
    while i + 8 <= end:
        n, t = struct.unpack(">I4s", d[i:i + 8])
        if n < 8 or i + n > end:
            raise ValueError("bad box at %d" % i)
        yield i, n, t
        i += n


def child(d, i, end, name):
    for at, n, t in boxes(d, i, end):
        if t == name:
            return at, n
    raise KeyError(name)


def ilst_range(d):
    m = child(d, 0, len(d), b"moov")
    u = child(d, m[0] + 8, m[0] + m[1], b"udta")
    meta = child(d, u[0] + 8, u[0] + u[1], b"meta")
    ilst = child(d, meta[0] + 12, meta[0] + meta[1], b"ilst")
    return ilst[0] + 8, ilst[0] + ilst[1]


def items(path):
    import mutagen.mp4
    tags = mutagen.mp4.MP4(path).tags or {}
    for key in sorted(tags.keys()):
        for v in tags[key]:
            if isinstance(v, mutagen.mp4.MP4FreeForm):
                print("%s format=%d %s" % (key, v.dataformat, bytes(v).hex()))
            elif isinstance(v, mutagen.mp4.MP4Cover):
                print("%s format=%d %s" % (key, v.imageformat, bytes(v).hex()))
            else:
                print("%s %r" % (key, v))


def raw(path):
    d = open(path, "rb").read()
    start, end = ilst_range(d)
    for at, n, t in boxes(d, start, end):
        print(t.decode("latin-1"), d[at + 8:at + n].hex())


def order(path):
    d = open(path, "rb").read()
    m = child(d, 0, len(d), b"moov")
    out = []
    for at, n, t in boxes(d, m[0] + 8, m[0] + m[1]):
        name = t.decode("latin-1")
        if t == b"trak":
            name += "(" + " ".join(c.decode("latin-1") for _, _, c in boxes(d, at + 8, at + n)) + ")"
        out.append(name)
    print(" ".join(out))


def resize(d, at, delta):
    struct.pack_into(">I", d, at, struct.unpack(">I", d[at:at + 4])[0] + delta)


def udta_first(src, dst):
    import mutagen.mp4 as m
    open(dst, "wb").write(open(src, "rb").read())
    f = m.MP4(dst)
    f["----:com.apple.iTunes:iTunSMPB"] = [m.MP4FreeForm(b" 00000000 00000840 00000000 0000000000018C00")]
    f.save()
    d = bytearray(open(dst, "rb").read())
    mo = child(d, 0, len(d), b"moov")
    assert d.index(b"mdat") < mo[0], "the media data must come first"
    # Without an edit list ffmpeg takes the priming from iTunSMPB, where the user data stands allows it.
    e = d.index(b"edts", mo[0])
    d[e:e + 4] = b"free"
    kids = [(t, bytes(d[at:at + n])) for at, n, t in boxes(d, mo[0] + 8, mo[0] + mo[1])]
    kids = [k for k in kids if k[0] == b"mvhd"] + [k for k in kids if k[0] == b"udta"] + \
        [k for k in kids if k[0] not in (b"mvhd", b"udta")]
    d[mo[0] + 8:mo[0] + mo[1]] = b"".join(k[1] for k in kids)
    open(dst, "wb").write(d)


def trak_meta(src, dst):
    d = bytearray(open(src, "rb").read())
    mo = child(d, 0, len(d), b"moov")
    assert d.index(b"mdat") < mo[0], "the media data must come first"
    tr = child(d, mo[0] + 8, mo[0] + mo[1], b"trak")

    def box(t, body):
        return struct.pack(">I4s", 8 + len(body), t) + body
    hdlr = box(b"hdlr", bytes(8) + b"mdta" + bytes(12) + b"\0")
    keys = box(b"keys", bytes(4) + struct.pack(">I", 1) + box(b"mdta", b"com.example.track-note"))
    data = box(b"data", struct.pack(">II", 1, 0) + b"a track note")
    ilst = box(b"ilst", struct.pack(">I", 8 + len(data)) + b"\0\0\0\x01" + data)  # the item of key 1
    meta = box(b"meta", hdlr + keys + ilst)
    at = tr[0] + tr[1]
    d[at:at] = meta
    resize(d, tr[0], len(meta))
    resize(d, mo[0], len(meta))
    open(dst, "wb").write(d)


if __name__ == "__main__":
    cmd = sys.argv[1]
    {"items": items, "raw": raw, "order": order, "udta-first": udta_first,
     "trak-meta": trak_meta}[cmd](*sys.argv[2:])

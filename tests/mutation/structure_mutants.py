#!/usr/bin/env python3
"""Structure-aware mutants for the mutation test: each container is parsed into its units (MP4 boxes,
EBML elements, RIFF chunks, ASF objects, Ogg pages, FLAC metadata blocks and frames, MPEG frames) and whole
units are swapped, duplicated, deleted, truncated, moved, spliced in from a second file of the same format, or
given a length field off by a few bytes. The sizes of the containers around a changed unit are written anew,
so that the change stays a change of structure and not of framing. Beside them, Matroska attacks: laced
blocks of 256 frames in tiny blocks, header stripping over many blocks, and sizes left unknown.

    structure_mutants.py make FIXTURES OUT [--start S] [--count N] [--only NAME,...]
        writes OUT/GROUP/NAME-K-WHAT.EXT for every format (the group says which program run takes it);
        mutant K of a format uses the generator started at S * 1000 + K, so the same S gives the same files.
    structure_mutants.py summarise FFMPEG ORIGINALS OUTCOMES...
        FFMPEG: lines "NAME STATUS SAMPLES" (status 0 when ffmpeg decoded the file without an error, and the
        samples it gave); ORIGINALS: the same for the fixtures; OUTCOMES: the parser_mutants --files output.
        ffmpeg decodes a mutant whole when it ends without an error and gives at least half the samples of the
        fixture it was made from (it ends cleanly with no audio when an MP4 sample table is incomplete). Prints per format the mutants run and their outcomes; exits 1 on a
        crash, a hang, a failure other than memory, or a refused write that changed its file.
"""
import os
import random
import struct
import sys

from attack_files import ogg_crc


# ---- the tree of units ----

class Unit:
    """A unit of a container: `head(length)` writes its header for a body of `length` bytes (None for the
    file itself and for units without one); the body is `prefix` and its children, or `payload` for a leaf.
    `delta` puts the stated length off by that many bytes; `raw` replaces the whole unit by bytes as they are
    (a truncated unit keeps its old header)."""

    def __init__(self, kind, head=None, prefix=b"", children=None, payload=b""):
        self.kind = kind
        self.head = head
        self.prefix = prefix
        self.children = children
        self.payload = payload
        self.delta = 0
        self.raw = None
        self.fix = None   # called before the body is written (counts and flags that depend on the children)
        self.meta = {}

    def body(self):
        if self.children is None:
            return self.payload
        if self.fix:
            self.fix(self)
        return self.prefix + b"".join(c.bytes() for c in self.children)

    def bytes(self):
        if self.raw is not None:
            return self.raw
        body = self.body()
        return (self.head(len(body) + self.delta, self) if self.head else b"") + body

    def copy(self):
        u = Unit(self.kind, self.head, self.prefix,
                 None if self.children is None else [c.copy() for c in self.children], self.payload)
        u.delta, u.raw, u.fix = self.delta, self.raw, self.fix
        u.meta = dict(self.meta)
        return u

    def walk(self, parent=None):
        yield self, parent
        for c in self.children or []:
            yield from c.walk(self)


# ---- MP4 ----

MP4_CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"udta", b"edts", b"dinf", b"ilst", b"tref",
                  b"meta", b"stsd", b"moof", b"traf", b"mvex"}


def mp4_head(kind, wide):
    def head(length, unit):
        if wide:
            return struct.pack(">I4sQ", 1, kind, length + 16)
        return struct.pack(">I4s", (length + 8) & 0xFFFFFFFF, kind)
    return head


def mp4_parse(data, start, end):
    out = []
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header, wide = 8, False
        if size == 1 and pos + 16 <= end:
            size, header, wide = struct.unpack(">Q", data[pos + 8:pos + 16])[0], 16, True
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            out.append(Unit("rest", payload=bytes(data[pos:end])))
            return out
        label = kind.decode("latin-1").replace("\xa9", "c")
        body = pos + header
        if kind in MP4_CONTAINERS:
            skip = 4 if kind == b"meta" else 8 if kind == b"stsd" else 0
            # The sample description counts its entries: the count follows the units it holds.
            u = Unit(label, mp4_head(kind, wide), bytes(data[body:body + skip]),
                     mp4_parse(data, body + skip, pos + size))
            if kind == b"stsd":
                def count(u):
                    u.prefix = u.prefix[:4] + struct.pack(">I", len(u.children))
                u.fix = count
        else:
            u = Unit(label, mp4_head(kind, wide), payload=bytes(data[body:pos + size]))
        out.append(u)
        pos += size
    if pos < end:
        out.append(Unit("rest", payload=bytes(data[pos:end])))
    return out


def mp4_tree(data):
    return Unit("file", children=mp4_parse(data, 0, len(data)))


# ---- EBML (Matroska, WebM) ----

EBML_CONTAINERS = {"18538067", "1f43b675", "1654ae6b", "ae", "1254c367", "7373", "1043a770", "45b9", "b6",
                   "1c53bb6b", "bb", "114d9b74", "4dbb", "a0", "1941a469", "61a7", "1549a966", "63c0", "67c8",
                   "6d80", "6240", "5034", "e1"}


# Names of the elements the fixtures hold, for the mutants' names (others go by their IDs in hex).
EBML_NAMES = {"1a45dfa3": "EBML", "18538067": "Segment", "114d9b74": "SeekHead", "4dbb": "Seek", "53ab": "SeekID",
              "53ac": "SeekPosition", "ec": "Void", "1549a966": "Info", "2ad7b1": "TimestampScale",
              "4489": "Duration", "1654ae6b": "Tracks", "ae": "TrackEntry", "d7": "TrackNumber", "83": "TrackType",
              "86": "CodecID", "63a2": "CodecPrivate", "e1": "Audio", "1f43b675": "Cluster", "e7": "Timestamp",
              "a3": "SimpleBlock", "a0": "BlockGroup", "a1": "Block", "75a2": "DiscardPadding",
              "1c53bb6b": "Cues", "bb": "CuePoint", "b3": "CueTime", "b7": "CueTrackPositions",
              "1254c367": "Tags", "7373": "Tag", "63c0": "Targets", "67c8": "SimpleTag", "45a3": "TagName",
              "4487": "TagString", "1043a770": "Chapters", "45b9": "EditionEntry", "b6": "ChapterAtom",
              "73c4": "ChapterUID", "1941a469": "Attachments", "61a7": "AttachedFile", "6d80": "ContentEncodings"}


def vint(data, pos):
    if pos >= len(data):
        return None
    first = data[pos]
    width = 1
    while width <= 8 and not first & (0x80 >> (width - 1)):
        width += 1
    if width > 8 or pos + width > len(data):
        return None
    value = first & (0xFF >> width)
    for i in range(1, width):
        value = value << 8 | data[pos + i]
    return value, width


def size_vint(value, width):
    while value >= (1 << (7 * width)) - 1 and width < 8:
        width += 1
    value = max(0, min(value, (1 << 56) - 2))
    value |= 1 << (7 * width)
    return value.to_bytes(width, "big")


def ebml_head(ident, width):
    def head(length, unit):
        if unit.meta.get("unknown"):
            return ident + b"\x01\xff\xff\xff\xff\xff\xff\xff"
        return ident + size_vint(length, width)
    return head


def ebml_unit(ident, body=b"", children=None, width=8):
    return Unit(EBML_NAMES.get(ident.hex(), ident.hex()), ebml_head(ident, width), children=children, payload=body)


def ebml_parse(data, start, end):
    out = []
    pos = start
    while pos < end:
        idv = vint(data, pos)
        sz = idv and vint(data, pos + idv[1])
        if not idv or not sz:
            out.append(Unit("rest", payload=bytes(data[pos:end])))
            return out
        ident = bytes(data[pos:pos + idv[1]])
        size, width = sz
        body = pos + idv[1] + width
        unknown = size == (1 << (7 * width)) - 1
        stop = end if unknown or body + size > end else body + size
        if ident.hex() in EBML_CONTAINERS:
            u = ebml_unit(ident, children=ebml_parse(data, body, stop), width=width)
        else:
            u = ebml_unit(ident, bytes(data[body:stop]), width=width)
        u.meta["unknown"] = unknown
        out.append(u)
        pos = stop
    return out


def ebml_tree(data):
    return Unit("file", children=ebml_parse(data, 0, len(data)))


# ---- RIFF (WAVE) ----

def riff_head(kind):
    def head(length, unit):
        return kind + struct.pack("<I", length & 0xFFFFFFFF)
    return head


def riff_chunks(data, start, end):
    out = []
    pos = start
    while pos + 8 <= end:
        kind = bytes(data[pos:pos + 4])
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        stop = min(end, pos + 8 + size)
        label = kind.decode("latin-1").strip() or "blank"
        if kind == b"LIST" and stop - pos >= 12:
            u = Unit(label, riff_head(kind), bytes(data[pos + 8:pos + 12]), riff_chunks(data, pos + 12, stop))
        else:
            u = Unit(label, riff_head(kind), payload=bytes(data[pos + 8:stop]))
        # A chunk of odd length is followed by a pad byte the size leaves out.
        if size & 1 and stop < end:
            u.payload += b"\0"
            u.delta = -1
            stop += 1
        out.append(u)
        pos = stop
    if pos < end:
        out.append(Unit("rest", payload=bytes(data[pos:end])))
    return out


def riff_tree(data):
    root = Unit("riff", riff_head(bytes(data[:4])), bytes(data[8:12]), riff_chunks(data, 12, len(data)))
    return Unit("file", children=[root])


# ---- ASF (WMA) ----

ASF_HEADER = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")


def asf_head(guid):
    def head(length, unit):
        return guid + struct.pack("<Q", (length + 24) & 0xFFFFFFFFFFFFFFFF)
    return head


def asf_parse(data, start, end):
    out = []
    pos = start
    while pos + 24 <= end:
        guid = bytes(data[pos:pos + 16])
        size = struct.unpack("<Q", data[pos + 16:pos + 24])[0]
        if size < 24 or pos + size > end:
            break
        if guid == ASF_HEADER and size >= 30:
            u = Unit(guid.hex()[:8], asf_head(guid), bytes(data[pos + 24:pos + 30]),
                     asf_parse(data, pos + 30, pos + size))

            def count(u):
                u.prefix = struct.pack("<I", len(u.children)) + u.prefix[4:]
            u.fix = count
        else:
            u = Unit(guid.hex()[:8], asf_head(guid), payload=bytes(data[pos + 24:pos + size]))
        out.append(u)
        pos += size
    if pos < end:
        out.append(Unit("rest", payload=bytes(data[pos:end])))
    return out


def asf_tree(data):
    return Unit("file", children=asf_parse(data, 0, len(data)))


# ---- Ogg ----

def ogg_page_head(length, unit):
    # A page's length lives in its lacing values: a length off by a few changes the last one (and the page's
    # checksum is made right, so that only the length is wrong).
    head = bytearray(unit.meta["head"])
    if unit.delta:
        last = 27 + head[26] - 1
        head[last] = max(0, min(255, head[last] + unit.delta))
        struct.pack_into("<I", head, 22, 0)
        struct.pack_into("<I", head, 22, ogg_crc(head + unit.payload))
    return bytes(head)


def ogg_tree(data):
    pages = []
    pos = 0
    while pos + 27 <= len(data) and data[pos:pos + 4] == b"OggS":
        segments = data[pos + 26]
        header = 27 + segments
        length = header + sum(data[pos + 27:pos + header])
        flags = data[pos + 5]
        kind = "bos" if flags & 2 else "eos" if flags & 4 else "page"
        u = Unit(kind, ogg_page_head, payload=bytes(data[pos + header:pos + length]))
        u.meta = {"head": bytes(data[pos:pos + header])}
        pages.append(u)
        pos += length
    if pos < len(data):
        pages.append(Unit("rest", payload=bytes(data[pos:])))
    return Unit("file", children=pages)


# ---- FLAC ----

def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc << 1 ^ 0x07) & 0xFF if crc & 0x80 else crc << 1 & 0xFF
    return crc


def flac_frame_at(data, pos):
    """Whether a frame header with a right checksum starts at pos."""
    if pos + 6 > len(data) or data[pos] != 0xFF or data[pos + 1] & 0xFE != 0xF8:
        return False
    block, rate = data[pos + 2] >> 4, data[pos + 2] & 15
    if block == 0 or rate == 15:
        return False
    at = pos + 4
    first = data[at]
    extra = 0
    while extra < 7 and first & (0x80 >> extra):
        extra += 1
    at += 1 + max(0, extra - 1)
    at += {6: 1, 7: 2}.get(block, 0) + {12: 1, 13: 2, 14: 2}.get(rate, 0)
    return at < len(data) and crc8(data[pos:at]) == data[at]


def flac_block_head(length, unit):
    kind = unit.meta["type"] | (0x80 if unit.meta.get("last") else 0)
    return bytes([kind]) + max(0, min(length, 0xFFFFFF)).to_bytes(3, "big")


def flac_fix(root):
    # Only the last metadata block before the audio says it is the last.
    units = root.children
    for i, u in enumerate(units):
        if u.kind.startswith("block"):
            nxt = units[i + 1] if i + 1 < len(units) else None
            u.meta["last"] = not (nxt and nxt.kind.startswith("block"))


def flac_tree(data):
    units = [Unit("magic", payload=bytes(data[:4]))]
    pos = 4
    while pos + 4 <= len(data):
        head = data[pos]
        length = int.from_bytes(data[pos + 1:pos + 4], "big")
        u = Unit("block%d" % (head & 0x7F), flac_block_head, payload=bytes(data[pos + 4:pos + 4 + length]))
        u.meta = {"type": head & 0x7F, "last": bool(head & 0x80)}
        units.append(u)
        pos += 4 + length
        if head & 0x80:
            break
    starts = [p for p in range(pos, len(data) - 1) if flac_frame_at(data, p)]
    if not starts or starts[0] != pos:
        starts.insert(0, pos)
    for a, b in zip(starts, starts[1:] + [len(data)]):
        units.append(Unit("frame", payload=bytes(data[a:b])))
    root = Unit("file", children=units)
    root.fix = flac_fix
    return root


# ---- MPEG audio ----

BITRATES = {3: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
            2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
            1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]}
RATES = [44100, 48000, 32000]


def mpeg_frame_size(data, pos):
    """The length of an MPEG-1 audio frame at pos, or 0."""
    if pos + 4 > len(data) or data[pos] != 0xFF or data[pos + 1] & 0xF8 != 0xF8:
        return 0
    layer = 4 - (data[pos + 1] >> 1 & 3)
    rate = data[pos + 2] >> 2 & 3
    bitrate = data[pos + 2] >> 4
    if layer == 4 or rate == 3 or bitrate in (0, 15):
        return 0
    pad = data[pos + 2] >> 1 & 1
    kbps = BITRATES[{1: 3, 2: 2, 3: 1}[layer]][bitrate] * 1000
    if layer == 1:
        return (12 * kbps // RATES[rate] + pad) * 4
    return 144 * kbps // RATES[rate] + pad


def id3_head(length, unit):
    n = max(0, length)
    return unit.meta["head"] + bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def mpeg_tree(data):
    units = []
    pos = 0
    if data[:3] == b"ID3" and len(data) >= 10:
        size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
        u = Unit("id3v2", id3_head, payload=bytes(data[10:10 + size]))
        u.meta = {"head": bytes(data[:6])}
        units.append(u)
        pos = 10 + size
    while pos < len(data):
        n = mpeg_frame_size(data, pos)
        if not n or pos + n > len(data):
            break
        units.append(Unit("frame", payload=bytes(data[pos:pos + n])))
        pos += n
    if pos < len(data):
        units.append(Unit("tail", payload=bytes(data[pos:])))
    return Unit("file", children=units)


# ---- the mutations ----

def sized(unit):
    """Whether a unit states its own length."""
    return unit.head is not None and unit.raw is None


def mutate(rng, tree, partner, log):
    nodes = [(u, p) for u, p in tree.walk() if p is not None]
    containers = [u for u, _ in tree.walk() if u.children is not None and u.raw is None]
    if not nodes:
        return
    op = rng.choice(["swap", "swap", "duplicate", "duplicate", "delete", "truncate", "shorten", "move", "move",
                     "splice", "splice", "length", "length"])
    unit, parent = rng.choice(nodes)
    at = parent.children.index(unit)
    if op == "swap":
        pairs = [u for u in containers if len(u.children) >= 2]
        if not pairs:
            return mutate(rng, tree, partner, log)
        parent = rng.choice(pairs)
        i, j = rng.sample(range(len(parent.children)), 2)
        if rng.random() < 0.5 and len(parent.children) > 1:
            i = rng.randrange(len(parent.children) - 1)
            j = i + 1
        a, b = parent.children[i], parent.children[j]
        parent.children[i], parent.children[j] = b, a
        log.append("swap-%s-%s" % (a.kind, b.kind))
    elif op == "duplicate":
        where = at + 1 if rng.random() < 0.7 else rng.randrange(len(parent.children) + 1)
        parent.children.insert(where, unit.copy())
        log.append("duplicate-%s" % unit.kind)
    elif op == "delete":
        del parent.children[at]
        log.append("delete-%s" % unit.kind)
    elif op == "truncate":
        # Cut short where it stands, its header still stating the old length.
        whole = unit.bytes()
        if len(whole) < 2:
            return mutate(rng, tree, partner, log)
        unit.raw = whole[:rng.randrange(1, len(whole))]
        log.append("truncate-%s" % unit.kind)
    elif op == "shorten":
        # Cut short with its header saying so.
        if unit.children is None and unit.payload:
            unit.payload = unit.payload[:rng.randrange(len(unit.payload))]
        elif unit.children:
            del unit.children[rng.randrange(len(unit.children)):]
        else:
            return mutate(rng, tree, partner, log)
        log.append("shorten-%s" % unit.kind)
    elif op == "move":
        del parent.children[at]
        target = rng.choice([c for c in containers if c is not unit and not any(c is d for d, _ in unit.walk())])
        target.children.insert(rng.randrange(len(target.children) + 1), unit)
        log.append("move-%s-into-%s" % (unit.kind, target.kind))
    elif op == "splice":
        theirs = [(u, p) for u, p in partner.walk() if p is not None]
        if not theirs:
            return mutate(rng, tree, partner, log)
        other, _ = rng.choice(theirs)
        same = [(u, p) for u, p in nodes if u.kind == other.kind]
        if same:
            mine, holder = rng.choice(same)
            holder.children[holder.children.index(mine)] = other.copy()
            log.append("splice-%s" % other.kind)
        else:
            parent.children.insert(at, other.copy())
            log.append("splice-in-%s" % other.kind)
    else:
        lengths = [u for u, _ in nodes if sized(u)]
        if not lengths:
            return mutate(rng, tree, partner, log)
        unit = rng.choice(lengths)
        d = rng.choice([-4, -3, -2, -1, 1, 2, 3, 4])
        unit.delta += d
        log.append("length%+d-%s" % (d, unit.kind))


# ---- Matroska attacks ----

def find(tree, ident):
    return [u for u, _ in tree.walk() if u.kind == ident]


def uint_element(ident, value):
    return ebml_unit(bytes.fromhex(ident), value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big"), width=1)


def simple_block(track, flags, body):
    return ebml_unit(b"\xa3", bytes([0x80 | track]) + b"\0\0" + bytes([flags]) + body, width=1)


def matroska_attacks(data, emit):
    def plain():
        # The seek head gives way to a Void of its length, so that no position it states goes stale: each
        # attack tests its own point.
        tree = ebml_tree(data)
        segment = find(tree, "Segment")[0]
        for i, u in enumerate(segment.children):
            if u.kind == "SeekHead":
                length = len(u.bytes())
                segment.children[i] = ebml_unit(b"\xec", bytes(length - 9))
        return tree

    def with_cluster(blocks, encoding=None, note=""):
        tree = plain()
        if encoding is not None:
            find(tree, "TrackEntry")[0].children.append(encoding)
        find(tree, "Cluster")[0].children = [uint_element("e7", 0)] + blocks
        emit(note, tree.bytes())

    # Laced blocks: a count of 255 (256 frames) in blocks of a few bytes.
    fixed_empty = simple_block(1, 0x84, b"\xff")
    fixed_bytes = simple_block(1, 0x84, b"\xff" + bytes(256))
    xiph = simple_block(1, 0x82, b"\xff" + bytes(255))
    for label, block, count in (("lacing-fixed-empty", fixed_empty, 30000), ("lacing-fixed-1byte", fixed_bytes, 200),
                                ("lacing-xiph-255", xiph, 200)):
        with_cluster([block.copy() for _ in range(count)], note=label)
    # Header stripping: 32 KB of stripped bytes put back before each of thousands of frames.
    settings = bytes(range(256)) * 128
    compression = ebml_unit(b"\x50\x34", children=[uint_element("4254", 3),
                                                   ebml_unit(b"\x42\x55", settings)])
    encoding = ebml_unit(b"\x6d\x80", children=[ebml_unit(b"\x62\x40", children=[
        uint_element("5031", 0), uint_element("5032", 1), compression])])
    with_cluster([simple_block(1, 0x80, b"\0") for _ in range(16000)], encoding.copy(), "header-stripping-blocks")
    with_cluster([simple_block(1, 0x84, b"\xff") for _ in range(4000)], encoding.copy(), "header-stripping-laced")
    # Sizes left unknown, as a writer to a pipe leaves them: the segment, every cluster, both.
    for label, which in (("unknown-segment", ("Segment",)), ("unknown-clusters", ("Cluster",)),
                         ("unknown-segment-clusters", ("Segment", "Cluster"))):
        tree = plain()
        for ident in which:
            for u in find(tree, ident):
                u.meta["unknown"] = True
        emit(label, tree.bytes())


# ---- the formats ----

PARSERS = {"mp4": mp4_tree, "ebml": ebml_tree, "riff": riff_tree, "asf": asf_tree, "ogg": ogg_tree,
           "flac": flac_tree, "mpeg": mpeg_tree}
# name, parser, fixture, partner for splices, extension, group (the program run that takes it), share of N
FORMATS = [
    ("mp4-alac", "mp4", "t.chapters.m4a", "t2.alac.m4a", "m4a", "a", 1),
    ("mp4-alac-last", "mp4", "t.alac.last.m4a", "t2.alac.m4a", "m4a", "a", 1),
    ("mp4-aac", "mp4", "t.aac.m4a", "t2.aac.m4a", "m4a", "a", 1),
    ("mp4-aac-last", "mp4", "t.aac.last.m4a", "t2.aac.m4a", "m4a", "a", 1),
    ("matroska", "ebml", "t.mka", "t2.mka", "mka", "b", 1),
    ("webm", "ebml", "t.webm", "t2.webm", "webm", "b", 1),
    ("wav", "riff", "t.wav", "t2.wav", "wav", "b", 1),
    ("flac", "flac", "t.flac", "t2.flac", "flac", "b", 1),
    ("vorbis", "ogg", "t.ogg", "t2.ogg", "ogg", "c", 1),
    ("opus", "ogg", "t.opus", "t2.opus", "opus", "c", 1),
    ("oggflac", "ogg", "t.oga", "t2.oga", "oga", "c", 1),
    ("mp3", "mpeg", "t.mp3", "t2.mp3", "mp3", "c", 1),
    ("mp2", "mpeg", "t.mp2", "t2.mp2", "mp2", "c", 1),
    ("wma", "asf", "t.wma", "t2.wma", "wma", "d", 2),
]


def make(fixtures, out, start, count, only):
    total = 0
    for name, parser, fixture, partner, ext, group, share in FORMATS:
        if only and name not in only:
            continue
        folder = os.path.join(out, group)
        os.makedirs(folder, exist_ok=True)
        data = open(os.path.join(fixtures, fixture), "rb").read()
        other = open(os.path.join(fixtures, partner), "rb").read()
        parse = PARSERS[parser]
        assert parse(data).bytes() == data, "%s: the units do not make the file again" % fixture
        made = 0
        for k in range(count // share):
            rng = random.Random(start * 1000 + k)
            tree = parse(data)
            log = []
            for _ in range(1 if rng.random() < 0.8 else 2):
                mutate(rng, tree, parse(other), log)
            mutant = tree.bytes()
            if mutant == data:
                continue
            what = "+".join(log).replace("/", "_").replace(" ", "_")[:80]
            with open(os.path.join(folder, "%s-%03d-%s.%s" % (name, k, what, ext)), "wb") as f:
                f.write(mutant)
            made += 1
        total += made
    if not only or "matroska-attacks" in only:
        folder = os.path.join(out, "e")
        os.makedirs(folder, exist_ok=True)
        for fixture, ext in (("t.mka", "mka"), ("t.webm", "webm")):
            def emit(label, data, ext=ext):
                with open(os.path.join(folder, "matroska-attacks-%s-%s.%s" % (ext, label, ext)), "wb") as f:
                    f.write(data)
            matroska_attacks(open(os.path.join(fixtures, fixture), "rb").read(), emit)
    print("start %d: %d structure mutants" % (start, total))


# ---- the summary ----

def format_of(name):
    for fmt in ["matroska-attacks"] + sorted((f[0] for f in FORMATS), key=len, reverse=True):
        if name.startswith(fmt + "-"):
            return fmt
    return "?"


def change_of(name):
    """The kind of change a mutant's name gives first (swap, duplicate, ...) or the attack."""
    rest = name[len(format_of(name)) + 1:]
    if format_of(name) == "matroska-attacks":
        return rest.rsplit(".", 1)[0].split("-", 1)[1]
    word = rest.split("-")[1] if "-" in rest else rest
    return "length" if word.startswith("length") else word


# Mutants whose disagreement or lost title waits for a mend made elsewhere, by name, with the reason: printed
# as WAITING and counted, not failed. Every other disagreement and every title lost after an accepted write fails.
WAITING_FOR_A_MEND = {
    "wma-002-move-3326b275-into-3026b275.wma": "the Windows Media runtime does not answer the decoder on a moved object",
}

# Mutants whose write the writer refuses on purpose while the readers take the file, by name, with the reason:
# printed as REFUSED ON PURPOSE, not failed (only a refused write; a reader that refuses still fails). The
# writer leaves each file byte-identical, which the test checks as for every refused write.
UNKNOWN_SIZE_CLUSTERS = ("new Tags would have to go behind a Cluster of unknown size, where other readers never "
                         "look for them")
# A reader passes over a box whose length is off or that was cut, reading what it needs around it; a write moves
# the media data and must rewrite every chunk offset table of the movie box, so it refuses a movie box whose
# boxes do not add up rather than guess where one of them ends.
MP4_BOXES_DO_NOT_ADD_UP = "the movie box's boxes do not add up: the writer refuses rather than guess where one ends"
# A chapter's new title is written into the chapter text track's sample as well as into the chapter list, so that
# every reader shows it; where the mutation left the text track's tables not matching the list (a sample table
# spliced or a box's length off inside the track), the write is refused rather than leave the two names apart.
MP4_CHAPTER_TEXT_DAMAGED = "the chapter text track does not match the chapter list: a renamed chapter would show two names"
WRITE_REFUSED_ON_PURPOSE = {
    "matroska-attacks-mka-unknown-segment-clusters.mka": UNKNOWN_SIZE_CLUSTERS,
    "matroska-attacks-webm-unknown-segment-clusters.webm": UNKNOWN_SIZE_CLUSTERS,
    "mp4-aac-014-length-3-mp4a.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-aac-029-length-4-tkhd.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-aac-last-011-truncate-sgpd.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-aac-last-014-length-3-stbl.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-aac-last-022-length+1-edts.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-aac-last-027-truncate-trak.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-aac-last-029-length-4-sbgp.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-alac-last-011-truncate-trak.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-alac-last-014-length-3-stbl.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-alac-last-027-truncate-edts.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-alac-last-029-length-4-tkhd.m4a": MP4_BOXES_DO_NOT_ADD_UP,
    "mp4-aac-022-length+1-mdia.m4a": MP4_CHAPTER_TEXT_DAMAGED,
    "mp4-aac-026-splice-stco.m4a": MP4_CHAPTER_TEXT_DAMAGED,
    "mp4-aac-last-015-move-stts-into-mdia+length-4-chap.m4a": MP4_CHAPTER_TEXT_DAMAGED,
    "mp4-aac-last-019-length+4-stbl.m4a": MP4_CHAPTER_TEXT_DAMAGED,
    "mp4-aac-last-026-splice-stco.m4a": MP4_CHAPTER_TEXT_DAMAGED,
    "mp4-alac-026-splice-stsc.m4a": MP4_CHAPTER_TEXT_DAMAGED,
    "mp4-alac-last-026-splice-stsc.m4a": MP4_CHAPTER_TEXT_DAMAGED,
    # The LIST chunk, cut and moved behind the data chunk, runs past the end of the file: a write on a file cut
    # short is refused, as for every format.
    "wav-023-truncate-LIST+swap-LIST-data.wav": "the last chunk runs past the end of the file: a file cut short takes no write",
}


def fixture_of(name):
    """The file a mutant was made from."""
    fmt = format_of(name)
    if fmt == "matroska-attacks":
        return "t." + name.rsplit(".", 1)[1]
    return next((f[2] for f in FORMATS if f[0] == fmt), None)


def whole_decode(status, samples, original):
    """Whether ffmpeg decoded a mutant whole: no error, and not far fewer samples than the original gives (a
    mutant that lost or gained a frame or two is still whole; one that gives no audio is not)."""
    return status == "0" and original is not None and samples * 2 >= original


def summarise(ffmpeg_file, originals_file, outcome_files):
    originals = {}
    for line in open(originals_file):
        name, _, samples = line.split()
        originals[name] = int(samples)
    ffmpeg = {}
    short = []
    for line in open(ffmpeg_file):
        name, status, samples = line.split()
        original = originals.get(fixture_of(name))
        ffmpeg[name] = whole_decode(status, int(samples), original)
        if status == "0" and not ffmpeg[name]:
            short.append((name, int(samples), original))
    rows = {}
    failures = []
    disagreements = []
    refusals = []
    by_change = {}
    seen = set()

    def row(fmt):
        return rows.setdefault(fmt, {"run": 0, "accepted": 0, "refused": 0, "partly": 0, "ffmpeg": 0,
                                     "ffmpeg-short": 0, "refused-ffmpeg-whole": 0, "disagree": 0,
                                     "title-lost": 0, "memory": 0})
    for name, samples, original in short:
        row(format_of(name))["ffmpeg-short"] += 1
    for path in outcome_files:
        for line in open(path, errors="replace"):
            line = line.rstrip("\n")
            if line.startswith(("CRASH", "HANG")):
                failures.append(line)
                continue
            if line.startswith("FAIL "):
                name = line.split()[1]
                seen.add(name)
                r = row(format_of(name))
                r["run"] += 1
                if "over the cap" in line:
                    r["memory"] += 1
                    print("MEMORY " + line[5:])
                else:
                    failures.append(line)
                continue
            if not line.startswith("OUTCOME "):
                continue
            fields, *errors = line.split(" | ")
            parts = fields.split()
            name = parts[1]
            seen.add(name)
            flags = dict(p.split(":") for p in parts[2:])
            info, decode, write, back = (int(flags[k]) for k in ("info", "decode", "write", "readback"))
            fmt = format_of(name)
            r = row(fmt)
            r["run"] += 1
            whole = ffmpeg.get(name, False)
            r["ffmpeg"] += whole
            readers = [info, decode] + ([write] if write >= 0 else [])
            if all(readers):
                r["accepted"] += 1
            elif not any(readers):
                r["refused"] += 1
            else:
                r["partly"] += 1
            if whole and not (info and decode):
                r["refused-ffmpeg-whole"] += 1
                change = change_of(name)
                by_change[change] = by_change.get(change, 0) + 1
                message = next((e.strip() for e in errors if e.strip()), "")
                refusals.append("REFUSED %s: %s refused (%s)" % (
                    name, "+".join(w for w, v in (("info", info), ("decode", decode)) if not v), message))
            if whole and any(readers):
                problems = []
                refused = [w for w, v in zip(("info", "decode", "write"), readers) if not v]
                if refused == ["write"] and name in WRITE_REFUSED_ON_PURPOSE:
                    disagreements.append("REFUSED ON PURPOSE %s: write refused (%s)" % (name, WRITE_REFUSED_ON_PURPOSE[name]))
                elif refused:
                    r["disagree"] += 1
                    message = next((e for e in errors if e.strip()), "")
                    problems.append("DISAGREE %s: %s refused (%s)" % (name, "+".join(refused), message.strip()))
                if write == 1 and back != 1:
                    r["title-lost"] += 1
                    problems.append("TITLE %s: the written title does not read back" % name)
                for problem in problems:
                    if name in WAITING_FOR_A_MEND:
                        disagreements.append("WAITING %s (waiting for a mend: %s)" % (problem, WAITING_FOR_A_MEND[name]))
                    else:
                        disagreements.append(problem)
                        failures.append(problem)
    for name, samples, original in short:
        print("SHORT %s: ffmpeg ends without an error but gives %d of the original's %s samples: not whole" % (
            name, samples, original))
    for line in refusals + disagreements:
        print(line)
    if by_change:
        print("refused here but ffmpeg decodes whole, by change: " +
              ", ".join("%s %d" % (k, v) for k, v in sorted(by_change.items(), key=lambda kv: (-kv[1], kv[0]))))
    columns = ("run", "accepted", "refused", "partly", "ffmpeg", "ffmpeg-short", "refused-ffmpeg-whole",
               "disagree", "title-lost", "memory")
    widths = (5, 8, 8, 7, 7, 12, 22, 8, 10, 6)
    headings = dict(zip(columns, columns), **{"refused-ffmpeg-whole": "refused/ffmpeg-whole"})
    print("%-17s " % "format" + " ".join("%*s" % (w, headings[c]) for c, w in zip(columns, widths)))
    total = {}
    for fmt in sorted(rows):
        r = rows[fmt]
        for k, v in r.items():
            total[k] = total.get(k, 0) + v
        print("%-17s " % fmt + " ".join("%*d" % (w, r[c]) for c, w in zip(columns, widths)))
    if total:
        print("%-17s " % "all" + " ".join("%*d" % (w, total[c]) for c, w in zip(columns, widths)))
    missing = sorted(set(ffmpeg) - seen)
    if missing and not failures:
        failures.append("no outcome for %d mutants, the first %s" % (len(missing), missing[0]))
    for line in failures:
        print("FAILURE " + line)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "make":
        args = sys.argv[2:]
        fixtures, out = args[0], args[1]
        opts = dict(zip(args[2::2], args[3::2]))
        only = set(opts["--only"].split(",")) if "--only" in opts else set()
        make(fixtures, out, int(opts.get("--start", 20261212)), int(opts.get("--count", 30)), only)
        return 0
    return summarise(sys.argv[2], sys.argv[3], sys.argv[4:])


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the structural attacks of the parser mutation test: files made from the fixtures by changing their
structure on purpose rather than at random.

attack_files.py FIXTURES OUT

For every container kind: elements nested thousands deep, sizes of 0, 1, the file's size, all ones and 2^63
(where the field is wide enough), counts of 0xFFFFFFFF, and records aimed at thousands of targets. Each file's
name says what it is; its extension picks the input. The Matroska files with many targets and deep chapters
are made by mkvmerge in parsers_test.sh and copied here.
"""
import os
import struct
import sys
import zlib

FIX, OUT = None, None


def read(name):
    with open(os.path.join(FIX, name), "rb") as f:
        return bytearray(f.read())


def emit(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes(data))


DEPTH = 3000


# ---- MP4 ----

MP4_CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"udta", b"edts", b"dinf", b"ilst", b"tref"}


def mp4_boxes(data, start, end, path=()):
    """(path, offset, header size, box size) of every box, walking into the containers."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1 and pos + 16 <= end:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            return
        yield path + (kind,), pos, header, size
        inner = pos + header
        if kind == b"meta":
            inner += 4
        if kind in MP4_CONTAINERS or kind == b"meta":
            yield from mp4_boxes(data, inner, pos + size, path + (kind,))
        elif kind == b"stsd":
            yield from mp4_boxes(data, inner + 8, pos + size, path + (kind,))
        pos += size


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def nested(kinds, depth, leaf=b""):
    # Built from the inside out; each level's size covers the levels inside it.
    out = leaf
    for i in range(depth):
        kind = kinds[(depth - 1 - i) % len(kinds)]
        out = box(kind, (b"\0\0\0\0" if kind == b"meta" else b"") + out)
    return out


def mp4_attacks(tag, data):
    top = [(p, o, h, s) for p, o, h, s in mp4_boxes(data, 0, len(data)) if len(p) == 1]
    moov = next(b for b in top if b[0] == (b"moov",))
    # Nesting: a chain appended inside the movie box (the movie box is last or the offsets go stale, which
    # the reader must survive too).
    chains = {
        "mdia-minf": box(b"trak", nested([b"mdia", b"minf"], DEPTH)),
        "trak": nested([b"trak"], DEPTH),
        "moov": nested([b"moov"], DEPTH),
        "udta-meta": nested([b"udta", b"meta"], DEPTH),
        "stbl": box(b"trak", box(b"mdia", box(b"minf", nested([b"stbl"], DEPTH)))),
        "ilst": box(b"udta", box(b"meta", b"\0\0\0\0" + nested([b"ilst"], DEPTH))),
    }
    _, at, header, size = moov
    for name, chain in chains.items():
        d = bytearray(data)
        d[at + size:at + size] = chain
        struct.pack_into(">I", d, at, size + len(chain))
        emit("%s-nest-%s.m4a" % (tag, name), d)
    # Sizes of the top boxes and of the movie box's children.
    targets = top + [b for b in mp4_boxes(data, 0, len(data)) if len(b[0]) == 2 and b[0][0] == b"moov"]
    for path, at, header, size in targets:
        label = b"-".join(path).decode("latin-1").replace("\xa9", "c")
        for value in (0, 1, 7, len(data), 0xFFFFFFFF):
            d = bytearray(data)
            struct.pack_into(">I", d, at, value)
            emit("%s-size-%s-%d.m4a" % (tag, label, value), d)
        if header == 8:
            # A 64-bit size in place of the type's first 8 payload bytes (the box keeps its length).
            for value in (0, 1, 15, len(data), 1 << 63, (1 << 64) - 1):
                d = bytearray(data)
                struct.pack_into(">I", d, at, 1)
                if at + 16 <= len(d):
                    struct.pack_into(">Q", d, at + 8, value)
                emit("%s-largesize-%s-%x.m4a" % (tag, label, value), d)
    # Counts of 0xFFFFFFFF in the tables.
    counted = {b"stts": 4, b"stsc": 4, b"stco": 4, b"co64": 4, b"stsz": 8, b"stsd": 4, b"dref": 4, b"elst": 4,
               b"chpl": 5, b"stss": 4, b"ctts": 4}
    for path, at, header, size in mp4_boxes(data, 0, len(data)):
        field = counted.get(path[-1])
        if field is None or header + field + 4 > size:
            continue
        for value in (0xFFFFFFFF, 0x10000000):
            d = bytearray(data)
            struct.pack_into(">I", d, at + header + field, value)
            emit("%s-count-%s-%x.m4a" % (tag, path[-1].decode(), value), d)


# ---- EBML (Matroska) ----

def vint(data, pos):
    first = data[pos]
    width = 1
    while width <= 8 and not first & (0x80 >> (width - 1)):
        width += 1
    if width > 8:
        return None
    value = first & (0xFF >> width)
    for i in range(1, width):
        value = value << 8 | data[pos + i]
    return value, width


def ebml_elements(data, start, end, depth=0):
    """(depth, id offset, size offset, size width, data end) of the elements down to the Segment's children."""
    pos = start
    while pos < end:
        idv = vint(data, pos)
        if not idv:
            return
        sz = vint(data, pos + idv[1])
        if not sz:
            return
        size, width = sz
        body = pos + idv[1] + width
        stop = end if size == (1 << (7 * width)) - 1 else body + size
        yield depth, pos, pos + idv[1], width, stop
        if depth == 0 and data[pos:pos + 4] == b"\x18\x53\x80\x67":
            yield from ebml_elements(data, body, min(stop, end), 1)
        pos = stop


def put_vint(d, at, width, value):
    value |= 1 << (7 * width)
    for i in range(width):
        d[at + width - 1 - i] = value >> (8 * i) & 0xFF


def ebml_attacks(tag, ext, data):
    for depth, at, size_at, width, stop in ebml_elements(data, 0, len(data)):
        label = "%d-%s" % (depth, data[at:size_at].hex())
        values = {"0": 0, "1": 1, "filesize": len(data), "max": (1 << (7 * width)) - 2,
                  "unknown": (1 << (7 * width)) - 1}
        for name, value in values.items():
            if value >= 1 << (7 * width):
                continue
            d = bytearray(data)
            put_vint(d, size_at, width, value)
            emit("%s-size-%s-%s.%s" % (tag, label, name, ext), d)


def ebml_size(n):
    width = 1
    while n >= (1 << (7 * width)) - 1:
        width += 1
    return (n | 1 << (7 * width)).to_bytes(width, "big")


def ebml(element_id, payload):
    return element_id + ebml_size(len(payload)) + payload


def ebml_uint(element_id, value):
    return ebml(element_id, value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big"))


def ebml_encodings_attack():
    """8 kHz 16-bit PCM whose track has 100,000 header-stripping encodings of 2 bytes each (each of its own order),
    before 200 blocks: applied one at a time to every frame they cost their count squared."""
    compression = ebml(b"\x50\x34", ebml_uint(b"\x42\x54", 3) + ebml(b"\x42\x55", b"\x01\x02"))
    encodings = b"".join(ebml(b"\x62\x40", ebml_uint(b"\x50\x31", i) + compression) for i in range(100000))
    audio = ebml(b"\xe1", ebml(b"\xb5", struct.pack(">d", 8000.0)) + ebml_uint(b"\x9f", 1) + ebml_uint(b"\x62\x64", 16))
    entry = ebml(b"\xae", ebml_uint(b"\xd7", 1) + ebml_uint(b"\x73\xc5", 1) + ebml_uint(b"\x83", 2)
                 + ebml(b"\x86", b"A_PCM/INT/LIT") + audio + ebml(b"\x6d\x80", encodings))
    cluster = ebml(b"\x1f\x43\xb6\x75", ebml_uint(b"\xe7", 0) + b"".join(
        ebml(b"\xa3", b"\x81" + struct.pack(">h", i) + b"\x80" + b"\x11\x22") for i in range(200)))
    header = ebml(b"\x1a\x45\xdf\xa3", ebml_uint(b"\x42\xf7", 1) + ebml(b"\x42\x82", b"matroska")
                  + ebml_uint(b"\x42\x85", 2))
    segment = ebml(b"\x15\x49\xa9\x66", ebml_uint(b"\x2a\xd7\xb1", 1000000)) + ebml(b"\x16\x54\xae\x6b", entry) + cluster
    emit("mka-100000-encodings.mka", header + ebml(b"\x18\x53\x80\x67", segment))


# ---- Ogg ----

def ogg_crc(page):
    crc = 0
    for byte in page:
        crc ^= byte << 24
        for _ in range(8):
            crc = (crc << 1 ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else crc << 1 & 0xFFFFFFFF
    return crc


def ogg_pages(data):
    pos = 0
    while pos + 27 <= len(data) and data[pos:pos + 4] == b"OggS":
        segments = data[pos + 26]
        length = 27 + segments + sum(data[pos + 27:pos + 27 + segments])
        yield pos, length
        pos += length


def ogg_fix(d):
    for at, length in ogg_pages(d):
        struct.pack_into("<I", d, at + 22, 0)
        struct.pack_into("<I", d, at + 22, ogg_crc(d[at:at + length]))
    return d


def ogg_attacks(tag, ext, data, comment_magic):
    pages = list(ogg_pages(data))
    at = data.find(comment_magic)
    if at >= 0:
        vendor = at + len(comment_magic)
        vendor_length = struct.unpack("<I", data[vendor:vendor + 4])[0]
        count = vendor + 4 + vendor_length
        for name, field in (("vendor", vendor), ("count", count), ("first", count + 4)):
            for value in (0xFFFFFFFF, 0x7FFFFFFF, len(data)):
                d = bytearray(data)
                struct.pack_into("<I", d, field, value)
                emit("%s-comment-%s-%x.%s" % (tag, name, value, ext), ogg_fix(d))
    for value in (1 << 63, (1 << 64) - 1, (1 << 63) - 1, 0):
        for which in (0, -1):
            d = bytearray(data)
            struct.pack_into("<Q", d, pages[which][0] + 6, value)
            emit("%s-granule-%d-%x.%s" % (tag, which, value, ext), ogg_fix(d))
    # A packet continued over thousands of empty pages.
    last_at, last_len = pages[-1]
    empty = bytearray(b"OggS\0\x01" + bytes(8) + data[14:18] + bytes(8) + b"\x01\x00")
    filler = bytearray()
    for n in range(4000):
        page = bytearray(empty)
        struct.pack_into("<Q", page, 6, (1 << 64) - 1)
        struct.pack_into("<I", page, 18, 100000 + n)
        filler += page
    d = bytearray(data[:last_at]) + filler + data[last_at:]
    emit("%s-empty-pages.%s" % (tag, ext), ogg_fix(d))


# ---- FLAC ----

def flac_attacks(data):
    pos = 4
    while pos + 4 <= len(data):
        head = data[pos]
        length = int.from_bytes(data[pos + 1:pos + 4], "big")
        kind = head & 0x7F
        for value in (0, 1, 0xFFFFFF, len(data)):
            d = bytearray(data)
            d[pos + 1:pos + 4] = min(value, 0xFFFFFF).to_bytes(3, "big")
            emit("flac-size-block%d-%x.flac" % (kind, value), d)
        if kind == 4:
            vendor = struct.unpack("<I", data[pos + 4:pos + 8])[0]
            for name, field in (("vendor", pos + 4), ("count", pos + 8 + vendor)):
                d = bytearray(data)
                struct.pack_into("<I", d, field, 0xFFFFFFFF)
                emit("flac-comment-%s.flac" % name, d)
        if head & 0x80:
            break
        pos += 4 + length


# ---- ASF (WMA) ----

GUID_HEADER_EXTENSION = bytes.fromhex("b503bf5f2ea9cf118ee300c00c205365")
GUID_EXTENDED_CONTENT = bytes.fromhex("40a4d0d207e3d21197f000a0c95ea850")
GUID_CONTENT = bytes.fromhex("3326b2758e66cf11a6d900aa0062ce6c")
GUID_FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")


def asf_objects(data, start, end):
    pos = start
    while pos + 24 <= end:
        size = struct.unpack("<Q", data[pos + 16:pos + 24])[0]
        if size < 24 or pos + size > end:
            return
        yield pos, size
        pos += size


def asf_attacks(data):
    header_size = struct.unpack("<Q", data[16:24])[0]
    for value in (0, 1, 24, len(data), 1 << 63, (1 << 64) - 1):
        d = bytearray(data)
        struct.pack_into("<Q", d, 16, value)
        emit("asf-size-header-%x.wma" % value, d)
    for value in (0, 0xFFFFFFFF):
        d = bytearray(data)
        struct.pack_into("<I", d, 24, value)
        emit("asf-count-objects-%x.wma" % value, d)
    for at, size in asf_objects(data, 30, header_size):
        guid = data[at:at + 16].hex()[:8]
        for value in (0, 1, 24, len(data), 1 << 63):
            d = bytearray(data)
            struct.pack_into("<Q", d, at + 16, value)
            emit("asf-size-%s-%x.wma" % (guid, value), d)
        if data[at:at + 16] == GUID_EXTENDED_CONTENT:
            for value in (0xFFFF, 0):
                d = bytearray(data)
                struct.pack_into("<H", d, at + 24, value)
                emit("asf-count-extended-%x.wma" % value, d)
            # The first descriptor's value length.
            name_length = struct.unpack("<H", data[at + 26:at + 28])[0]
            d = bytearray(data)
            struct.pack_into("<H", d, at + 28 + name_length + 2, 0xFFFF)
            emit("asf-extended-value-length.wma", d)
        if data[at:at + 16] == GUID_CONTENT:
            d = bytearray(data)
            for i in range(5):
                struct.pack_into("<H", d, at + 24 + 2 * i, 0xFFFF)
            emit("asf-content-lengths.wma", d)
        if data[at:at + 16] == GUID_HEADER_EXTENSION:
            # Header Extensions nested thousands deep, in place of this one's objects.
            inner = b""
            for _ in range(DEPTH):
                inner = GUID_HEADER_EXTENSION + struct.pack("<Q", 46 + len(inner)) + bytes(16) + b"\x06\x00" + \
                    struct.pack("<I", len(inner)) + inner
            d = bytearray(data[:at]) + inner + data[at + size:]
            struct.pack_into("<Q", d, 16, header_size - size + len(inner))
            emit("asf-nest-header-extension.wma", d)
    # The Data Object's packet count.
    if header_size + 50 <= len(data):
        for value in (0, (1 << 64) - 1):
            d = bytearray(data)
            struct.pack_into("<Q", d, header_size + 40, value)
            emit("asf-count-packets-%x.wma" % value, d)
    # The data packet size: all ones but the low bits, over the whole file, and over the first packet alone with
    # its padding length rewritten as a dword that fills such a packet (its payloads all there).
    props = data.find(GUID_FILE_PROPERTIES, 30, header_size)
    if props > 0 and header_size + 50 <= len(data):
        packet = struct.unpack("<I", data[props + 92:props + 96])[0]
        huge = 0xFFFFFFF0
        d = bytearray(data)
        struct.pack_into("<II", d, props + 92, huge, huge)
        emit("asf-packet-size-%x.wma" % huge, d)
        p = data[header_size + 50:header_size + 50 + packet]
        if len(p) == packet and p[0] == 0x82 and (p[3] >> 1) & 3 == 0 and (p[3] >> 5) & 3 == 0:
            width = (0, 1, 2, 4)[(p[3] >> 3) & 3]   # of the padding length
            payloads = p[5 + width:packet - int.from_bytes(p[5:5 + width], "little")]
            q = p[:3] + bytes([p[3] | 0x18]) + p[4:5]
            q += struct.pack("<I", huge - len(q) - 4 - len(payloads)) + payloads
            d = d[:header_size + 50] + q
            struct.pack_into("<Q", d, header_size + 16, 50 + len(q))
            struct.pack_into("<Q", d, header_size + 40, 1)
            emit("asf-packet-padding-%x.wma" % huge, d)


# ---- MPEG audio and its tags ----

def syncsafe(value):
    return bytes([(value >> 21) & 0x7F, (value >> 14) & 0x7F, (value >> 7) & 0x7F, value & 0x7F])


def mpeg_attacks(name, data):
    frame = data.find(b"\xff")
    while frame >= 0 and not (frame + 1 < len(data) and data[frame + 1] & 0xE0 == 0xE0):
        frame = data.find(b"\xff", frame + 1)
    for magic in (b"Xing", b"Info"):
        at = data.find(magic)
        if at < 0:
            continue
        flags = struct.unpack(">I", data[at + 4:at + 8])[0]
        field = at + 8
        if flags & 1:
            for value in (0, 1, 0xFFFFFFFF, 0x7FFFFFFF):
                d = bytearray(data)
                struct.pack_into(">I", d, field, value)
                emit("%s-xing-frames-%x.mp3" % (name, value), d)
            field += 4
        if flags & 2:
            for value in (0, 1, len(data), 0xFFFFFFFF):
                d = bytearray(data)
                struct.pack_into(">I", d, field, value)
                emit("%s-xing-bytes-%x.mp3" % (name, value), d)
            field += 4
        lame = data.find(b"LAME", at)
        if 0 <= lame < at + 200:
            d = bytearray(data)
            d[lame + 21:lame + 24] = b"\xff\xff\xff"   # encoder delay and padding, 12 bits each
            emit("%s-lame-delay-padding.mp3" % name, d)
    at = data.find(b"VBRI")
    if at >= 0:
        for name_, off, fmt, value in (("bytes", 10, ">I", 0xFFFFFFFF), ("frames", 14, ">I", 0xFFFFFFFF),
                                       ("entries", 18, ">H", 0xFFFF), ("entry-size", 22, ">H", 0xFFFF),
                                       ("frames-0", 14, ">I", 0)):
            d = bytearray(data)
            struct.pack_into(fmt, d, at + off, value)
            emit("%s-vbri-%s.mp3" % (name, name_), d)
    # ID3v2 in front: sizes, a frame's size, many tiny frames, and an ID3v2 tag in the middle of the stream.
    audio = data[frame:]
    title = b"TIT2" + struct.pack(">I", 6) + b"\0\0\x00title"
    for label, size in (("0", 0), ("1", 1), ("filesize", len(data)), ("max", 0x0FFFFFFF)):
        tag = b"ID3\x04\x00\x00" + syncsafe(size) + title
        emit("%s-id3v2-size-%s.mp3" % (name, label), tag + audio)
    for label, size in (("filesize", len(data)), ("max", 0x0FFFFFFF), ("ones", 0xFFFFFFFF)):
        body = b"TIT2" + (syncsafe(size) if size <= 0x0FFFFFFF else struct.pack(">I", size)) + b"\0\0\x00title"
        emit("%s-id3v2-frame-size-%s.mp3" % (name, label),
             b"ID3\x04\x00\x00" + syncsafe(len(body)) + body + audio)
    many = b"".join(b"TXXX" + syncsafe(4) + b"\0\0\x00a\0b" for _ in range(30000))
    emit("%s-id3v2-many-frames.mp3" % name, b"ID3\x04\x00\x00" + syncsafe(len(many)) + many + audio)
    middle = len(audio) // 2
    big = b"ID3\x04\x00\x00" + syncsafe(0x0FFFFFFF)
    emit("%s-id3v2-mid-stream.mp3" % name, audio[:middle] + big + audio[middle:])
    # APEv2 at the end: item count and tag size of all ones.
    footer = b"APETAGEX" + struct.pack("<IIII", 2000, 32, 0xFFFFFFFF, 0x80000000) + bytes(8)
    emit("%s-ape-count.mp3" % name, audio + footer)
    footer = b"APETAGEX" + struct.pack("<IIII", 2000, 0xFFFFFFFF, 1, 0x80000000) + bytes(8)
    emit("%s-ape-size.mp3" % name, audio + footer)


# ---- APE tags without a header ----

def ape_without_header(data):
    """The file with its trailing APE tag's header taken out and the footer's flag for it cleared."""
    d = bytearray(data)
    footer = len(d) - 32
    assert d[footer:footer + 8] == b"APETAGEX", "no APE footer"
    size, count, flags = struct.unpack_from("<III", d, footer + 12)
    if flags & 0x80000000:
        start = len(d) - size - 32
        assert d[start:start + 8] == b"APETAGEX", "no APE header"
        del d[start:start + 32]
        struct.pack_into("<I", d, len(d) - 12, flags & ~0x80000000)
    return d


def ape_item_tag(key, value):
    """A header-less APEv2 tag of one text item."""
    item = struct.pack("<II", len(value), 0) + key + b"\0" + value
    return item + b"APETAGEX" + struct.pack("<IIII", 2000, len(item) + 32, 1, 0) + bytes(8)


def ape_attacks(tag, ext, data):
    # Nothing but the items shows where such a tag begins: sizes reaching 8 bytes into the audio, to the file's
    # second byte and to its start. A file without an APE tag gets one first.
    if data[-32:-24] != b"APETAGEX":
        data = data + ape_item_tag(b"Title", b"Attack")
    d = ape_without_header(data)
    size = struct.unpack_from("<I", d, len(d) - 20)[0]
    for label, value in (("plus8", size + 8), ("all-but-1", len(d) - 1), ("filesize", len(d))):
        e = bytearray(d)
        struct.pack_into("<I", e, len(e) - 20, value)
        emit("%s-ape-noheader-size-%s.%s" % (tag, label, ext), e)


# ---- RIFF (WAVE) ----

def riff_attacks(data):
    for value in (0, 1, len(data), 0xFFFFFFFF):
        d = bytearray(data)
        struct.pack_into("<I", d, 4, value)
        emit("wav-size-riff-%x.wav" % value, d)
    pos = 12
    while pos + 8 <= len(data):
        kind = data[pos:pos + 4].decode("latin-1").strip()
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        for value in (0, 1, len(data), 0xFFFFFFFF):
            d = bytearray(data)
            struct.pack_into("<I", d, pos + 4, value)
            emit("wav-size-%s-%x.wav" % (kind, value), d)
        pos += 8 + size + (size & 1)


def main():
    global FIX, OUT
    FIX, OUT = sys.argv[1], sys.argv[2]
    os.makedirs(OUT, exist_ok=True)
    mp4_attacks("mp4-alac-last", read("t.alac.last.m4a"))
    mp4_attacks("mp4-aac", read("t.aac.m4a"))
    ebml_attacks("mka", "mka", read("t.mka"))
    ebml_encodings_attack()
    ogg_attacks("vorbis", "ogg", read("t.ogg"), b"\x03vorbis")
    ogg_attacks("opus", "opus", read("t.opus"), b"OpusTags")
    flac_attacks(read("t.flac"))
    asf_attacks(read("t.wma"))
    mpeg_attacks("mp3", read("t.mp3"))
    mpeg_attacks("mp3vbri", read("t.vbri.mp3"))
    riff_attacks(read("t.wav"))
    ape_attacks("wavpack", "wv", read("t.wv"))
    ape_attacks("musepack", "mpc", read("t.mpc"))
    ape_attacks("mp3", "mp3", read("t.mp3"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""WAVE files of MPEG Layer-3 audio (format tag 0x55), in the layouts writers give them.

wav_mp3_record.py plain IN.wav OUT.wav   the same file with its format record cut to the 16 bytes every
                                         WAVEFORMATEX starts with (no cbSize, no MPEGLAYER3WAVEFORMAT fields),
                                         as some recorders and converters write it
wav_mp3_record.py wrap IN.mp3 OUT.wav    the MP3 file's bytes whole as the data chunk, under a full
                                         MPEGLAYER3WAVEFORMAT record: the system's codec then takes the stream
                                         as one run of bytes, not frame by frame
"""
import struct
import sys

BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]


def chunks(data):
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        yield tag, data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)


def write(path, parts):
    body = b"WAVE" + b"".join(tag + struct.pack("<I", len(d)) + d + b"\0" * (len(d) & 1) for tag, d in parts)
    open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)


def main():
    kind, source, target = sys.argv[1:4]
    data = open(source, "rb").read()
    if kind == "plain":
        parts = [(t, d[:16] if t == b"fmt " else d) for t, d in chunks(data)]
        fmt = dict(parts)[b"fmt "]
        assert struct.unpack("<H", fmt[:2])[0] == 0x55, "no MPEG Layer-3 record"
        write(target, parts)
    elif kind == "wrap":
        pos = 0
        if data[:3] == b"ID3":
            pos = 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9])
        h = data[pos:pos + 4]
        assert h[0] == 0xFF and (h[1] & 0xFE) == 0xFA, "MPEG-1 Layer III expected"
        rate = [44100, 48000, 32000][(h[2] >> 2) & 3]
        channels = 1 if h[3] >> 6 == 3 else 2
        kbps = BITRATES[h[2] >> 4]
        fmt = struct.pack("<HHIIHHH", 0x55, channels, rate, kbps * 125, 1, 0, 12) + \
            struct.pack("<HIHHH", 1, 0, 144000 * kbps // rate, 1, 0)
        write(target, [(b"fmt ", fmt), (b"data", data[pos:])])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

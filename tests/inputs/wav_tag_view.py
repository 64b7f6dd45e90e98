"""What other readers see of a RIFF WAVE file's tags and chunks, one item a line, for tests that compare a file
before and after a write:

    chunk ID SHA1             every chunk but the tag chunks ("id3 "/"ID3 ", LIST INFO, JUNK), in order
    info CODE=value           the LIST INFO subchunks in stored order
    id3 FRAME=value           the frames of the ID3v2 tag (mutagen), sorted: the ID3v2 writer orders them
    ffprobe KEY=value         ffprobe's format tags, sorted

usage: wav_tag_view.py FILE
"""
import hashlib
import json
import subprocess
import sys

import mutagen.wave


def chunks(data):
    pos = 12
    while pos + 8 <= len(data):
        code, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], 'little')
        yield code, data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)


def main(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE', path
    out = []
    for code, payload in chunks(data):
        if code == b'LIST' and payload[:4] == b'INFO':
            pos = 4
            while pos + 8 <= len(payload):
                sub, size = payload[pos:pos + 4], int.from_bytes(payload[pos + 4:pos + 8], 'little')
                out.append("info %s=%r" % (sub.decode('latin-1'), payload[pos + 8:pos + 8 + size]))
                pos += 8 + size + (size & 1)
        elif code.lower() != b'id3 ' and code != b'JUNK':
            out.append("chunk %s %s" % (code.decode('latin-1'), hashlib.sha1(payload).hexdigest()))
    tags = mutagen.wave.WAVE(path).tags
    out += sorted("id3 %s=%s" % (frame.HashKey, frame.pprint().split("=", 1)[-1])
                  for frame in (tags.values() if tags is not None else []))
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path],
                                      check=True, capture_output=True).stdout)
    for key, value in sorted(probe.get("format", {}).get("tags", {}).items()):
        out.append("ffprobe %s=%s" % (key, value))
    sys.stdout.write("".join(line.replace("\n", "\\n") + "\n" for line in out))


main(sys.argv[1])

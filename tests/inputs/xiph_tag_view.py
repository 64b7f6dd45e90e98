"""What other readers see of a Vorbis-comment file (Ogg Vorbis, Opus, Ogg FLAC, FLAC), one item a line, for
tests that compare a file before and after a write:

    comment N NAME=value      every comment in stored order, the name as stored (mutagen)
    vendor TEXT
    block N TYPE [detail]     FLAC metadata blocks in order; APPLICATION with its id and a digest of its data,
                              CUESHEET with a digest of its bytes (mutagen)
    ffprobe format KEY=value  ffprobe's format and stream tags, sorted
    ffprobe stream KEY=value

usage: xiph_tag_view.py FILE
"""
import hashlib
import json
import subprocess
import sys

import mutagen
import mutagen.flac


def main(path):
    f = mutagen.File(path)
    if f is None:
        sys.exit("mutagen does not know " + path)
    out = []
    tags = f.tags
    if tags is not None:
        out.append("vendor " + tags.vendor)
        for i, (name, value) in enumerate(tags):
            out.append("comment %d %s=%s" % (i, name, value))
    if isinstance(f, mutagen.flac.FLAC):
        for i, block in enumerate(f.metadata_blocks):
            kind = type(block).__name__
            detail = ""
            if kind == "MetadataBlock" and block.code == 2:  # APPLICATION: mutagen keeps its bytes as read
                kind = "APPLICATION"
                detail = "%r %s" % (block.data[:4], hashlib.sha1(block.data).hexdigest())
            elif kind == "CueSheet":
                detail = hashlib.sha1(block.write()).hexdigest()
            elif kind in ("Padding", "VCFLACDict", "StreamInfo", "SeekTable"):
                detail = ""
            out.append("block %d %s %s" % (i, kind, detail))
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "json", path],
        check=True, capture_output=True).stdout)
    for key, value in sorted(probe.get("format", {}).get("tags", {}).items()):
        out.append("ffprobe format %s=%s" % (key, value))
    for stream in probe.get("streams", []):
        for key, value in sorted(stream.get("tags", {}).items()):
            out.append("ffprobe stream %s=%s" % (key, value))
    sys.stdout.write("".join(line.replace("\n", "\\n") + "\n" for line in out))


main(sys.argv[1])

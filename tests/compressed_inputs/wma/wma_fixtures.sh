# Helpers of the WMA script tests (sourced by them).
command -v ffmpeg >/dev/null || fail "ffmpeg is not installed"
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to
ALIGN="$VORN_SOURCE_DIR/tests/compressed_inputs/wma/pcm_align.py"

# (A time limit, so that a runtime that hangs on a damaged file fails the test instead of stalling it; a call
# that timed out says so. Its exit status is then 124.)
inspect() {
  local rc=0
  timeout 120 wine "$VORN_INSPECT" "$@" 2> err.txt < /dev/null || rc=$?
  [ $rc -eq 124 ] && echo "vorn-inspect $* did not end within 120 s" >&2
  return $rc
}
md5() { md5sum "$1" | cut -d' ' -f1; }
# The bytes after the Header Object (the Data Object and the indexes).
after_header() { "$PY" -c 'import sys,struct; d=open(sys.argv[1],"rb").read(); sys.stdout.buffer.write(d[struct.unpack("<Q",d[16:24])[0]:])' "$1"; }

# inspect_args COMMAND FILE: vorn-inspect's arguments for info, decode (into FILE.raw) or write (title=x) of FILE,
# a file in this folder, into the array $args.
inspect_args() {
  case $1 in
    info) args=(info "$PWD/$2") ;;
    decode) args=(decode "$PWD/$2" 0 "$PWD/$2.raw") ;;
    write) args=(write "$PWD/$2" title=x) ;;
    *) fail "inspect_args: no command $1" ;;
  esac
}

# unknown_stream IN OUT: IN with its stream type changed by one bit (not audio any more), a file Wine's runtime
# refuses or, now and then, waits on for ever. $refusals matches what vorn-inspect then says.
unknown_stream() {
  "$PY" - "$1" "$2" <<'PY' || fail "the unknown stream fixture"
import sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.find(bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365"))   # the Stream Properties Object
d[at + 24 + 2] ^= 0x20                                            # its stream type, not audio any more
open(sys.argv[2], "wb").write(d)
PY
}
refusals="IWMSyncReader::OpenStream failed|The Windows Media runtime does not respond \(the file may be damaged\)"

# make_stream_files: in this folder, from 3 s of a 16 kHz mono sweep (m16.wav): mp3_picture.wma (the MP3 beside a
# JPEG stream, pic.jpg), two_streams.wma (8 kHz at 24 kb/s first, 16 kHz at 32 kb/s second) and bitrates.wma
# (the same with a Mutual Exclusion Object naming both), big_picture.wma (a 97 KB picture inside the header, a
# Metadata Library entry written by mutagen), sizes.wma and its copies sizes_NAME.wma whose File Properties give
# other minimum and maximum packet sizes (min0, min100, max0, both0); and big_picture_packet.wma, the same
# picture before the first 2 s in one 16 KiB packet, its File Properties saying 64 KiB (ffmpeg plays it whole).
make_stream_files() {
  "$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
  command -v sox >/dev/null || fail "sox is not installed"
  sox -V1 -n -r 16000 -c 1 -b 16 m16.wav synth 3 sine 300-3000 vol 0.5 pad 0.5 0 || fail "sox m16"
  ffmpeg -v error -y -f lavfi -i color=red:s=64x64 -frames:v 1 pic.jpg || fail "ffmpeg pic.jpg"
  ffmpeg -v error -y -i m16.wav -i pic.jpg -map 0 -map 1 -c:a libmp3lame -b:a 32k -c:v mjpeg -f asf mp3_picture.wma ||
    fail "ffmpeg mp3_picture"
  ffmpeg -v error -y -i m16.wav -filter_complex "[0:a]asplit=2[a][b];[b]aresample=8000[c]" -map "[c]" -map "[a]" \
    -c:a wmav2 -b:a:0 24k -b:a:1 32k -f asf two_streams.wma || fail "ffmpeg two_streams"
  ffmpeg -v error -y -i m16.wav -c:a wmav2 -b:a 32k sizes.wma || fail "ffmpeg sizes"
  cp sizes.wma big_picture.wma
  ffmpeg -v error -y -i m16.wav -t 2 -c:a wmav2 -b:a 32k -packet_size 16384 big_picture_packet.wma ||
    fail "ffmpeg big_picture_packet"
  "$PY" - two_streams.wma bitrates.wma big_picture.wma sizes.wma big_picture_packet.wma <<'PY' || fail "the fixtures"
import struct, sys, uuid
from mutagen.asf import ASF, ASFByteArrayAttribute
def guid(text):
    return uuid.UUID(text).bytes_le
d = bytearray(open(sys.argv[1], "rb").read())
ext = d.find(guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365"))   # the Header Extension Object
assert ext > 0
body = guid("D6E22A01-35DA-11D1-9034-00A0C90349BE") + struct.pack("<HHH", 2, 1, 2)   # bitrate exclusion, streams 1, 2
mutex = guid("D6E229DC-35DA-11D1-9034-00A0C90349BE") + struct.pack("<Q", 24 + len(body)) + body
ext_size = struct.unpack("<Q", d[ext + 16:ext + 24])[0]
d[ext + ext_size:ext + ext_size] = mutex
d[ext + 16:ext + 24] = struct.pack("<Q", ext_size + len(mutex))
d[ext + 42:ext + 46] = struct.pack("<I", struct.unpack("<I", d[ext + 42:ext + 46])[0] + len(mutex))
d[16:24] = struct.pack("<Q", struct.unpack("<Q", d[16:24])[0] + len(mutex))
open(sys.argv[2], "wb").write(d)
jpeg = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 378 + b"\xff\xd9"
picture = struct.pack("<bi", 3, len(jpeg)) + "image/jpeg".encode("utf-16-le") + b"\0\0" + b"\0\0" + jpeg
for name in sys.argv[3], sys.argv[5]:
    f = ASF(name)
    f.tags["WM/Picture"] = [ASFByteArrayAttribute(picture)]
    f.save()
    assert struct.unpack("<Q", open(name, "rb").read()[16:24])[0] > 97000, "the picture is not in the header"
e = bytearray(open(sys.argv[5], "rb").read())
head = struct.unpack("<Q", e[16:24])[0]
assert e[head:head + 16] == guid("75B22636-668E-11CF-A6D9-00AA0062CE6C"), "no Data Object after the header"
assert struct.unpack("<Q", e[head + 40:head + 48])[0] == 1, "not one packet"
at = e.find(guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")) + 24
e[at + 68:at + 76] = struct.pack("<II", 65536, 65536)
open(sys.argv[5], "wb").write(e)
d = open(sys.argv[4], "rb").read()
props = d.find(guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")) + 24
for name, smallest, largest in (("min0", 0, None), ("min100", 100, None), ("max0", None, 0), ("both0", 0, 0)):
    e = bytearray(d)
    size = struct.unpack("<I", e[props + 72:props + 76])[0]
    e[props + 68:props + 76] = struct.pack("<II", size if smallest is None else smallest, size if largest is None else largest)
    open(f"sizes_{name}.wma", "wb").write(e)
PY
}

# WMA files with more than their audio stream, and odd packet sizes, through input probing and the Windows Media
# runtime: each plays the stream ffmpeg plays, as long and alike.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/wma/wma_fixtures.sh"
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
command -v sox >/dev/null || fail "sox is not installed"

# mp3_picture: 16 kHz mono MP3 beside a JPEG stream; bitrates: two encodings of one content excluding each other (a
# Mutual Exclusion Object; 8 kHz at 24 kb/s first, 16 kHz at 32 kb/s second): the one of the higher bitrate plays
# (ffmpeg's choice of best stream) and info gives its rate; big_picture: a 97 KB picture inside the header (a
# Metadata Library entry written by mutagen); sizes_*: the File Properties' minimum and maximum packet sizes
# changed (ffmpeg takes the maximum). Info and decode both give the stream ffmpeg decodes, as long to within one
# frame and alike to 40 dB, and a title write keeps the audio; where the maximum is 0 every
# command refuses the file, saying so.
sox -V1 -n -r 16000 -c 1 -b 16 m16.wav synth 3 sine 300-3000 vol 0.5 pad 0.5 0 || fail "sox m16"
ffmpeg -v error -y -f lavfi -i color=red:s=64x64 -frames:v 1 pic.jpg || fail "ffmpeg pic.jpg"
ffmpeg -v error -y -i m16.wav -i pic.jpg -map 0 -map 1 -c:a libmp3lame -b:a 32k -c:v mjpeg -f asf mp3_picture.wma ||
  fail "ffmpeg mp3_picture"
ffmpeg -v error -y -i m16.wav -filter_complex "[0:a]asplit=2[a][b];[b]aresample=8000[c]" -map "[c]" -map "[a]" \
    -c:a wmav2 -b:a:0 24k -b:a:1 32k -f asf two_streams.wma || fail "ffmpeg two_streams"
ffmpeg -v error -y -i m16.wav -c:a wmav2 -b:a 32k sizes.wma || fail "ffmpeg sizes"
cp sizes.wma big_picture.wma
"$PY" - two_streams.wma bitrates.wma big_picture.wma sizes.wma <<'PY' || fail "the stream and size fixtures"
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
f = ASF(sys.argv[3])
jpeg = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 378 + b"\xff\xd9"
picture = struct.pack("<bi", 3, len(jpeg)) + "image/jpeg".encode("utf-16-le") + b"\0\0" + b"\0\0" + jpeg
f.tags["WM/Picture"] = [ASFByteArrayAttribute(picture)]
f.save()
assert struct.unpack("<Q", open(sys.argv[3], "rb").read()[16:24])[0] > 97000, "the picture is not in the header"
d = open(sys.argv[4], "rb").read()
props = d.find(guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")) + 24
for name, smallest, largest in (("min0", 0, None), ("min100", 100, None), ("max0", None, 0), ("both0", 0, 0)):
    e = bytearray(d)
    size = struct.unpack("<I", e[props + 72:props + 76])[0]
    e[props + 68:props + 76] = struct.pack("<II", size if smallest is None else smallest, size if largest is None else largest)
    open(f"sizes_{name}.wma", "wb").write(e)
PY
ffprobe -v error -show_entries stream=index,sample_rate,bit_rate -of csv=p=0 bitrates.wma > probe.txt
grep -qx "1,16000,32000" probe.txt || { cat probe.txt >&2; fail "bitrates.wma: ffprobe does not see the 16 kHz stream second"; }
# name  ffmpeg's stream  rate  lag of ours behind ffmpeg's (frames: the runtime's WMA decode lags ffmpeg's by one
# frame, 1024 samples at 16 kHz; its MP3 decode does not)  decodes (a choice among streams that varies from run to
# run shows in a few)
while read -r name stream rate lag runs; do
  ffmpeg -nostdin -v error -y -i "$name.wma" -map "0:$stream" -f s16le -acodec pcm_s16le "$name.ref.raw" || fail "ffmpeg decode of $name"
  inspect info "$PWD/$name.wma" > "$name.info" || { cat err.txt >&2; fail "info $name"; }
  grep -qx "info samplerate=$rate" "$name.info" || { cat "$name.info" >&2; fail "$name: info gives another rate than $rate"; }
  for run in $(seq "$runs"); do
    inspect decode "$PWD/$name.wma" 0 "$PWD/$name.raw" || { cat err.txt >&2; fail "decode $name"; }
    ours=$(( $(stat -c %s "$name.raw") / 2 )) ref=$(( $(stat -c %s "$name.ref.raw") / 2 ))
    [ $((ours - ref)) -le 2048 ] && [ $((ref - ours)) -le 2048 ] || fail "$name (run $run): $ours samples, ffmpeg $ref"
    read -r _ shift _ snr _ _ _ _ <<< "$("$PY" "$ALIGN" "$name.raw" "$name.ref.raw" 1 "$lag" 2048 "$lag")"
    "$PY" -c "import sys; sys.exit(0 if $snr >= 40 and abs($shift - $lag) <= 64 else 1)" ||
      fail "$name (run $run): shift $shift (expected $lag), SNR $snr dB against ffmpeg's"
  done
  cp "$name.wma" "$name.written.wma"
  inspect write "$PWD/$name.written.wma" title=x || { cat err.txt >&2; fail "write $name"; }
  cmp -s <(after_header "$name.wma") <(after_header "$name.written.wma") || fail "$name: the write changed the audio"
  expect_eq "$("$PY" -c 'import sys; from mutagen.asf import ASF; print(ASF(sys.argv[1])["Title"][0])' "$name.written.wma")" \
    x "the title mutagen reads in $name after the write"
done <<'CASES'
mp3_picture   a:0 16000 0    2
bitrates      1   16000 1024 3
big_picture   a:0 16000 1024 1
sizes_min0    a:0 16000 1024 1
sizes_min100  a:0 16000 1024 1
CASES
for name in sizes_max0 sizes_both0; do
  before=$(md5 "$name.wma")
  for command in info decode write; do
    inspect_args $command "$name.wma"
    if inspect "${args[@]}"; then fail "$name: $command accepted a packet size of 0"; fi
    grep -q "data packet size 0" err.txt || { cat err.txt >&2; fail "$name: $command does not say what is wrong"; }
  done
  [ "$(md5 "$name.wma")" = "$before" ] || fail "a refused write changed $name"
done

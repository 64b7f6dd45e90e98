# AAC through the system's decoder transform: the raw frames of an ADTS stream, fed as the MP4 input feeds them,
# decode to ffmpeg's own decode (compared by signal-to-noise ratio, as decoders may round differently).
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
TEST_EXE="$VORN_BUILD_DIR/tests/test_compressed_inputs.exe"
for fixture in "stereo 44100 2 128k" "mono 22050 1 48k"; do
  set -- $fixture
  name=$1 rate=$2 ch=$3 bitrate=$4
  source_wav "$name" "$rate" "$ch" 1.6
  ffmpeg -nostdin -v error -y -i "$name.wav" -c:a aac -b:a "$bitrate" -f adts "$name.aac" || fail "ffmpeg AAC"
  ffmpeg -nostdin -v error -y -i "$name.aac" -f s16le -acodec pcm_s16le "$name.ff.pcm" || fail "ffmpeg decode"
  set +e
  VORN_AAC_ADTS="$(winpath "$PWD/$name.aac")" VORN_AAC_OUT="$(winpath "$PWD/$name.f32")" \
    wine "$TEST_EXE" --no-colors --no-skip --test-case="aac child: ADTS frames" > child.txt 2>&1 < /dev/null
  set -e
  grep -Eq "test cases: +1 \| +1 passed \| +0 failed" child.txt || { cat child.txt >&2; fail "AAC child for $name"; }
  "$PY" -c '
import struct, sys
d = open(sys.argv[1], "rb").read(); n = len(d) // 4
v = struct.unpack("<%df" % n, d)
open(sys.argv[2], "wb").write(struct.pack("<%dh" % n, *[max(-32768, min(32767, int(round(x * 32768)))) for x in v]))' \
    "$name.f32" "$name.pcm"
  snr "$name.pcm" "$name.ff.pcm"
done

# SBR signalled in the configuration: an AAC-LC stream at 22,050 Hz in MP4 (the movie box last), its
# AudioSpecificConfig rewritten to say SBR is present at 44,100 Hz (the sync extension, and object type 5 with the
# core after it). ffmpeg decodes such a stream at 44,100 Hz; so does the player, and its info says so. The plain
# stream stays at 22,050 Hz.
source_wav half 22050 2 1.6
ffmpeg -nostdin -v error -y -i half.wav -c:a aac -b:a 48k half.m4a || fail "ffmpeg AAC in MP4"
for mode in plain sync hierarchical; do
  "$PY" - half.m4a "$mode.m4a" "$mode" <<'PY' || fail "the $mode configuration"
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
def find(start, end, path):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", d[pos:pos + 8])
        if kind == path[0]:
            if len(path) == 1:
                return [pos]
            inner = pos + 8 + (8 if kind == b"stsd" else 0) + (28 if kind == b"mp4a" else 0)
            found = find(inner, pos + size, path[1:])
            if found:
                return [pos] + found
        pos += size
chain = find(0, len(d), [b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsd", b"mp4a", b"esds"])
assert chain and d.rfind(b"mdat") < chain[0], "the movie box is not last"
at = d.find(b"\x05\x80\x80\x80", chain[-1])   # the decoder specific info, with ffmpeg's four-byte length
old = d[at + 5:at + 5 + d[at + 4]]
def bits(fields):
    v = n = 0
    for value, width in fields:
        v, n = v << width | value, n + width
    return (v << (-n % 8)).to_bytes((n + 7) // 8, "big")
core = old[0] << 8 | old[1]
index, channels = core >> 7 & 15, core >> 3 & 15
assert core >> 11 == 2 and index == 7, "not LC at 22,050 Hz"
new = {"plain": bytes(old),
       "sync": bits([(2, 5), (index, 4), (channels, 4), (0, 3), (0x2B7, 11), (5, 5), (1, 1), (4, 4)]),
       "hierarchical": bits([(5, 5), (index, 4), (channels, 4), (4, 4), (2, 5), (0, 3)])}[sys.argv[3]]
grow = len(new) - len(old)
d[at + 4:at + 5 + len(old)] = bytes([len(new)]) + new
for tag in (0x04, 0x03):   # the descriptors around it
    d[d.rfind(bytes([tag, 0x80, 0x80, 0x80]), chain[-1], at) + 4] += grow
for box in chain:
    struct.pack_into(">I", d, box, struct.unpack(">I", d[box:box + 4])[0] + grow)
open(sys.argv[2], "wb").write(d)
PY
  case $mode in plain) rate=22050 ;; *) rate=44100 ;; esac
  ffmpeg -nostdin -v error -y -i "$mode.m4a" -f s16le -acodec pcm_s16le "$mode.ff.pcm" || fail "ffmpeg decode $mode"
  expected=$(( $(stat -c %s "$mode.ff.pcm") / 4 ))
  [ "$(ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 "$mode.m4a")" = $rate ] ||
    fail "$mode: ffprobe does not read $rate Hz"
  timeout 120 wine "$VORN_INSPECT" info "$PWD/$mode.m4a" > "$mode.info" 2> err.txt < /dev/null ||
    { cat err.txt >&2; fail "info $mode"; }
  grep -qx "info samplerate=$rate" "$mode.info" || { cat "$mode.info" >&2; fail "$mode: not shown at $rate Hz"; }
  timeout 120 wine "$VORN_INSPECT" decode "$PWD/$mode.m4a" 0 "$PWD/$mode.pcm" 2> err.txt < /dev/null ||
    { cat err.txt >&2; fail "decode $mode"; }
  frames=$(( $(stat -c %s "$mode.pcm") / 4 ))
  [ $(( frames - expected )) -le 2048 ] && [ $(( expected - frames )) -le 2048 ] ||
    fail "$mode: $frames frames decoded, ffmpeg gives $expected at $rate Hz"
done

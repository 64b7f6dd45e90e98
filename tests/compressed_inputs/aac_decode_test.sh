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
import os, struct, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/compressed_inputs"))
from mp4_boxes import chain as boxes
d = bytearray(open(sys.argv[1], "rb").read())
chain = boxes(d, [b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsd", b"mp4a", b"esds"])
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

# SBR signalled implicitly (only by the frames; the configuration says AAC LC at 22,050 Hz), the form most
# encoders write at low bitrates. No encoder here writes SBR, so an SBR extension is added to each frame of an
# LC stream: a fill element after the channel pair holding an SBR header and data whose frequency tables have
# one envelope band and one noise band, so every value is written plainly (no Huffman code). ffmpeg decodes it
# at 44,100 Hz with energy above 12 kHz. Muxed by ffmpeg, the MP4 states 44,100 Hz: the player decodes at that
# rate, the SBR band included (its level within 3 dB of ffmpeg's). With the sample entry and media time scale
# at the core's 22,050 Hz (as muxers that take the rate from the configuration write them), Wine's decoder gives
# the rate it is asked for and offers only the configuration's: the rate shown is the one the decode delivers.
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=1000:sample_rate=22050:duration=1.6" \
  -f lavfi -i "sine=frequency=3000:sample_rate=22050:duration=1.6" -filter_complex "[0][1]amerge=inputs=2" \
  -c:a aac -b:a 40k -flags +bitexact -f adts lc.aac || fail "ffmpeg AAC for SBR"
"$PY" - lc.aac he.aac <<'PY' || fail "adding SBR"
import sys
d = open(sys.argv[1], "rb").read()
def field(v, n):
    return format(v, "0%db" % n)
# Header: 1.5/3 dB resolution 1, start 0, stop 14 (twice the start), crossover band 3, extra 1 (linear scale,
# alternative scale, no noise bands), no extra 2. Then per channel (no coupling): one FIXFIX envelope at low
# frequency resolution, frequency-direction coding, inverse filtering off, envelope 70 (7 bits: one envelope
# means 1.5 dB steps), noise floor 10; no harmonics, no extended data.
header = field(1, 1) + field(0, 4) + field(14, 4) + field(3, 3) + field(0, 2) + "10" + field(0, 2) + "1" + field(0, 2)
sbr = ("1" + header + "00" + (field(0, 2) + field(0, 2) + "0") * 2 + "00" * 2 + field(0, 2) * 2
       + field(70, 7) * 2 + field(10, 5) * 2 + "00" + "0")
payload = field(13, 4) + sbr                       # EXT_SBR_DATA
cnt = (len(payload) + 7) // 8
assert cnt < 15
fil = field(6, 3) + field(cnt, 4) + payload + "0" * (cnt * 8 - len(payload))
out = bytearray()
pos = 0
while pos + 7 <= len(d):
    h = bytearray(d[pos:pos + 7])
    assert h[0] == 0xFF and h[1] & 0xF1 == 0xF1 and h[6] & 3 == 0, "ADTS without CRC, one block a frame"
    length = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5
    bits = "".join(format(x, "08b") for x in d[pos + 7:pos + length])
    end = bits.rindex("1") - 2                    # the END element, then zero bits to the byte
    assert bits[:3] == "001" and bits[end:end + 3] == "111", "not a channel pair, then END"
    new = bits[:end] + fil + "111"
    new += "0" * (-len(new) % 8)
    n = 7 + len(new) // 8
    h[3] = (h[3] & 0xFC) | n >> 11
    h[4] = n >> 3 & 0xFF
    h[5] = (h[5] & 0x1F) | (n & 7) << 5
    out += h + int(new, 2).to_bytes(len(new) // 8, "big")
    pos += length
open(sys.argv[2], "wb").write(out)
PY
ffmpeg -nostdin -v error -y -i he.aac -c copy he44.m4a || fail "ffmpeg MP4 of the SBR stream"
[ "$(ffprobe -v error -show_entries stream=profile,sample_rate -of csv=p=0 he44.m4a)" = "HE-AAC,44100" ] ||
  fail "ffprobe does not read the crafted stream as HE-AAC at 44,100 Hz"
"$PY" - he44.m4a he22.m4a <<'PY' || fail "the MP4 at the core rate"
import os, struct, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/compressed_inputs"))
from mp4_boxes import box
d = bytearray(open(sys.argv[1], "rb").read())
stbl = [b"moov", b"trak", b"mdia", b"minf", b"stbl"]
mp4a = box(d, stbl + [b"stsd", b"mp4a"])
assert struct.unpack(">I", d[mp4a + 32:mp4a + 36])[0] == 44100 << 16
struct.pack_into(">I", d, mp4a + 32, 22050 << 16)
mdhd = box(d, [b"moov", b"trak", b"mdia", b"mdhd"])
assert d[mdhd + 8] == 0
struct.pack_into(">II", d, mdhd + 20, 22050, struct.unpack(">I", d[mdhd + 24:mdhd + 28])[0] // 2)
stts = box(d, stbl + [b"stts"])
for i in range(struct.unpack(">I", d[stts + 12:stts + 16])[0]):
    at = stts + 16 + 8 * i + 4
    struct.pack_into(">I", d, at, struct.unpack(">I", d[at:at + 4])[0] // 2)
open(sys.argv[2], "wb").write(d)
PY
high_band() {   # mean level above 12 kHz of 16-bit stereo at $2 Hz, in dB
  ffmpeg -nostdin -v info -f s16le -ar "$2" -ac 2 -i "$1" \
    -af "highpass=f=12000:poles=2,highpass=f=12000:poles=2,volumedetect" -f null - 2>&1 |
    sed -n 's/.*mean_volume: \(-*[0-9.]*\) dB.*/\1/p'
}
ffmpeg -nostdin -v error -y -i he44.m4a -f s16le -acodec pcm_s16le he.ff.pcm || fail "ffmpeg decode of SBR"
ff_level=$(high_band he.ff.pcm 44100)
for name in he44 he22; do
  timeout 120 wine "$VORN_INSPECT" info "$PWD/$name.m4a" > "$name.info" 2> err.txt < /dev/null ||
    { cat err.txt >&2; fail "info $name"; }
  shown=$(sed -n 's/^info samplerate=//p' "$name.info")
  length=$(sed -n 's/^length //p' "$name.info")
  timeout 120 wine "$VORN_INSPECT" decode "$PWD/$name.m4a" 0 "$PWD/$name.pcm" 2> err.txt < /dev/null ||
    { cat err.txt >&2; fail "decode $name"; }
  frames=$(( $(stat -c %s "$name.pcm") / 4 ))
  # The rate shown is the rate of the samples delivered: the length at that rate is what was decoded.
  "$PY" -c 'import sys; f, r, l = map(float, sys.argv[1:]); sys.exit(abs(f / r - l) > 2048 / r)' \
    "$frames" "$shown" "$length" || fail "$name: shown at $shown Hz, $frames frames decoded for $length s"
  echo "$name: shown at $shown Hz, $frames frames, level above 12 kHz $(high_band "$name.pcm" "$shown") dB"
done
grep -qx "info samplerate=44100" he44.info || fail "he44: not shown at 44,100 Hz"
level=$(high_band he44.pcm 44100)
"$PY" -c 'import sys; sys.exit(abs(float(sys.argv[1]) - float(sys.argv[2])) > 3)' "$level" "$ff_level" ||
  fail "he44: $level dB above 12 kHz, ffmpeg $ff_level dB: the SBR band is not played"

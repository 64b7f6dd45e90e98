# WMA through input probing and the Windows Media runtime: ffmpeg-made wmav2 decodes to ffmpeg's own decode
# once aligned, seeks, and reports its length; tags made by ffmpeg and mutagen read as fields and as the
# attributes mutagen lists; tags written by the program are read by ffprobe and mutagen, with everything else
# kept; damaged files fail cleanly.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/wma/wma_fixtures.sh"
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
command -v sox >/dev/null || fail "sox is not installed"
TESTS_EXE="$VORN_BUILD_DIR/tests/test_compressed_inputs.exe"

# mutagen's attributes as sorted "stream name=value" lines (text and numbers only; stream 0 for all).
mutagen_list() {
  "$PY" - "$1" <<'PY' | sort
import sys
from mutagen.asf import ASF, ASFUnicodeAttribute, ASFDWordAttribute, ASFQWordAttribute, ASFWordAttribute
f = ASF(sys.argv[1])
for name, values in f.tags.items():
    for v in values:
        if isinstance(v, (ASFUnicodeAttribute, ASFDWordAttribute, ASFQWordAttribute, ASFWordAttribute)):
            print("0 %s=%s" % (name, v.value))
PY
}
# Our ASF reader's attributes of a file, in the same form (the runtime's "Duration" and "Bitrate" left out).
our_list() {
  VORN_ASF_FILE="$(winpath "$1")" VORN_ASF_OUT="$(winpath "$PWD/list.txt")" \
    wine "$TESTS_EXE" --no-colors --no-skip --test-case="asf child: list attributes" > child.log 2>&1 < /dev/null ||
    { cat child.log >&2; fail "the attribute listing of $1 failed"; }
  tr -d '\r' < list.txt | grep -v '^0 Duration=\|^0 Bitrate=' | sort
}

# --- fixtures -------------------------------------------------------------------------------------------------
# Half a second of silence, then a sweep on the left and a tone on the right: the onset aligns the decodes.
sox -V1 -n -r 44100 -c 2 -b 16 stereo.wav synth 3 sine 300-3000 sine 440 vol 0.5 pad 0.5 0 || fail "sox"
sox -V1 -n -r 22050 -c 1 -b 16 mono.wav synth 2 sine 200-4000 vol 0.5 pad 0.3 0 || fail "sox"
ffmpeg -v error -y -i stereo.wav -c:a wmav2 -b:a 128k -metadata title="Tïtle ☕" -metadata artist=Art \
    -metadata album=Alb -metadata genre=Rock -metadata track=5 -metadata comment=Notes stereo.wma || fail "ffmpeg"
ffmpeg -v error -y -i mono.wav -c:a wmav2 -b:a 32k mono.wma || fail "ffmpeg mono"
ffmpeg -v error -y -i stereo.wav -c:a wmav1 -b:a 96k -metadata title=One -metadata album_artist=AA v1.wma ||
  fail "ffmpeg wmav1"

# --- decoding: length, level and samples of ffmpeg's decode, seeking ------------------------------------------
check_decode() {  # NAME RATE CHANNELS
  local name=$1 rate=$2 channels=$3
  ffmpeg -v error -y -i "$name.wma" -f s16le -acodec pcm_s16le "$name.ref.raw" || fail "ffmpeg decode of $name"
  inspect decode "$PWD/$name.wma" 0 "$PWD/$name.raw" || { cat err.txt >&2; fail "decode $name"; }
  inspect info "$PWD/$name.wma" > "$name.info" || { cat err.txt >&2; fail "info $name"; }
  local length frames
  length=$(grep '^length ' "$name.info" | cut -d' ' -f2)
  frames=$(( $(stat -c %s "$name.raw") / (2 * channels) ))
  "$PY" -c "import sys; d=abs($frames - $length*$rate); sys.exit(0 if d <= 2048 else 'decoded %d frames for a length of $length s' % $frames)" ||
    fail "$name: length"
  # The decode starts at the source's first sample: the codec's delay of one frame (2048 samples at 44.1 kHz, 1024
  # at 22.05 kHz) is left out; ffmpeg's decode leaves out one frame more, the source's first.
  local frame=$(( rate > 22050 ? 2048 : 1024 ))
  read -r _ shift _ snr _ rms_ours _ rms_ref <<< "$("$PY" "$ALIGN" "$name.raw" "$name.ref.raw" "$channels" "$frame" 1024 0)"
  "$PY" -c "import sys; sys.exit(0 if $snr >= 40 and $shift == $frame and abs($rms_ours - $rms_ref) <= 0.5 else 1)" ||
    fail "$name: shift $shift, SNR $snr dB, level $rms_ours against ffmpeg's $rms_ref dB"
  # --seek 1.5: the decode from 0 from that sample on, once the decoder has warmed up (two frames). Wine's
  # runtime decodes the first frames after an open or a seek differently from run to run (more so on a loaded
  # machine: 3 of 12 seeks with every processor busy), so a seek whose start does not match is tried again,
  # five times at most.
  local expected attempt
  expected=$("$PY" -c "print(int(1.5 * $rate))")
  for attempt in 1 2 3 4 5; do
    inspect decode "$PWD/$name.wma" 0 "$PWD/$name.seek.raw" --seek 1.5 || { cat err.txt >&2; fail "decode --seek $name"; }
    read -r _ shift _ snr _ _ _ _ <<< "$("$PY" "$ALIGN" "$name.raw" "$name.seek.raw" "$channels" "$expected" 2048 4096)"
    "$PY" -c "import sys; sys.exit(0 if $snr >= 40 and abs($shift - $expected) <= 2048 else 1)" && return 0
    echo "attempt $attempt: --seek 1.5 starts at $shift (expected $expected), SNR $snr dB" >&2
  done
  fail "$name: --seek 1.5 starts at $shift (expected $expected), SNR $snr dB"
}
check_decode stereo 44100 2
check_decode mono 22050 1

# --- info: ffmpeg's tags and the technical fields --------------------------------------------------------------
for line in "info codec=WMA" "info codec_profile=V8" "info encoding=lossy" "info bitrate=128" \
            "info samplerate=44100" "info channels=2" "meta title=Tïtle ☕" "meta artist=Art" "meta album=Alb" \
            "meta genre=Rock" "meta tracknumber=5" "meta comment=Notes"; do
  grep -qxF "$line" stereo.info || { cat stereo.info >&2; fail "stereo.wma: '$line' missing"; }
done
# The header's 3.529 s less the codec's delay the decode leaves out (2048 samples).
grep -q '^length 3\.4825' stereo.info || { cat stereo.info >&2; fail "stereo.wma: the length is not 3.529 s less 2048 samples"; }
[ "$(grep -c '^meta title=' stereo.info)" = 1 ] || fail "a title stored twice by ffmpeg read twice"
for line in "info samplerate=22050" "info channels=1" "info bitrate=32" "info codec_profile=V8"; do
  grep -qxF "$line" mono.info || { cat mono.info >&2; fail "mono.wma: '$line' missing"; }
done

# --- mutagen-written attributes --------------------------------------------------------------------------------
cp stereo.wma tagged.wma
"$PY" - tagged.wma <<'PY' || fail "mutagen fixture"
import sys
from mutagen.asf import ASF, ASFDWordAttribute, ASFByteArrayAttribute
f = ASF(sys.argv[1])
f["WM/Year"] = ["2010"]
f["WM/Track"] = [ASFDWordAttribute(4)]
f["WM/Mood"] = ["calm", "dark"]
f["ketrel/catalog"] = ["CAT-9"]
f["Author"] = ["X", "Y"]
f["replaygain_track_gain"] = ["-7.25 dB"]
f["WM/Picture"] = [ASFByteArrayAttribute(b"\x03\x08\x00\x00\x00" + b"\x00\x00" + b"\x00\x00" + b"PICTURE!")]
f["Unknown/Thing"] = ["keep me"]
f.save()
PY
inspect info "$PWD/tagged.wma" > tagged.info || { cat err.txt >&2; fail "info tagged"; }
for line in "meta date=2010" "meta tracknumber=5" "meta mood=calm" "meta mood=dark" "meta catalog=CAT-9" \
            "meta artist=X" "meta artist=Y" "replaygain track_gain=-7.25 dB" "info codec=WMA"; do
  grep -qxF "$line" tagged.info || { cat tagged.info >&2; fail "tagged.wma: '$line' missing"; }
done
grep -q "Unknown\|Picture" tagged.info && fail "an attribute of no field read as one"
# Values of one name in the order mutagen wrote them (the first in a description object placed behind the
# Header Extension, the next in the Metadata Library).
expect_eq "$(grep -E '^meta (mood|artist)=' tagged.info | tr '\n' ' ')" \
  "meta artist=X meta artist=Y meta mood=calm meta mood=dark " "the order of several values"

# Our own reader lists the attributes mutagen lists.
for f in stereo.wma tagged.wma; do
  mutagen_list "$f" > "$f.mutagen"
  our_list "$PWD/$f" > "$f.ours"
  diff "$f.mutagen" "$f.ours" >&2 || fail "$f: attributes differ from mutagen's"
done

# --- writing ---------------------------------------------------------------------------------------------------
cp tagged.wma written.wma
data_before=$(after_header written.wma | md5sum | cut -d' ' -f1)
# The first frame the runtime gives, which is not the same from one run to the next, is the codec's delay the
# decode leaves out, so decodes are compared from their first sample.
# Under load it has also given other samples further on now and then (the Data Object's bytes are compared
# exactly), so the decodes must be as long and alike to 60 dB.
same_decode() {
  "$PY" - "$1" "$2" <<'PY'
import math, struct, sys
a, b = (open(f, "rb").read() for f in sys.argv[1:3])
if len(a) != len(b) or not a: sys.exit(1)
x = struct.unpack("<%dh" % (len(a) // 2), a); y = struct.unpack("<%dh" % (len(b) // 2), b)
signal = sum(v * v for v in x) or 1; noise = sum((v - w) ** 2 for v, w in zip(x, y))
sys.exit(0 if noise == 0 or 10 * math.log10(signal / noise) >= 60 else 1)
PY
}
inspect decode "$PWD/written.wma" 0 "$PWD/before.raw" || { cat err.txt >&2; fail "decode before write"; }
inspect write "$PWD/written.wma" "title=New ☕" artist=A artist=B mood=calm mood=dark mood=warm comment=a comment=b \
    date= catalog=CAT-10 "replaygain_track_gain=-3.5" "replaygain_album_peak=0.9" ||
  { cat err.txt >&2; fail "write"; }
[ -z "$(ls | grep '\.tmp$')" ] || fail "temporary files left: $(ls | grep '\.tmp$')"
[ "$(after_header written.wma | md5sum | cut -d' ' -f1)" = "$data_before" ] || fail "the Data Object changed"
inspect decode "$PWD/written.wma" 0 "$PWD/written.raw" || { cat err.txt >&2; fail "decode after write"; }
same_decode before.raw written.raw || fail "the decode changed after a write"
"$PY" - written.wma tagged.wma <<'PY' || fail "mutagen reads written.wma differently"
import sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
# A write is an edit: every attribute of a field the write left alone is as mutagen wrote it, type, stream and
# language too (the DWORD WM/Track beside WM/TrackNumber, the picture, a name of no field).
def typed(tags):
    return {k: [(type(v).__name__, v.value, getattr(v, "stream", None), getattr(v, "language", None)) for v in vs]
            for k, vs in tags.items()}
before, after = typed(ASF(sys.argv[2]).tags), typed(f.tags)
changed = {"Title", "Author", "WM/Mood", "Description", "WM/Year", "ketrel/catalog", "replaygain_track_gain",
           "replaygain_album_peak"}
# (Names compare without letter case, as the fields they hold: ffmpeg's own "title" goes with "Title".)
changed = {k.lower() for k in changed}
for k in set(before) | set(after):
    if k.lower() not in changed and before.get(k) != after.get(k):
        sys.exit("%s: %r, before the write %r" % (k, after.get(k), before.get(k)))
if [v[0] for v in after.get("WM/Track", [])] != ["ASFDWordAttribute"]:
    sys.exit("WM/Track: %r" % after.get("WM/Track"))
t = {k: [str(v) for v in vs] for k, vs in f.tags.items()}
want = {"Title": ["New ☕"], "Author": ["A", "B"], "WM/Mood": ["calm", "dark", "warm"], "Description": ["a; b"],
        "ketrel/catalog": ["CAT-10"], "replaygain_track_gain": ["-3.50 dB"], "replaygain_album_peak": ["0.900000"],
        "Unknown/Thing": ["keep me"]}
for k, v in want.items():
    if t.get(k) != v:
        sys.exit("%s: %r, expected %r" % (k, t.get(k), v))
for gone in ("WM/Year",):
    if gone in t:
        sys.exit("%s is still there" % gone)
pic = f.tags["WM/Picture"][0].value
if not pic.endswith(b"PICTURE!"):
    sys.exit("the picture changed: %r" % pic)
if abs(f.info.length - 3.529) > 0.01:
    sys.exit("length %r" % f.info.length)
PY
# The track number in each attribute that holds it, in its own form: mutagen's DWORD WM/Track (zero-based) and
# ffmpeg's WM/TrackNumber as they were stored, every other attribute as it was.
cp written.wma track.wma
inspect write "$PWD/track.wma" tracknumber=9 > /dev/null || { cat err.txt >&2; fail "tracknumber write"; }
"$PY" - track.wma written.wma <<'PY' || fail "mutagen reads track.wma differently"
import sys
from mutagen.asf import ASF
def typed(path):
    return {k: [(type(v).__name__, v.value, getattr(v, "stream", None), getattr(v, "language", None)) for v in vs]
            for k, vs in ASF(path).tags.items()}
after, before = typed(sys.argv[1]), typed(sys.argv[2])
kind = before.get("WM/TrackNumber", [("ASFUnicodeAttribute",)])[0][0]
want = {"WM/Track": [("ASFDWordAttribute", 8)], "WM/TrackNumber": [(kind, 9 if kind == "ASFDWordAttribute" else "9")]}
for k, v in want.items():
    if [x[:2] for x in after.get(k, [])] != v:
        sys.exit("%s: %r, expected %r" % (k, after.get(k), v))
for k in set(before) | set(after):
    if k not in want and before.get(k) != after.get(k):
        sys.exit("%s: %r, before the write %r" % (k, after.get(k), before.get(k)))
PY
ffprobe -v error -show_entries format_tags -of default=nw=1 written.wma > probe.txt || fail "ffprobe written.wma"
for line in "TAG:title=New ☕" "TAG:comment=a; b" "TAG:ketrel/catalog=CAT-10"; do
  grep -qxF "$line" probe.txt || { cat probe.txt >&2; fail "ffprobe: '$line' missing"; }
done
inspect info "$PWD/written.wma" > written.info || { cat err.txt >&2; fail "info written"; }
for line in "meta title=New ☕" "meta artist=A" "meta artist=B" "meta mood=warm" "meta comment=a; b" \
            "meta catalog=CAT-10" "meta album=Alb" "replaygain album_peak=0.900000"; do
  grep -qxF "$line" written.info || { cat written.info >&2; fail "written.wma: '$line' missing"; }
done
grep -q '^meta date=' written.info && fail "the removed date is still read"

# --- info opens: the header alone gives what the runtime's reader gave --------------------------------------------
# Each file's info through an info open (the program's own header reader; no runtime loaded) and through a
# decoder's open (the runtime's reader): every field, the length, bitrate, channels and rate are the same.
# (A start that printed nothing at all is Wine's own failure under load: made once more.)
info_child() {
  VORN_WMA_FILE="$(winpath "$PWD/$1")" VORN_WMA_OUT="$(winpath "$PWD/$1.both")" \
    wine "$TESTS_EXE" --no-colors --no-skip --test-case="wma child: info from the header and from the runtime" \
    > child.log 2>&1 < /dev/null
}
for f in stereo.wma mono.wma tagged.wma written.wma v1.wma; do
  rc=0; info_child "$f" || rc=$?
  if [ ! -s child.log ]; then rc=0; info_child "$f" || rc=$?; fi
  grep -Eq "test cases: +1 \| +1 passed" child.log || { cat child.log >&2; fail "$f: the info child failed (exit $rc)"; }
  tr -d '\r' < "$f.both" > "$f.both.txt"
  sed -n '/^header:$/,/^runtime:$/p' "$f.both.txt" | sed '1d;$d' > "$f.header"
  sed -n '/^runtime:$/,$p' "$f.both.txt" | sed '1d' > "$f.runtime"
  grep -q '^info samplerate=' "$f.header" || { cat "$f.both.txt" >&2; fail "$f: no sample rate from the header"; }
  diff "$f.runtime" "$f.header" >&2 || fail "$f: the header's info differs from the runtime's"
done

# --- damaged and foreign files ---------------------------------------------------------------------------------
head -c 20000 /dev/urandom > noise.wma
"$PY" -c 'import sys; d=open("stereo.wma","rb").read(); open("cut.wma","wb").write(d[:400]); open("short.wma","wb").write(d[:3000])'
"$PY" -c '
import struct; d=bytearray(open("stereo.wma","rb").read())
d[16:24]=struct.pack("<Q", 1 << 40)
open("oversized.wma","wb").write(d)'
# Data packets stated larger than ASF packets are: a packet size of 0xFFFFFFF0 over the whole file, and the first
# packet alone, its padding length rewritten as a dword that fills such a packet (its payloads all there).
"$PY" - stereo.wma <<'PY' || fail "packet size fixtures"
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
header = struct.unpack("<Q", d[16:24])[0]
props = d.find(bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365"))
packet = struct.unpack("<I", d[props + 92:props + 96])[0]
huge = 0xFFFFFFF0
big = bytearray(d)
struct.pack_into("<II", big, props + 92, huge, huge)
open("packet_size.wma", "wb").write(big)
p = d[header + 50:header + 50 + packet]
assert p[0] == 0x82 and (p[3] >> 1) & 3 == 0 and (p[3] >> 5) & 3 == 0, "not the packet header ffmpeg writes"
width = (0, 1, 2, 4)[(p[3] >> 3) & 3]   # of the padding length
payloads = p[5 + width:packet - int.from_bytes(p[5:5 + width], "little")]
q = p[:3] + bytes([p[3] | 0x18]) + p[4:5]
q += struct.pack("<I", huge - len(q) - 4 - len(payloads)) + payloads
padded = big[:header + 50] + q
struct.pack_into("<Q", padded, header + 16, 50 + len(q))
struct.pack_into("<Q", padded, header + 40, 1)
open("padding.wma", "wb").write(padded)
PY
# (short.wma keeps its header but not one whole packet: refused before the runtime, which under Wine can wait
# for ever on it.)
# (The twelve runs in one batch, each within the single run's 120 s.)
damaged_header=("noise.wma:Not an ASF file" "cut.wma:Corrupted ASF header" "oversized.wma:Corrupted ASF header"
                "short.wma:no complete data packet")
for case in "${damaged_header[@]}"; do
  f=${case%%:*}
  md5 "$f" > "$f.md5"
  for command in info decode write; do
    inspect_args "$command" "$f"
    batch_add "$f-$command" "${args[@]}"
  done
done
batch_run 120
for case in "${damaged_header[@]}"; do
  f=${case%%:*}
  rc=0; batch_result "$f-info" > /dev/null || rc=$?
  [ $rc -ne 0 ] || fail "info of $f succeeded"
  expect_contains err.txt "${case#*:}"
  for command in decode write; do
    rc=0; batch_result "$f-$command" > /dev/null || rc=$?
    [ $rc -ne 0 ] || fail "$command of $f succeeded"
    [ -s err.txt ] || fail "no error text for $command of $f (exit status $rc)"
  done
  [ "$(md5 "$f")" = "$(cat "$f.md5")" ] || fail "a failed write changed $f"
done
[ -z "$(ls | grep '\.tmp$')" ] || fail "temporary files left: $(ls | grep '\.tmp$')"
# The stated packet sizes buy no memory or time: each command refuses them at once, in a process that stays
# under 400 MB (a plain info run takes about 150 MB; the sizes once cost 1.5 GB and 20 s).
measured() {  # OUT COMMAND...: "SECONDS PEAK_KB" of COMMAND and the processes it waited for into OUT
  "$PY" -c '
import resource, subprocess, sys, time
start = time.time()
rc = subprocess.call(sys.argv[2:])
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
open(sys.argv[1], "w").write("%d %d\n" % (time.time() - start, peak))
sys.exit(rc)' "$@"
}
for f in packet_size.wma padding.wma; do
  before=$(md5 "$f")
  for command in info decode write; do
    inspect_args "$command" "$f"
    rc=0; measured cost.txt timeout 120 wine "$VORN_INSPECT" "${args[@]}" 2> err.txt < /dev/null || rc=$?
    read -r took peak < cost.txt
    [ $rc -eq 1 ] || { cat err.txt >&2; fail "$command of $f: exit status $rc"; }
    expect_contains err.txt "Corrupted ASF file (data packet size)"
    [ "$took" -lt 30 ] && [ "$peak" -lt 400000 ] || fail "$command of $f took $took s and $peak KB"
  done
  [ "$(md5 "$f")" = "$before" ] || fail "a refused write changed $f"
done

# Codecs the system has no decoder for (Wine's runtime has none for WMA Voice or ACELP; the stream's format tag
# changed, everything else sound): info and decode say so in words; a tag write and "Remove tags", which need no
# decoder, are made from the header, as mutagen then reads them, every byte after the header kept.
"$PY" - stereo.wma <<'PY' || fail "codec fixtures"
import struct, sys
d = open(sys.argv[1], "rb").read()
at = d.find(bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")) + 78   # the stream's WAVEFORMATEX
assert struct.unpack("<H", d[at:at + 2])[0] == 0x161
for tag in (0x0A, 0x130, 0x1234):
    e = bytearray(d)
    struct.pack_into("<H", e, at, tag)
    open("codec_%04x.wma" % tag, "wb").write(e)
PY
# (The infos and decodes in one batch, each within the single run's 120 s.)
codecs=("codec_000a.wma:The system has no WMA Voice decoder" "codec_0130.wma:The system has no ACELP decoder"
        "codec_1234.wma:The system has no decoder for audio format 0x1234")
for case in "${codecs[@]}"; do
  f=${case%%:*}
  after_header "$f" | md5sum > "$f.data"
  for command in info decode; do
    inspect_args "$command" "$f"
    batch_add "$f-$command" "${args[@]}"
  done
done
batch_run 120
for case in "${codecs[@]}"; do
  f=${case%%:*}
  data=$(cat "$f.data")
  for command in info decode; do
    rc=0; batch_result "$f-$command" > /dev/null || rc=$?
    [ $rc -eq 1 ] || { cat err.txt >&2; fail "$command of $f: exit status $rc"; }
    expect_contains err.txt "${case#*:}"
  done
  inspect write "$PWD/$f" "title=Voice ☕" > /dev/null || { cat err.txt >&2; fail "title write of $f"; }
  expect_eq "$(mutagen_list "$f" | grep '^0 Title=')" "0 Title=Voice ☕" "the title of $f after the write"
  inspect tag-remove "$PWD/$f" --flags 2 > remove.txt || { cat err.txt >&2; fail "Remove tags of $f"; }
  expect_contains remove.txt "completion 0"
  expect_eq "$(mutagen_list "$f" | grep -c '^0 \(Title\|Author\|Description\|WM/AlbumTitle\|WM/Genre\|WM/TrackNumber\)=')" 0 "fields of $f after Remove tags"
  [ "$(after_header "$f" | md5sum)" = "$data" ] || fail "the tag writes changed the data of $f"
done
[ -z "$(ls | grep '\.tmp$')" ] || fail "temporary files left: $(ls | grep '\.tmp$')"

# --- layouts other readers play ----------------------------------------------------------------------------------
# A file of one data packet (70 ms) cut inside that packet's padding, with the Data Object's size left as it was (a
# download that stopped) and cut to match; and stereo.wma with its Data Object moved inside its Header Object. Each
# gives info, decodes as the file it came from, and takes a write that keeps its audio; info and decode leave it as
# it is. The same packet cut inside its payloads stays refused.
sox -V1 stereo.wav brief.wav trim 0.5 0.07 || fail "sox brief"
ffmpeg -v error -y -i brief.wav -c:a wmav2 -b:a 64k -metadata title=Brief brief.wma || fail "ffmpeg brief"
"$PY" - brief.wma stereo.wma <<'PY' || fail "layout fixtures"
import struct, sys
DATA = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")
def layout(d):
    header = struct.unpack("<Q", d[16:24])[0]
    props = d.find(bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365"))
    packet = struct.unpack("<I", d[props + 92:props + 96])[0]
    assert d[header:header + 16] == DATA
    return header, packet
brief = open(sys.argv[1], "rb").read()
header, packet = layout(brief)
start = header + 50
assert len(brief) == start + packet, "brief.wma holds more than one packet"
# The packet's header as ffmpeg writes it: error correction (3 bytes), length type flags (padding length a word,
# several payloads), property flags, padding length, send time, duration, payload flags; payloads with a byte of
# stream, a byte of object number, a dword of offset, a byte of replicated length, a word of payload length.
p = brief[start:]
assert p[0] == 0x82 and p[3] & 0x01 and (p[3] >> 3) & 3 == 2 and (p[3] >> 5) & 3 == 0 and p[4] == 0x5D
padding = struct.unpack("<H", p[5:7])[0]
at, count = 14, p[13] & 0x3F
assert p[13] >> 6 == 2
for _ in range(count):
    replicated = p[at + 6]
    at += 7 + replicated
    at += 2 + struct.unpack("<H", p[at:at + 2])[0]
assert at + padding == packet and padding > 100, "no room in the padding (%d, %d)" % (at, padding)
cut = at + padding // 2
open("padding_cut.wma", "wb").write(brief[:start + cut])
sized = bytearray(brief[:start + cut])
sized[header + 16:header + 24] = struct.pack("<Q", 50 + cut)
open("padding_cut_sized.wma", "wb").write(sized)
open("payload_cut.wma", "wb").write(brief[:start + at - 10])
stereo = open(sys.argv[2], "rb").read()
header, packet = layout(stereo)
size = struct.unpack("<Q", stereo[header + 16:header + 24])[0]
inside = bytearray(stereo[:header] + stereo[header:header + size])
inside[16:24] = struct.pack("<Q", header + size)
inside[24:28] = struct.pack("<I", struct.unpack("<I", stereo[24:28])[0] + 1)
open("data_inside.wma", "wb").write(inside + stereo[header + size:])
PY
# (The reads in one batch, then the writes, the reads after them and the refused payload cut in another, each
# run within the single run's 120 s.)
layouts=(padding_cut.wma:brief padding_cut_sized.wma:brief data_inside.wma:stereo)
batch_add brief-decode decode "$PWD/brief.wma" 0 "$PWD/brief.raw"
for case in "${layouts[@]}"; do
  f=${case%%:*}
  md5 "$f" > "$f.md5"
  batch_add "$f-info" info "$PWD/$f"
  batch_add "$f-decode" decode "$PWD/$f" 0 "$PWD/$f.raw"
done
batch_run 120
batch_result brief-decode > /dev/null || { cat err.txt >&2; fail "decode brief.wma"; }
for case in "${layouts[@]}"; do
  f=${case%%:*} source=${case#*:}
  batch_result "$f-info" | tr -d '\r' > "$f.info" || { cat err.txt >&2; fail "info of $f"; }
  grep -q '^info samplerate=44100$' "$f.info" || { cat "$f.info" >&2; fail "$f: no sample rate"; }
  batch_result "$f-decode" > /dev/null || { cat err.txt >&2; fail "decode of $f"; }
  same_decode "$source.raw" "$f.raw" || fail "$f does not decode as $source.wma"
  [ "$(md5 "$f")" = "$(cat "$f.md5")" ] || fail "reading $f changed it"
  batch_add "$f-write" write "$PWD/$f" "title=Kept ☕"
  batch_add "$f-written-info" info "$PWD/$f"
  batch_add "$f-written-decode" decode "$PWD/$f" 0 "$PWD/$f.written.raw"
done
md5 payload_cut.wma > payload_cut.wma.md5
for command in info decode write; do
  inspect_args "$command" payload_cut.wma
  batch_add "payload_cut.wma-$command" "${args[@]}"
done
batch_run 120
for case in "${layouts[@]}"; do
  f=${case%%:*} source=${case#*:}
  batch_result "$f-write" > /dev/null || { cat err.txt >&2; fail "write of $f"; }
  batch_result "$f-written-info" | tr -d '\r' > "$f.info" || { cat err.txt >&2; fail "info of $f after a write"; }
  grep -qxF "meta title=Kept ☕" "$f.info" || { cat "$f.info" >&2; fail "$f: the written title does not read back"; }
  batch_result "$f-written-decode" > /dev/null || { cat err.txt >&2; fail "decode of $f after a write"; }
  same_decode "$source.raw" "$f.written.raw" || fail "$f decodes otherwise after a write"
done
before=$(cat payload_cut.wma.md5)
for command in info decode write; do
  rc=0; batch_result "payload_cut.wma-$command" > /dev/null || rc=$?
  [ $rc -ne 0 ] || fail "$command of payload_cut.wma succeeded"
  expect_contains err.txt "no complete data packet"
done
[ "$(md5 payload_cut.wma)" = "$before" ] || fail "a refused write changed payload_cut.wma"
[ -z "$(ls | grep '\.tmp$')" ] || fail "temporary files left: $(ls | grep '\.tmp$')"

# Damaged data packets behind a sound header: noise in every packet from the third on, in every packet, and
# bytes of each packet's payload description changed. The runtime either plays past the damage or fails; a call
# into it that does not come back refuses the file after its time-out. Every command ends, with its result or an
# error text, and a write that fails leaves the file as it was.
"$PY" - stereo.wma <<'PY'
import random, struct, sys
d = open(sys.argv[1], "rb").read()
header = struct.unpack("<Q", d[16:24])[0]
start = header + 50
packet = struct.unpack("<I", d[d.find(bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")) + 92:][:4])[0]
count = (len(d) - start) // packet
noise_source = random.Random(37)  # the same noise every run
def damaged(name, change):
    b = bytearray(d)
    for p in range(count):
        change(b, p, start + p * packet)
    open(name, "wb").write(b)
def noise(b, at, n): b[at:at + n] = bytes(noise_source.randrange(256) for _ in range(n))
damaged("late_noise.wma", lambda b, p, at: noise(b, at, packet) if p >= 2 else None)
damaged("all_noise.wma", lambda b, p, at: noise(b, at, packet))
damaged("descriptions.wma", lambda b, p, at: noise(b, at + 5 + p % 20, 2) if p >= 1 else None)
PY
for f in late_noise.wma all_noise.wma descriptions.wma; do
  before=$(md5 "$f")
  for command in info decode write; do
    inspect_args "$command" "$f"
    rc=0; inspect "${args[@]}" > /dev/null || rc=$?
    [ $rc -ne 124 ] || fail "$command of $f did not end"
    [ $rc -eq 0 ] || [ -s err.txt ] || fail "no error text for $command of $f (exit status $rc)"
    [ $command != write ] || [ $rc -eq 0 ] || [ "$(md5 "$f")" = "$before" ] || fail "a failed write changed $f"
  done
done
[ -z "$(ls | grep '\.tmp$')" ] || fail "temporary files left: $(ls | grep '\.tmp$')"

# A file whose stream the runtime does not know (its stream type changed by one bit, as mutant 118 of the mutation
# test did): Wine's reader refuses it at once when it is the first file a process opens, and waits for ever on it
# now and then once the process has opened files. vorn-inspect opens it once: each command ends with the
# runtime's refusal (or, should it wait, the input's time-out after 20 s), and the refused write leaves the file
# as it was.
unknown_stream stereo.wma unknown_stream.wma
before=$(md5 unknown_stream.wma)
for command in info decode write; do
  inspect_args "$command" unknown_stream.wma
  start=$(date +%s)
  # (No second start when Wine's loader crashes: that crash is what the tool's own end avoids.)
  rc=0; VORN_WINE_NO_RETRY=1 inspect "${args[@]}" > /dev/null || rc=$?
  took=$(( $(date +%s) - start ))
  # The tool's own status for a failed command, also when a runtime call was given up and still waits.
  [ $rc -eq 1 ] || fail "$command of unknown_stream.wma: exit status $rc after $took s"
  grep -Eq "$refusals" err.txt || { cat err.txt >&2; fail "$command of unknown_stream.wma: not the runtime's refusal"; }
  [ $took -lt 60 ] || fail "$command of unknown_stream.wma took $took s"
done
[ "$(md5 unknown_stream.wma)" = "$before" ] || fail "a refused write changed unknown_stream.wma"
# The same file opened again and again in one process (as a library scan opens files), the calls' time-out
# shortened to 3 s: Wine's reader waits for ever on some of the opens (2 of 21 to 2 of 147 in runs on an idle
# machine, none of 360 in one on a loaded one: a race inside Wine that this test cannot force). Every attempt
# ends, refused, within its time-out, and no refused write changes its copy. The test programs end through
# process_end_status, as the player does, so a call still waiting no longer has its modules detached under it;
# but under load Wine's loader still crashes now and then at the exit of this process after its complete report
# (status 139, in 1 of 2 runs of a loaded 2-core check): the report counts, and the status is only shown.
rc=0
VORN_WINE_NO_RETRY=1 VORN_WMA_FILE="$(winpath "$PWD/unknown_stream.wma")" \
  VORN_WMA_OUT="$(winpath "$PWD/attempts.txt")" wine "$TESTS_EXE" --no-colors --no-skip --test-case="wma child: a file the runtime can wait on*" > child.log 2>&1 \
  < /dev/null || rc=$?
grep -Eq "test cases: +1 \| +1 passed" child.log ||
  { cat child.log >&2; fail "the repeated opens did not run (exit $rc)"; }
[ $rc -eq 0 ] || [ $rc -eq 139 ] || { tail -n 5 child.log >&2; fail "the repeated opens ended with status $rc after their report"; }
[ $rc -eq 0 ] || echo "note: the repeated opens ended with status $rc after their complete report (a crash at the exit)" >&2
tr -d '\r' < attempts.txt > attempts.lines
while read -r round step ms text; do
  [[ "$text" =~ $refusals ]] || fail "round $round, $step of unknown_stream.wma: $text"
  [ "$ms" -lt 10000 ] || fail "round $round, $step of unknown_stream.wma took $ms ms"
done < attempts.lines
waits=$(grep -c "does not respond" attempts.lines || true)
echo "unknown_stream.wma: $waits of $(wc -l < attempts.lines) opens in one process waited for ever" >&2
for copy in unknown_stream.wma.*.wma; do
  [ "$(md5 "$copy")" = "$before" ] || fail "a refused write changed $copy"
done

# --- the end of a process past a runtime call that never returns ---------------------------------------------
# A stand-in call that waits for ever is given up; the program saves, then ends through its entry's end: with its
# own status (7), the saved file written, the C runtime's buffered output flushed, and nothing run after it.
rc=0
VORN_WINE_NO_RETRY=1 VORN_WMA_OUT="$(winpath "$PWD/saved.txt")" \
  wine "$TESTS_EXE" --no-colors --no-skip --test-case="wma child: the end past a call that never returns" \
  > end.log 2>&1 < /dev/null || rc=$?
[ $rc -eq 7 ] || { cat end.log >&2; fail "the end past a given-up call: exit status $rc, expected 7"; }
[ "$(tr -d '\r' < saved.txt)" = saved ] || fail "what was saved before the end is missing"
grep -q "buffered line before the end" end.log || { cat end.log >&2; fail "buffered output lost at the end"; }
grep -q "process_end_status returned" end.log && fail "the process went on past its end"
true

# Matroska and WebM through input probing: mkvmerge- and ffmpeg-made tracks of every codec decode like the native
# inputs and the tools (FLAC, WavPack and PCM byte for byte), over every lacing kind; seeking through the Cues equals
# decoding from the start; chapters are subsongs that join to the whole; broken files fail cleanly.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
for tool in mkvmerge mkvinfo flac wavpack wvunpack oggenc oggdec opusenc; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

source_wav s44 44100 2 6.5
python3 - <<'PY'
import wave
w = wave.open("s44.wav"); open("s44.raw", "wb").write(w.readframes(w.getnframes()))
PY
flac -s -f s44.wav -o s44.flac
flac -s -d -f --force-raw-format --endian=little --sign=signed s44.flac -o s44.flac.raw
cmp -s s44.flac.raw s44.raw || fail "flac -d is not the source"
wavpack -q -y s44.wav -o s44.wv
wvunpack -q -y --raw s44.wv -o s44.wv.raw
oggenc -Q s44.wav -o s44.ogg
oggdec -Q -R s44.ogg -o s44.oggdec.raw
opusenc --quiet s44.wav s44.opus
lame --quiet -V2 s44.wav s44.mp3
cat > chapters.txt <<'TXT'
CHAPTER01=00:00:00.000
CHAPTER01NAME=First part
CHAPTER02=00:00:02.000
CHAPTER02NAME=Second part
CHAPTER03=00:00:04.250
CHAPTER03NAME=Third part
TXT

mkvmerge -q -o flac.mka s44.flac
mkvmerge -q -o flac-nolace.mka --disable-lacing s44.flac
mkvmerge -q -o wavpack.mka s44.wv
mkvmerge -q -o pcm.mka s44.wav
mkvmerge -q -o vorbis.mka s44.ogg
mkvmerge -q -o opus.mka s44.opus
mkvmerge -q -o mp3.mka s44.mp3
mkvmerge -q -o chapters.mka --chapters chapters.txt s44.flac
ffmpeg -nostdin -v error -y -i s44.wav -c:a aac -b:a 160k aac.mka
ffmpeg -nostdin -v error -y -i s44.wav -c:a pcm_s16be pcm-be.mka
ffmpeg -nostdin -v error -y -i s44.wav -c:a pcm_u8 pcm-u8.mka
ffmpeg -nostdin -v error -y -i s44.wav -c:a pcm_u8 pcm-u8.wav
ffmpeg -nostdin -v error -y -i s44.opus -c copy opus.webm
ffmpeg -nostdin -v error -y -i s44.ogg -c copy vorbis.webm

# Every lacing kind is among the fixtures.
declare -A laced=()
for f in flac flac-nolace wavpack pcm vorbis opus mp3; do
  read -r _ none _ xiph _ fixed _ ebml < <(python3 "$HERE/matroska_lacing.py" "$f.mka")
  [ "$none" -gt 0 ] && laced[none]=1; [ "$xiph" -gt 0 ] && laced[xiph]=1
  [ "$fixed" -gt 0 ] && laced[fixed]=1; [ "$ebml" -gt 0 ] && laced[ebml]=1
done
expect_eq "${#laced[@]}" 4 "lacing kinds covered (none, Xiph, fixed, EBML)"

# The console tool's runs from here to the piped file's (below) are queued first and made in one batch run, the
# checks after it in the same order.
# Lossless and PCM: byte for byte.
lossless="flac:s44.flac.raw flac-nolace:s44.flac.raw wavpack:s44.wv.raw pcm:s44.raw pcm-be:s44.raw"
for pair in $lossless; do decode_add "${pair%%:*}.mka" "${pair%%:*}.pcm"; done
decode_add pcm-u8.mka pcm-u8.pcm
# Opus: the Ogg Opus input's decode of the same packets (the pre-skip and end padding dropped the same way).
decode_add s44.opus opus.ogg.pcm
# Vorbis: within one step of oggdec. AAC and MP3: like ffmpeg's decode of the same file.
for f in opus.mka opus.webm vorbis.webm vorbis.mka aac.mka mp3.mka; do decode_add "$f" "$f.pcm" --bits 16; done
# Seeking through the Cues: the tail of the whole decode from round(T x rate).
for f in flac wavpack pcm; do
  for t in 1.25 3.3 5.9; do decode_add "$f.mka" "$f.seek-$t.pcm" --seek "$t"; done
done
# Chapters: subsongs 1..3 with their titles, joining to the whole stream.
batch_add chapters-info info "$PWD/chapters.mka"
for i in 1 2 3; do batch_add "chapter$i" decode "$PWD/chapters.mka" "$i" "$PWD/chapter$i.pcm"; done

# A damaged FLAC frame inside a block: reported to the decoder's sink and skipped, the rest decodes.
python3 - flac-nolace.mka damaged.mka <<'PY' || fail "could not damage a frame"
import sys
data = bytearray(open(sys.argv[1], "rb").read())
blocks = []
pos = 0
while True:
    pos = data.find(b"\xa3", pos + 1)
    if pos < 0:
        break
    if data[pos + 1] & 0x80 == 0 and data[pos + 1] & 0x40:   # a 2-byte size: a SimpleBlock of a FLAC frame
        size = (data[pos + 1] & 0x3F) << 8 | data[pos + 2]
        if 1000 < size < 20000 and data[pos + 3] == 0x81 and data[pos + 7:pos + 9] == b"\xff\xf8":
            blocks.append((pos + 3, size))
start, size = blocks[len(blocks) // 2]
for i in range(start + 100, start + 140):
    data[i] ^= 0x5A
open(sys.argv[2], "wb").write(data)
PY
batch_add damaged decode "$PWD/damaged.mka" 0 "$PWD/damaged.pcm" --reports

# Written to a pipe, as ffmpeg streams it: the Segment's size is unknown (all ones). It decodes like the file
# written to disk, and takes a tag write that other tools read.
ffmpeg -nostdin -v error -y -i s44.wav -c:a flac -f matroska - < /dev/null > live.mka
"$PY" - live.mka <<'PY' || fail "live.mka: the Segment's size is not unknown"
import sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\x18\x53\x80\x67")
sys.exit(0 if at > 0 and data[at + 4:at + 12] == b"\x01" + b"\xff" * 7 else 1)
PY
decode_add live.mka live.pcm
batch_add live-write write "$PWD/live.mka" "title=Piped"
batch_add live-info info "$PWD/live.mka"
decode_add live.mka live2.pcm
batch_run

# Lossless and PCM: byte for byte.
for pair in $lossless; do
  name=${pair%%:*}; reference=${pair##*:}
  decoded "$name.mka" "$name.pcm"
  cmp -s "$name.pcm" "$reference" || fail "$name: not the reference's samples"
done
decoded pcm-u8.mka pcm-u8.pcm
python3 - <<'PY' || fail "pcm-u8: not the WAV data"
import wave, sys
w = wave.open("pcm-u8.wav")
sys.exit(0 if open("pcm-u8.pcm", "rb").read() == w.readframes(w.getnframes()) else 1)
PY

# Opus: the Ogg Opus input's decode of the same packets (the pre-skip and end padding dropped the same way).
decoded s44.opus opus.ogg.pcm
for f in opus.mka opus.webm; do
  decoded "$f" "$f.pcm" --bits 16
  cmp -s "$f.pcm" opus.ogg.pcm || fail "$f: not the Ogg Opus input's samples"
done

# Vorbis: within one step of oggdec. WebM from ffmpeg keeps the length; mkvmerge stores no end trim, so its last
# packet may add up to one block.
for f in vorbis.webm vorbis.mka; do
  decoded "$f" "$f.pcm" --bits 16
  python3 - "$f.pcm" s44.oggdec.raw "$f" <<'PY' || fail "$f against oggdec"
import struct, sys
a = open(sys.argv[1], "rb").read(); b = open(sys.argv[2], "rb").read()
a = struct.unpack("<%dh" % (len(a) // 2), a); b = struct.unpack("<%dh" % (len(b) // 2), b)
exact = sys.argv[3].endswith(".webm")
if len(a) < len(b) or (exact and len(a) != len(b)) or len(a) - len(b) > 2 * 2048:
    sys.exit("length %d against %d" % (len(a), len(b)))
worst = max(abs(x - y) for x, y in zip(a, b))
sys.exit(0 if worst <= 1 else "largest difference %d" % worst)
PY
done

# AAC and MP3: like ffmpeg's decode of the same file.
for f in aac.mka mp3.mka; do
  decoded "$f" "$f.pcm" --bits 16
  ffmpeg_pcm "$f" "$f.ff.pcm"
  snr "$f.pcm" "$f.ff.pcm"
done

# Seeking through the Cues: the tail of the whole decode from round(T x rate).
mkvinfo -v flac.mka > mkvinfo.txt
expect_contains mkvinfo.txt "Cues"
for f in flac wavpack pcm; do
  for t in 1.25 3.3 5.9; do
    decoded "$f.mka" "$f.seek-$t.pcm" --seek "$t"
    python3 - "$f.pcm" "$f.seek-$t.pcm" "$t" <<'PY' || fail "$f --seek $t"
import sys
whole = open(sys.argv[1], "rb").read(); part = open(sys.argv[2], "rb").read()
skip = int(float(sys.argv[3]) * 44100 + 0.5) * 4
sys.exit(0 if whole[skip:] == part else "%d bytes against %d" % (len(part), len(whole) - skip))
PY
  done
done

# Chapters: subsongs 1..3 with their titles, joining to the whole stream.
result chapters-info > info.txt || { cat err.txt >&2; fail "info chapters"; }
for line in "subsong 1" "subsong 3" "meta title=First part" "meta title=Third part" "length 2.25"; do
  expect_contains info.txt "$line"
done
grep -q "^subsong 0" info.txt && fail "a chaptered file lists subsong 0"
: > joined.pcm
for i in 1 2 3; do
  batch_result "chapter$i" > /dev/null || { cat err.txt >&2; fail "decode chapter $i"; }
  cat "chapter$i.pcm" >> joined.pcm
done
cmp -s joined.pcm s44.raw || fail "the chapters do not join to the whole"

# The damaged frame.
result damaged > reports.txt || { cat err.txt >&2; fail "decode --reports"; }
expect_contains reports.txt "event 2 Corrupted FLAC stream"
[ "$(stat -c %s damaged.pcm)" -lt "$(stat -c %s flac.pcm)" ] || fail "the damaged frame was not skipped"

# The piped file.
decoded live.mka live.pcm
cmp -s live.pcm s44.flac.raw || fail "live.mka: not the reference's samples"
batch_result live-write > /dev/null || { cat err.txt >&2; fail "write to live.mka"; }
result live-info > live-info.txt || { cat err.txt >&2; fail "info of live.mka after the write"; }
expect_contains live-info.txt "meta title=Piped"
ffprobe -v error -show_entries format_tags=title -of csv=p=0 live.mka > live-ffprobe.txt || fail "ffprobe of live.mka"
expect_contains live-ffprobe.txt "Piped"
decoded live.mka live2.pcm
cmp -s live2.pcm s44.flac.raw || fail "live.mka: the audio changed with the write"

# Cut short, as an interrupted download or recording leaves a file: at three quarters, and 10 bytes into the last
# block; from mkvmerge and ffmpeg (sizes known), and from ffmpeg to a pipe (the Segment's size unknown) with
# every Cluster's size made unknown. Each plays what ffmpeg plays of it to within one frame (the same samples
# where the codec is lossless), shows the length it plays, and refuses a write with every byte kept.
"$PY" - live.mka live-clusters.mka <<'PY' || fail "could not make the Clusters' sizes unknown"
import os, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/compressed_inputs"))
from ebml import vint
data = bytearray(open(sys.argv[1], "rb").read())
seg = data.find(b"\x18\x53\x80\x67")
_, w = vint(data, seg + 4)
p, n = seg + 4 + w, 0
while p < len(data):
    idw = 1 if data[p] & 0x80 else 2 if data[p] & 0x40 else 3 if data[p] & 0x20 else 4
    size, w = vint(data, p + idw)
    if data[p:p + 4] == b"\x1f\x43\xb6\x75":
        data[p + idw] = 0xFF >> (w - 1) | (0 if w > 1 else 0x80)
        for i in range(1, w):
            data[p + idw + i] = 0xFF
        n += 1
    p += idw + w + size
open(sys.argv[2], "wb").write(data)
sys.exit(0 if n > 3 else 1)
PY
cuts_of() {  # FILE: "three_quarters last_block_plus_10"
  "$PY" - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/compressed_inputs"))
from ebml import vint, unknown_size
data = open(sys.argv[1], "rb").read()
def idw(p):
    return 1 if data[p] & 0x80 else 2 if data[p] & 0x40 else 3 if data[p] & 0x20 else 4
last = None
seg = data.find(b"\x18\x53\x80\x67")
_, w = vint(data, seg + 4)
p = seg + 4 + w
while p < len(data):
    i = idw(p)
    size, w = vint(data, p + i)
    unknown = unknown_size(size, w)
    body = p + i + w
    if data[p:p + 4] == b"\x1f\x43\xb6\x75":
        q = body
        while q < len(data) and data[q:q + 4] != b"\x1f\x43\xb6\x75" and data[q:q + 4] != b"\x1c\x53\xbb\x6b":
            if q >= body + size and not unknown:
                break
            k = idw(q)
            s, sw = vint(data, q + k)
            if data[q] in (0xA3, 0xA0):
                last = q
            q += k + sw + s
        p = q if unknown else body + size
    else:
        p = body + size
if last is None or last + 10 <= len(data) * 3 // 4:
    sys.exit("%s: no block in the file's last quarter" % sys.argv[1])
print(len(data) * 3 // 4, last + 10)
PY
}
for f in flac.mka opus.webm live-clusters.mka; do
  read -r three_quarters last_block < <(cuts_of "$f") || true
  [ -n "${last_block:-}" ] || fail "the cuts of $f"
  case $f in flac.mka|live*) frame=4608 rate=44100 lossless=1 ;; *) frame=960 rate=48000 lossless=0 ;; esac
  for at in "$three_quarters" "$last_block"; do
    c="cut-$at-$f"
    head -c "$at" "$f" > "$c"
    decode "$c" "$c.pcm" --bits 16
    # ffmpeg loses the last Cluster of unknown size that a cut ends; the same bytes with the sizes known are
    # its reference there.
    ref=$c
    [ "$f" != live-clusters.mka ] || { ref="$c.known.mka"; head -c "$at" live.mka > "$ref"; }
    ffmpeg -nostdin -v quiet -y -i "$ref" -f s16le -acodec pcm_s16le "$c.ff.pcm" || true
    inspect info "$PWD/$c" > "$c.info" || { cat err.txt >&2; fail "info of $c"; }
    "$PY" - "$c.pcm" "$c.ff.pcm" "$c.info" "$frame" "$rate" "$lossless" "$c" <<'PY' || fail "$c against ffmpeg"
import sys
ours, ff = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
frame, rate, lossless = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == "1"
a, b = len(ours) // 4, len(ff) // 4
length = [float(l.split()[1]) for l in open(sys.argv[3]) if l.startswith("length ")]
print("%s: %d frames, ffmpeg %d, length shown %s" % (sys.argv[7], a, b, length), file=sys.stderr)
if b == 0 or abs(a - b) > frame:
    sys.exit("%d sample frames against ffmpeg's %d" % (a, b))
if lossless and ours[:4 * min(a, b)] != ff[:4 * min(a, b)]:
    sys.exit("not ffmpeg's samples")
if not length or abs(length[0] * rate - a) > frame:
    sys.exit("length shown %s for %d sample frames played" % (length, a))
PY
    cp "$c" "$c.orig"
    if inspect write "$PWD/$c" "title=Cut" > /dev/null; then fail "a write to $c was taken"; fi
    cmp -s "$c" "$c.orig" || fail "a refused write changed $c"
  done
done

# Zeros behind the last element (a power cut after the file was grown for new Tags keeps the length without its
# data): the file plays as before, and a write is taken that ffprobe and mkvinfo read.
# (These runs, and those of the broken files below, are made in one batch.)
for f in flac.mka live.mka; do
  cp "$f" "zeros-$f"; head -c 3000 /dev/zero >> "zeros-$f"
  decode_add "zeros-$f" "zeros-$f.pcm"
  batch_add "zeros-$f-write" write "$PWD/zeros-$f" "title=Behind zeros"
  decode_add "zeros-$f" "zeros-$f.after.pcm"
done

# Broken and unsupported files: an error with the reason, no crash, no hang.
cp flac.mka trailing.mka; printf '\005' >> trailing.mka
mkvmerge -q -o zlib.mka --compression 0:zlib s44.flac
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=64x48:rate=5 -c:v ffv1 video.mkv
head -c 30000 /dev/urandom > random.mka
broken_files=$(cat <<'CASES'
trailing.mka Unsupported format or corrupted file
zlib.mka Unsupported format or corrupted file
video.mkv File contains no audio tracks
random.mka
CASES
)
while read -r file expected; do batch_add "broken-$file" decode "$PWD/$file" 0 "$PWD/broken-$file.pcm"; done <<< "$broken_files"
# The video-only file still gives its info (no sample rate).
batch_add video-info info "$PWD/video.mkv"
batch_run

for f in flac.mka live.mka; do
  decoded "zeros-$f" "zeros-$f.pcm"
  cmp -s "zeros-$f.pcm" s44.flac.raw || fail "zeros-$f: not the reference's samples"
  batch_result "zeros-$f-write" > /dev/null || { cat err.txt >&2; fail "write to zeros-$f"; }
  ffprobe -v error -show_entries format_tags=title -of csv=p=0 "zeros-$f" > zeros-ffprobe.txt || fail "ffprobe of zeros-$f"
  expect_contains zeros-ffprobe.txt "Behind zeros"
  mkvinfo "zeros-$f" > zeros-mkvinfo.txt 2>&1 || fail "mkvinfo of zeros-$f"
  decoded "zeros-$f" "zeros-$f.after.pcm"
  cmp -s "zeros-$f.after.pcm" s44.flac.raw || fail "zeros-$f: the audio changed with the write"
done

while read -r file expected; do
  rc=0
  batch_result "broken-$file" > /dev/null || rc=$?
  [ "$rc" -ne 0 ] || fail "$file decoded"
  [ "$rc" -lt 128 ] || fail "$file: exit status $rc"
  [ -z "$expected" ] || expect_contains err.txt "$expected"
done <<< "$broken_files"
# The video-only file still gives its info (no sample rate).
result video-info > info.txt || { cat err.txt >&2; fail "info of a video-only file"; }
grep -q "samplerate" info.txt && fail "a video-only file reports a sample rate"
true

# WAVE tags through input probing: tags written by the program are read by ffprobe and mutagen with the
# samples untouched; ffmpeg's LIST INFO and mutagen's "id3 " tags are read by the program; RIFF sizes of 0 or
# too small keep all audio; Wave64 refuses a writer; a failed write changes nothing.
command -v ffprobe >/dev/null || fail "ffprobe is not installed"
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
source "$VORN_SOURCE_DIR/tests/inputs/flac_fixtures.sh"

sox -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 0.5 sine 440 whitenoise vol 0.5 || fail "sox"
data_chunk src.wav src.pcm

probe_tag() {  # probe_tag FILE NAME: the tag's value as ffprobe reads it
  ffprobe -v error -show_entries format_tags="$2" -of default=nw=1:nk=1 "$1"
}

# Written by us: ffprobe reads LIST INFO (and id3), mutagen reads the ID3v2 tag; the data chunk is the same.
cp src.wav ours.wav
inspect write "$PWD/ours.wav" "title=Hello there" artist=Someone album=Record || { cat err.txt >&2; fail "write"; }
expect_eq "$(probe_tag ours.wav title)" "Hello there" "ffprobe title"
expect_eq "$(probe_tag ours.wav artist)" "Someone" "ffprobe artist"
expect_eq "$("$PY" -c 'import mutagen.wave,sys; t=mutagen.wave.WAVE(sys.argv[1]).tags; print(t["TIT2"].text[0], "/", t["TALB"].text[0])' ours.wav)" \
  "Hello there / Record" "mutagen ID3 frames"
data_chunk ours.wav ours.pcm
cmp -s ours.pcm src.pcm || fail "the data chunk changed"
sox -V1 ours.wav -t raw soxed.raw && cmp -s soxed.raw src.pcm || fail "sox reads other samples after the write"
inspect info "$PWD/ours.wav" > info.txt || { cat err.txt >&2; fail "info ours"; }
grep -qiF "meta title=Hello there" info.txt || { cat info.txt >&2; fail "our title not read back"; }

# Rewritten with a shorter title, then removed: the file does not grow without end, and stays readable.
size_before=$(stat -c %s ours.wav)
inspect write "$PWD/ours.wav" title=Hi || { cat err.txt >&2; fail "rewrite"; }
expect_eq "$(probe_tag ours.wav title)" "Hi" "ffprobe title after the rewrite"
[ "$(stat -c %s ours.wav)" -le "$size_before" ] || fail "a shorter tag made the file grow"
inspect write "$PWD/ours.wav" title= artist= album= || { cat err.txt >&2; fail "removing fields"; }
expect_eq "$(probe_tag ours.wav title)" "" "ffprobe title after removal"
data_chunk ours.wav ours.pcm
cmp -s ours.pcm src.pcm || fail "the data chunk changed after removal"

# Written by ffmpeg (LIST INFO) and by mutagen (an "id3 " chunk): read by us.
ffmpeg -v error -y -i src.wav -c copy -metadata title="From ffmpeg" -metadata artist=FF ff.wav || fail "ffmpeg tags"
inspect info "$PWD/ff.wav" > info.txt || { cat err.txt >&2; fail "info ff"; }
grep -qiF "meta title=From ffmpeg" info.txt || { cat info.txt >&2; fail "ffmpeg's title not read"; }
grep -qiF "meta artist=FF" info.txt || { cat info.txt >&2; fail "ffmpeg's artist not read"; }
cp src.wav mu.wav
"$PY" -c '
import mutagen.wave, mutagen.id3, sys
w = mutagen.wave.WAVE(sys.argv[1]); w.add_tags()
w.tags.add(mutagen.id3.TIT2(encoding=3, text="From mutagen \u00e9")); w.save()' mu.wav || fail "mutagen tags"
inspect info "$PWD/mu.wav" > info.txt || { cat err.txt >&2; fail "info mu"; }
grep -qiF "meta title=From mutagen é" info.txt || { cat info.txt >&2; fail "mutagen's title not read"; }

# The ID3v2 chunk spelled "ID3 " (as some writers make it), alone and beside an "id3 " one: the first is read; a
# title write and "Remove tags" replace them all, as mutagen and ffprobe then read, and the samples stay.
"$PY" - src.wav <<'PYEOF' || fail "ID3 chunk fixtures"
import io, struct, sys
import mutagen.id3
def tag(title):
    t = mutagen.id3.ID3(); t.add(mutagen.id3.TIT2(encoding=3, text=title))
    b = io.BytesIO(); t.save(b, v2_version=3, padding=lambda info: 0); return b.getvalue()
def chunk(cid, payload):
    return cid + struct.pack("<I", len(payload)) + payload + b"\0" * (len(payload) & 1)
src = open(sys.argv[1], "rb").read()
def riff(rest):
    return b"RIFF" + struct.pack("<I", len(rest) + 4) + b"WAVE" + rest
body = src[12:]
open("upper.wav", "wb").write(riff(body + chunk(b"ID3 ", tag("Upper"))))
open("both.wav", "wb").write(riff(body + chunk(b"ID3 ", tag("Upper")) + chunk(b"id3 ", tag("Lower"))))
open("both_lower_first.wav", "wb").write(riff(body + chunk(b"id3 ", tag("Lower")) + chunk(b"ID3 ", tag("Upper"))))
PYEOF
id3_chunks() {  # id3_chunks FILE: the codes of the file's ID3v2 chunks, in file order
  "$PY" -c '
import struct, sys
d = open(sys.argv[1], "rb").read(); o = 12; out = []
while o + 8 <= len(d):
    cid = d[o:o+4]; size = struct.unpack("<I", d[o+4:o+8])[0]
    if cid.lower() == b"id3 ": out.append(cid.decode())
    o += 8 + size + (size & 1)
print(",".join(out))' "$1"
}
mutagen_title() {  # mutagen_title FILE: the title mutagen reads, or "(none)"
  "$PY" -c '
import mutagen.wave, sys
t = mutagen.wave.WAVE(sys.argv[1]).tags
print(t["TIT2"].text[0] if t is not None and "TIT2" in t else "(none)")' "$1"
}
while read -r name first; do
  inspect info "$PWD/$name.wav" > info.txt || { cat err.txt >&2; fail "info $name"; }
  expect_contains info.txt "meta title=$first"
  cp "$name.wav" "$name.w.wav"
  inspect write "$PWD/$name.w.wav" "title=Written" || { cat err.txt >&2; fail "write $name"; }
  expect_eq "$(id3_chunks "$name.w.wav")" "id3 " "$name: the ID3v2 chunks after the write"
  expect_eq "$(mutagen_title "$name.w.wav")" "Written" "$name: mutagen's title after the write"
  expect_eq "$(probe_tag "$name.w.wav" title)" "Written" "$name: ffprobe's title after the write"
  data_chunk "$name.w.wav" "$name.w.pcm"
  cmp -s "$name.w.pcm" src.pcm || fail "$name: the samples changed with the write"
  cp "$name.wav" "$name.r.wav"
  inspect tag-remove "$PWD/$name.r.wav" --flags 2 > remove.txt || { cat err.txt >&2; fail "tag-remove $name"; }
  expect_contains remove.txt "completion 0"
  expect_eq "$(id3_chunks "$name.r.wav")" "" "$name: the ID3v2 chunks after removal"
  expect_eq "$(mutagen_title "$name.r.wav")" "(none)" "$name: mutagen's title after removal"
  expect_eq "$(probe_tag "$name.r.wav" title)" "" "$name: ffprobe's title after removal"
  data_chunk "$name.r.wav" "$name.r.pcm"
  cmp -s "$name.r.pcm" src.pcm || fail "$name: the samples changed with the removal"
done <<'CASES'
upper Upper
both Upper
both_lower_first Lower
CASES

# Size fields that disagree with the file: 0 (never filled in) and one that ends inside the data.
for size in 0 100; do
  cp src.wav "riff$size.wav"
  "$PY" -c 'import struct,sys; f=open(sys.argv[1],"r+b"); f.seek(4); f.write(struct.pack("<I", int(sys.argv[2])))' "riff$size.wav" "$size"
  inspect write "$PWD/riff$size.wav" title=Kept || { cat err.txt >&2; fail "write with RIFF size $size"; }
  data_chunk "riff$size.wav" "riff$size.pcm"
  cmp -s "riff$size.pcm" src.pcm || fail "RIFF size $size: audio lost by the tag write"
  expect_eq "$(probe_tag "riff$size.wav" title)" "Kept" "ffprobe title, RIFF size $size"
  expect_eq "$(od -An -tu4 -j4 -N4 "riff$size.wav" | tr -d ' ')" $(( $(stat -c %s "riff$size.wav") - 8 )) "RIFF size after the write"
done

# An empty data chunk at the end states the size 0, which ffmpeg and we also take as "up to the end of the
# file": after a title write the file still has no samples for either, and ffprobe reads the title.
"$PY" - src.wav <<'PYEOF' || fail "empty data chunk fixture"
import struct, sys
src = open(sys.argv[1], "rb").read()
assert src[12:16] == b"fmt " and struct.unpack("<I", src[16:20])[0] == 16
rest = src[12:36] + b"data" + struct.pack("<I", 0)
open("empty.wav", "wb").write(b"RIFF" + struct.pack("<I", len(rest) + 4) + b"WAVE" + rest)
PYEOF
inspect write "$PWD/empty.wav" title=Kept || { cat err.txt >&2; fail "write on the empty file"; }
ffmpeg -nostdin -v error -y -i empty.wav -f s16le empty.ffmpeg.pcm || fail "ffmpeg decodes the empty file"
expect_eq "$(stat -c %s empty.ffmpeg.pcm)" 0 "bytes ffmpeg decodes from the empty file after the write"
inspect decode "$PWD/empty.wav" 0 "$PWD/empty.pcm" || { cat err.txt >&2; fail "decode the empty file"; }
expect_eq "$(stat -c %s empty.pcm)" 0 "bytes we decode from the empty file after the write"
expect_eq "$(probe_tag empty.wav title)" "Kept" "ffprobe title of the empty file"

# "Remove tags" leaves no trace of the removed text in the file (ffmpeg's LIST INFO before the data, a
# mutagen "id3 " chunk behind it), and the samples as they were.
ffmpeg -v error -y -i src.wav -c copy -metadata comment="Call 555-0199" -metadata title=Phone phone.wav || fail "ffmpeg tags"
"$PY" -c '
import mutagen.wave, mutagen.id3, sys
w = mutagen.wave.WAVE(sys.argv[1]); w.add_tags()
w.tags.add(mutagen.id3.COMM(encoding=3, lang="eng", desc="", text="Call 555-0188")); w.save()' phone.wav || fail "mutagen tags"
grep -aqF "555-0199" phone.wav && grep -aqF "555-0188" phone.wav || fail "the fixture lacks its numbers"
inspect tag-remove "$PWD/phone.wav" --flags 2 > remove.txt || { cat err.txt >&2; fail "Remove tags on phone.wav"; }
grep -aqF "555-01" phone.wav && fail "a removed number is still in the file's bytes"
expect_eq "$(probe_tag phone.wav comment)" "" "ffprobe's comment after Remove tags"
data_chunk phone.wav phone.pcm
cmp -s phone.pcm src.pcm || fail "Remove tags changed the samples"

# RIFF sizes short of the data chunk's end, by 12 bytes and by 2,299 (a LIST chunk behind the data): the data
# chunk is decoded whole, as ffmpeg decodes it, and the same before and after a tag write that corrects the size.
"$PY" - src.wav <<'PYEOF' || fail "short RIFF size fixtures"
import struct, sys
src = open(sys.argv[1], "rb").read()
open("short12.wav", "wb").write(src[:4] + struct.pack("<I", len(src) - 8 - 12) + src[8:])
info = b"INFO" + b"INAM" + struct.pack("<I", 6) + b"Title\0"
with_list = src + b"LIST" + struct.pack("<I", len(info)) + info
open("short2299.wav", "wb").write(with_list[:4] + struct.pack("<I", len(src) - 8 - 2299) + with_list[8:])
PYEOF
for mutant in short12 short2299; do
  ffmpeg -v error -i "$mutant.wav" -f s16le - > "$mutant.ffmpeg.pcm" || fail "ffmpeg decodes $mutant"
  cmp -s "$mutant.ffmpeg.pcm" src.pcm || fail "$mutant: ffmpeg's decode is not the data chunk (fixture)"
  inspect decode "$PWD/$mutant.wav" 0 "$PWD/$mutant.before.pcm" || { cat err.txt >&2; fail "decode $mutant"; }
  cmp -s "$mutant.before.pcm" src.pcm || fail "$mutant: not decoded as the data chunk holds it ($(stat -c %s "$mutant.before.pcm") of $(stat -c %s src.pcm) bytes)"
  inspect write "$PWD/$mutant.wav" title=Written || { cat err.txt >&2; fail "write $mutant"; }
  inspect decode "$PWD/$mutant.wav" 0 "$PWD/$mutant.after.pcm" || { cat err.txt >&2; fail "decode $mutant after the write"; }
  cmp -s "$mutant.after.pcm" "$mutant.before.pcm" || fail "$mutant: the tag write changed what the file decodes to"
done

# A LIST INFO cut off by the end of the file behind a whole data chunk, the RIFF size framing what is left (a
# list whose last field, or only its type, is left): the audio plays whole and the info is read without the
# cut field; a write either keeps the data chunk or is refused and leaves the file as it was.
"$PY" - src.wav <<'PYEOF' || fail "cut LIST fixtures"
import struct, sys
src = open(sys.argv[1], "rb").read()
body = b"INFO" + b"IART" + struct.pack("<I", 4) + b"Art\0" + b"INAM" + struct.pack("<I", 8) + b"Fixture\0"
def riff(rest):
    return b"RIFF" + struct.pack("<I", len(rest) + 4) + b"WAVE" + rest
chunks = src[12:]
open("cutlist.wav", "wb").write(riff(chunks + b"LIST" + struct.pack("<I", len(body)) + body[:-3]))
open("cutfirst.wav", "wb").write(riff(chunks + b"LIST" + struct.pack("<I", len(body)) + body[:16]))
PYEOF
for mutant in cutlist cutfirst; do
  inspect info "$PWD/$mutant.wav" > info.txt || { cat err.txt >&2; fail "$mutant: info refused"; }
  if [ $mutant = cutlist ]; then
    grep -qiF "meta artist=Art" info.txt || { cat info.txt >&2; fail "$mutant: the whole field before the cut one is lost"; }
  fi
  inspect decode "$PWD/$mutant.wav" 0 "$PWD/$mutant.pcm" || { cat err.txt >&2; fail "$mutant: decode refused"; }
  cmp -s "$mutant.pcm" src.pcm || fail "$mutant: not decoded as the data chunk holds it"
  cp "$mutant.wav" "$mutant.orig"
  if inspect write "$PWD/$mutant.wav" title=Written; then
    inspect decode "$PWD/$mutant.wav" 0 "$PWD/$mutant.after.pcm" || { cat err.txt >&2; fail "$mutant: decode after the write"; }
    cmp -s "$mutant.after.pcm" src.pcm || fail "$mutant: the write lost audio"
  else
    cmp -s "$mutant.wav" "$mutant.orig" || fail "$mutant: the refused write changed the file"
  fi
done

# A RIFF size beyond the file (a cut-off copy): the write fails and the file is untouched.
head -c 50000 src.wav > cut.wav
cp cut.wav cut.orig
if inspect write "$PWD/cut.wav" title=No; then fail "a tag write on a cut-off file succeeded"; fi
expect_error "Unsupported format or corrupted file" exception_io_data
cmp -s cut.wav cut.orig || fail "the failed write changed the file"

# Wave64 and RF64 refuse tag writing.
sox -V1 src.wav src.w64
cp src.w64 w64.orig
if inspect write "$PWD/src.w64" title=No; then fail "a Wave64 file took tags"; fi
expect_error "Tagging of this file format is not supported" exception_io_data
cmp -s src.w64 w64.orig || fail "the refused write changed the Wave64 file"

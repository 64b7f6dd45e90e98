# Tag writing through the MPEG input (vorn-inspect write): an untagged file gets the default scheme's ID3v2 and
# ID3v1 tags, which mutagen, id3v2 and eyeD3 read; an APE-only file stays APE-only; an ID3v1-only file keeps only
# ID3v1 while the info fits it; an ID3v1 tag beside an ID3v2 or APE tag keeps the fields the player does not
# show from it; an ID3v2.2 tag rewritten as 2.3 keeps every frame; the audio bytes between the tags never change.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
for tool in id3v2 eyeD3; do command -v "$tool" >/dev/null || fail "$tool is not installed"; done

source_wav s 44100 2 1.2
lame --quiet -b 128 s.wav plain.mp3 < /dev/null || fail "lame"

# audio_of FILE OUT: the bytes between the leading ID3v2 tag and the trailing APE/ID3v1 tags.
audio_of() {
  "$PY" - "$1" "$2" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
start = 0
while d[start:start + 3] == b"ID3":
    size = 0
    for b in d[start + 6:start + 10]:
        size = size << 7 | b
    start += 10 + size + (10 if d[start + 5] & 0x10 else 0)
end = len(d)
while True:
    if d[end - 128:end - 125] == b"TAG":
        end -= 128
    elif d[end - 32:end - 24] == b"APETAGEX":
        size, flags = struct.unpack("<II", d[end - 20:end - 12])[0], struct.unpack("<I", d[end - 12:end - 8])[0]
        end -= size + (32 if flags & 0x80000000 else 0)
    else:
        break
open(sys.argv[2], "wb").write(d[start:end])
PY
}
tagtype() { inspect tags "$PWD/$1" | grep '^info tagtype=' | sed 's/^info tagtype=//'; }

audio_of plain.mp3 plain.audio

# Untagged: ID3v2 + ID3v1.
cp plain.mp3 new.mp3
inspect write "$PWD/new.mp3" "title=Grüße" "artist=Vorn" "album=Tests" > /dev/null || { cat err.txt >&2; fail "write new.mp3"; }
case "$(tagtype new.mp3)" in id3v2*"|id3v1") ;; *) fail "untagged file got $(tagtype new.mp3)";; esac
"$PY" - <<'PY' || fail "mutagen reads new.mp3 differently"
from mutagen.id3 import ID3
t = ID3("new.mp3")
assert str(t["TIT2"]) == "Grüße", t.pprint()
assert str(t["TPE1"]) == "Vorn"
assert str(t["TALB"]) == "Tests"
PY
id3v2 -l new.mp3 > id3v2.txt
expect_contains id3v2.txt "Vorn"
expect_contains id3v2.txt "id3v1 tag info for new.mp3"
eyeD3 --no-color new.mp3 > eyed3.txt 2>&1 || { cat eyed3.txt >&2; fail "eyeD3 new.mp3"; }
expect_contains eyed3.txt "Vorn"
expect_contains eyed3.txt "Tests"
audio_of new.mp3 new.audio
cmp -s new.audio plain.audio || fail "the audio bytes changed"
inspect info "$PWD/new.mp3" > info.txt || fail "info new.mp3"
expect_contains info.txt "meta title=Grüße"
decode plain.mp3 plain.pcm
decode new.mp3 new.pcm
cmp -s new.pcm plain.pcm || fail "the tagged file decodes differently"

# APE only stays APE only.
cp plain.mp3 ape.mp3
inspect tags-write "$PWD/ape.mp3" "title=First" --ape > /dev/null || { cat err.txt >&2; fail "tags-write --ape"; }
expect_eq "$(tagtype ape.mp3)" "apev2" "APE fixture"
inspect write "$PWD/ape.mp3" "title=Second" "artist=Someone" > /dev/null || { cat err.txt >&2; fail "write ape.mp3"; }
expect_eq "$(tagtype ape.mp3)" "apev2" "APE-only file after a write"
inspect info "$PWD/ape.mp3" > info.txt || fail "info ape.mp3"
expect_contains info.txt "meta Title=Second"
audio_of ape.mp3 ape.audio
cmp -s ape.audio plain.audio || fail "APE write: the audio bytes changed"

# ID3v1 only: info that fits keeps ID3v1 alone; a 40-character title brings the scheme's tags.
cp plain.mp3 v1.mp3
inspect tags-write "$PWD/v1.mp3" "title=Short" --id3v1 > /dev/null 2>&1 || true
if [ "$(tagtype v1.mp3)" != "id3v1" ]; then
  "$PY" -c '
import sys
with open("v1.mp3", "ab") as f:
    f.write(b"TAG" + b"Short".ljust(30, b"\0") + bytes(30 + 30 + 4 + 30) + bytes([255]))'
fi
expect_eq "$(tagtype v1.mp3)" "id3v1" "ID3v1 fixture"
inspect write "$PWD/v1.mp3" "title=Still short" "artist=Band" > /dev/null || { cat err.txt >&2; fail "write v1.mp3"; }
expect_eq "$(tagtype v1.mp3)" "id3v1" "ID3v1-only file with info that fits"
long="A title of forty characters, not shorter"
expect_eq "${#long}" 40 "title length"
inspect write "$PWD/v1.mp3" "title=$long" > /dev/null || { cat err.txt >&2; fail "write v1.mp3 long"; }
case "$(tagtype v1.mp3)" in id3v2*"|id3v1") ;; *) fail "ID3v1 file with a long title got $(tagtype v1.mp3)";; esac
inspect info "$PWD/v1.mp3" > info.txt || fail "info v1.mp3"
expect_contains info.txt "meta title=$long"
audio_of v1.mp3 v1.audio
cmp -s v1.audio plain.audio || fail "ID3v1 writes: the audio bytes changed"

# An ID3v1 tag beside an ID3v2 tag of ReplayGain frames only, or beside an APE tag: the player shows the other
# tag's fields, so a title write changes the ID3v1 title and keeps its artist, album, year and genre, which
# mutagen (which fills in from ID3v1 what ID3v2 lacks) and any ID3v1 reader still see.
v1_fields() {  # v1_fields FILE: the ID3v1 tag's title|artist|album|year|genre, read from its bytes
  "$PY" -c '
import sys
t = open(sys.argv[1], "rb").read()[-128:]
assert t[:3] == b"TAG", "no ID3v1 tag"
text = lambda a, b: t[a:b].split(b"\0")[0].decode("latin-1").rstrip()
print("|".join([text(3, 33), text(33, 63), text(63, 93), text(93, 97), str(t[127])]))' "$1"
}
id3v1_bytes='b"TAG" + b"Old".ljust(30, b"\0") + b"Old artist".ljust(30, b"\0") + b"Old album".ljust(30, b"\0") + b"1999" + bytes(30) + bytes([17])'
cp plain.mp3 gain-v1.mp3
"$PY" -c '
import sys, mutagen.id3
t = mutagen.id3.ID3()
t.add(mutagen.id3.TXXX(encoding=3, desc="replaygain_track_gain", text="-6.25 dB"))
t.save(sys.argv[1], v2_version=3, v1=0)
with open(sys.argv[1], "ab") as f: f.write('"$id3v1_bytes"')' gain-v1.mp3 || fail "ID3v2 + ID3v1 fixture"
cp plain.mp3 ape-v1.mp3
"$PY" -c '
import sys, mutagen.apev2
t = mutagen.apev2.APEv2(); t["REPLAYGAIN_TRACK_GAIN"] = "-6.25 dB"; t.save(sys.argv[1])
with open(sys.argv[1], "ab") as f: f.write('"$id3v1_bytes"')' ape-v1.mp3 || fail "APE + ID3v1 fixture"
mutagen_view() {  # mutagen_view FILE: the ID3 frames as mutagen reads them (ID3v1 filling in), one a line, sorted
  "$PY" -c 'import sys, mutagen.id3; print("\n".join(sorted(mutagen.id3.ID3(sys.argv[1]).pprint().splitlines())))' "$1"
}
mutagen_view gain-v1.mp3 | sed 's/^TIT2=Old$/TIT2=New/' > gain-v1.expected
for f in gain-v1 ape-v1; do
  expect_eq "$(v1_fields $f.mp3)" "Old|Old artist|Old album|1999|17" "$f: the fixture's ID3v1 tag"
  inspect write "$PWD/$f.mp3" "title=New" > /dev/null || { cat err.txt >&2; fail "write $f.mp3"; }
  expect_eq "$(v1_fields $f.mp3)" "New|Old artist|Old album|1999|17" "$f: the ID3v1 tag after a title write"
  audio_of $f.mp3 $f.audio
  cmp -s $f.audio plain.audio || fail "$f: the audio bytes changed"
done
mutagen_view gain-v1.mp3 > gain-v1.after
diff gain-v1.expected gain-v1.after >&2 || fail "gain-v1: mutagen sees more change than the title"
expect_eq "$("$PY" -c 'import sys, mutagen.apev2; print(mutagen.apev2.APEv2(sys.argv[1])["REPLAYGAIN_TRACK_GAIN"])' ape-v1.mp3)" \
  "-6.25 dB" "ape-v1: the APE tag's gain after the title write"

# An ID3v2.2 tag (as iTunes 8 writes them), rewritten as 2.3 by a title write: every frame with a 2.3 twin comes
# through (the compilation flag, the sort names, lyrics, the date's day and month, the key, a play counter, a
# file identifier), so that mutagen's whole view changes in the title alone.
"$PY" - plain.mp3 v22.mp3 <<'PY' || fail "ID3v2.2 fixture"
import struct, sys
def frame(fid, payload): return fid + struct.pack(">I", len(payload))[1:] + payload
def text(fid, s): return frame(fid, b"\0" + s.encode("latin-1"))
frames = (text(b"TT2", "Old") + text(b"TP1", "Band") + text(b"TCP", "1") + text(b"TST", "Song, A")
          + text(b"TSP", "Band, The") + text(b"TSA", "Album, An") + text(b"TS2", "Various") + text(b"TSC", "Bach")
          + text(b"TYE", "1999") + text(b"TDA", "2412") + text(b"TKE", "Am") + frame(b"ULT", b"\0eng\0la la")
          + frame(b"CNT", b"\0\0\1\2") + frame(b"UFI", b"http://example.org\0id-1"))
size = len(frames) + 64
tag = b"ID3\2\0\0" + bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127]) + frames + bytes(64)
open(sys.argv[2], "wb").write(tag + open(sys.argv[1], "rb").read())
PY
mutagen_view v22.mp3 > v22.before
grep -qx "TSOC=Bach" v22.before && grep -qx "PCNT=258" v22.before || { cat v22.before >&2; fail "mutagen reads the fixture otherwise"; }
sed 's/^TIT2=Old$/TIT2=New/' v22.before > v22.expected
inspect write "$PWD/v22.mp3" "title=New" > /dev/null || { cat err.txt >&2; fail "write v22.mp3"; }
expect_eq "$("$PY" -c 'import sys, mutagen.id3; print(mutagen.id3.ID3(sys.argv[1]).version[1])' v22.mp3)" 3 "the tag's version after the write"
mutagen_view v22.mp3 > v22.after
diff v22.expected v22.after >&2 || fail "v22: mutagen sees more change than the title"
audio_of v22.mp3 v22.audio
cmp -s v22.audio plain.audio || fail "v22: the audio bytes changed"

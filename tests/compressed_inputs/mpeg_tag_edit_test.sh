# A tag write through the MPEG input is an edit (vorn-inspect write): the frames and items of the fields asked
# for change, each in its own form, and everything else stays as stored, as mutagen (raw frames, no
# translation) and ffprobe see it. Layouts: two and three ID3v2 tags in a row with pictures in the later ones;
# a 2.4 tag holding both TYER and TDRC; a 2.3 tag of repeated frames; ID3v2 + APEv2 + ID3v1 with APE items the
# player does not show, and APE keys that say one field twice.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"

source_wav s 44100 2 0.5
lame --quiet -b 128 s.wav plain.mp3 < /dev/null || fail "lame"

# raw_view FILE: every frame of the first ID3v2 tag as mutagen reads it untranslated, one a line, in order.
raw_view() {
  "$PY" -c '
import sys, mutagen.id3
t = mutagen.id3.ID3(sys.argv[1], translate=False)
print("version 2.%d" % t.version[1])
for f in t.values():
    print(f.HashKey + "=" + (repr(f.text) if hasattr(f, "text") else "(%d bytes)" % len(f._writeData())))
for raw in t.unknown_frames:
    print("unknown=" + raw[:4].decode("latin-1") + " " + raw[10:].hex())' "$1"
}
# pictures FILE: the attached pictures ffprobe finds (every ID3v2 tag of the file is its to read).
pictures() {
  ffprobe -v error -show_entries stream=codec_type:stream_disposition=attached_pic -of csv=p=0 "$1" | grep -c ',1$' || true
}
ff_tag() {  # ff_tag FILE KEY: a format tag as ffprobe reads it
  ffprobe -v error -show_entries "format_tags=$2" -of default=nw=1:nk=1 "$1"
}
write() {  # write FILE FIELD=VALUE...
  local f=$1; shift
  inspect write "$PWD/$f" "$@" > /dev/null || { cat err.txt >&2; fail "write $f $*"; }
}

# Fixtures: tags made by mutagen, stacked by hand, and hand-made tags for what mutagen would tidy up.
"$PY" - plain.mp3 <<'PY' || fail "fixtures"
import io, struct, sys
import mutagen.id3 as m, mutagen.apev2
audio = open(sys.argv[1], "rb").read()
png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010800000000" "3a7e9b55") + b"\0" * 16

def tag_bytes(frames, version):
    t = m.ID3()
    for f in frames:
        t.add(f)
    buf = io.BytesIO()
    t.save(buf, v2_version=version, v1=0, padding=lambda info: 32)
    return buf.getvalue()

def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])

def raw_tag(version, frames):
    body = b""
    for fid, payload in frames:
        size = syncsafe(len(payload)) if version == 4 else struct.pack(">I", len(payload))
        body += fid + size + b"\0\0" + payload
    body += bytes(64)
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(body)) + body

first = tag_bytes([m.TIT2(encoding=3, text="Old"), m.TPE1(encoding=3, text="Band"),
                   m.APIC(encoding=3, mime="image/png", type=3, desc="front", data=png)], 4)
second = tag_bytes([m.TALB(encoding=3, text="Second"), m.APIC(encoding=3, mime="image/png", type=4, desc="back", data=png)], 3)
third = tag_bytes([m.APIC(encoding=0, mime="image/png", type=5, desc="leaflet", data=png), m.PRIV(owner="x", data=b"\0\1")], 4)
open("two.mp3", "wb").write(first + second + audio)
open("three.mp3", "wb").write(first + second + third + audio)

latin = lambda s: b"\0" + s.encode("latin-1")
open("years.mp3", "wb").write(raw_tag(4, [(b"TIT2", latin("Old")), (b"TYER", latin("1999")), (b"TDRC", latin("1999")),
                                          (b"XABC", b"\1\2\3")]) + audio)
repeated = [(b"TIT2", latin("Old"))]
for i in range(7):
    repeated += [(b"TPE1", latin("Artist")), (b"TALB", latin("Album")), (b"TRCK", latin("1"))]
open("repeated.mp3", "wb").write(raw_tag(3, repeated) + audio)

both = tag_bytes([m.TIT2(encoding=1, text="Old"), m.TPE1(encoding=1, text="Band")], 3)
open("ape.mp3", "wb").write(both + audio)
ape = mutagen.apev2.APEv2()
ape["Title"] = "Old"
ape["Catalog"] = "CAT-1"
ape["disc"] = "4"
ape["discnumber"] = "4"
ape["totaldiscs"] = "5"
ape["Year"] = "2001"
ape["date"] = "2001"
ape["Cover Art (Front)"] = mutagen.apev2.APEValue(b"front.png\0" + png, mutagen.apev2.BINARY)
ape.save("ape.mp3")
with open("ape.mp3", "ab") as f:
    f.write(b"TAG" + b"Old".ljust(30, b"\0") + b"Band".ljust(30, b"\0") + b"V1 album".ljust(30, b"\0") + b"1998"
            + b"v1 comment".ljust(28, b"\0") + b"\0\7" + bytes([17]))
PY

# Two and three tags in a row: the title changes in the first; the later tags and their pictures stay as stored.
for f in two three; do
  before=$(pictures $f.mp3)
  cp $f.mp3 $f.orig
  write $f.mp3 title=New
  expect_eq "$(pictures $f.mp3)" "$before" "$f: ffprobe's attached pictures after a title write"
  expect_eq "$(ff_tag $f.mp3 title)" "New" "$f: ffprobe's title"
  raw_view $f.orig | sed "s/^TIT2=\['Old'\]$/TIT2=['New']/" > $f.expected
  raw_view $f.mp3 > $f.after
  diff $f.expected $f.after >&2 || fail "$f: mutagen sees more change than the title"
  "$PY" - $f.orig $f.mp3 <<'PY' || fail "$f: the tags behind the first changed"
import sys
def tags(d):
    out, at = [], 0
    while d[at:at + 3] == b"ID3":
        size = 10 + ((d[at + 6] << 21) | (d[at + 7] << 14) | (d[at + 8] << 7) | d[at + 9])
        out.append(d[at:at + size]); at += size
    return out
old, new = (tags(open(p, "rb").read()) for p in sys.argv[1:3])
assert len(old) == len(new), (len(old), len(new))
assert old[1:] == new[1:], "later tags rewritten"
PY
done
expect_eq "$(pictures three.mp3)" 3 "three: the fixture's pictures"

# TYER beside TDRC in a 2.4 tag: a date write changes both, in their own forms; no TXXX "date" appears.
cp years.mp3 years.orig
write years.mp3 date=2005-03-07
raw_view years.mp3 > years.after
raw_view years.orig | sed -e "s/^TYER=\['1999'\]$/TYER=['2005']/" -e "s/^TDRC=\['1999'\]$/TDRC=['2005-03-07']/" > years.expected
diff years.expected years.after >&2 || fail "years: TYER and TDRC not both edited in place"
case "$(ff_tag years.mp3 date)" in 2005*) ;; *) fail "years: ffprobe's date is $(ff_tag years.mp3 date)";; esac
write years.mp3 title=Other
raw_view years.mp3 | grep -c "^TDRC=\['2005-03-07'\]$\|^TYER=\['2005'\]$\|^unknown=XABC 010203$" | grep -qx 3 || fail "years: a title write touched the date or the unknown frame"

# Repeated frames in a 2.3 tag: a title write leaves all 21 as stored; an album write puts the album in the first
# TALB (not in a TXXX) and drops the repeats, and the seven TRCK frames stay.
cp repeated.mp3 repeated.orig
write repeated.mp3 title=New
raw_view repeated.orig | sed "s/^TIT2=\['Old'\]$/TIT2=['New']/" > repeated.expected
raw_view repeated.mp3 > repeated.after
diff repeated.expected repeated.after >&2 || fail "repeated: a title write changed other frames"
"$PY" -c '
import sys
d = open(sys.argv[1], "rb").read()
assert d.count(b"TALB") == 7 and d.count(b"TPE1") == 7 and d.count(b"TRCK") == 7, "repeats lost"' repeated.mp3 || fail "repeated: frames lost"
write repeated.mp3 album=Newer
"$PY" -c '
import sys, mutagen.id3
t = mutagen.id3.ID3(sys.argv[1], translate=False)
assert t["TALB"].text == ["Newer"], t["TALB"].text
assert not t.getall("TXXX"), t.getall("TXXX")
assert t["TRCK"].text[0] == "1" and len(t.getall("TRCK")) == 1
d = open(sys.argv[1], "rb").read()
assert d.count(b"TRCK") == 7 and d.count(b"TPE1") == 7, "untouched repeats lost"
assert b"Album\0" not in d, "the old album is still in the bytes"' repeated.mp3 || fail "repeated: the album write"

# ID3v2 + APEv2 + ID3v1: a title write keeps the APE items the player does not show (Catalog, the cover) and the
# keys that say one field twice (disc/discnumber/totaldiscs, Year/date), changing the APE title with the ID3 one.
ape_items() {  # ape_items FILE: the APE items as mutagen reads them, key=value (binary as its size), in order
  "$PY" -c '
import sys, mutagen.apev2
t = mutagen.apev2.APEv2(sys.argv[1])
for k, v in t.items():
    print("%s=%s" % (k, ("(%d bytes)" % len(v.value)) if v.kind == mutagen.apev2.BINARY else str(v)))' "$1"
}
ape_items ape.mp3 | sed 's/^Title=Old$/Title=New/' > ape.expected
write ape.mp3 title=New
ape_items ape.mp3 > ape.after
diff ape.expected ape.after >&2 || fail "ape: the APE items changed beyond the title"
expect_eq "$(ff_tag ape.mp3 title)" "New" "ape: ffprobe's title"
"$PY" -c '
import sys
t = open(sys.argv[1], "rb").read()[-128:]
assert t[:3] == b"TAG" and t[3:6] == b"New" and t[63:71] == b"V1 album" and t[126] == 7 and t[127] == 17, t' ape.mp3 \
  || fail "ape: the ID3v1 tag was not kept and updated"

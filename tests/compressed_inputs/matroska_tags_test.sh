# Matroska tags both ways: mkvmerge's --global-tags and --tags read with their levels, the tool's `write` shown by
# mkvextract and mkvinfo with the writing table's names and levels, untouched SimpleTags and track-aimed Tags kept
# byte for byte; rewritten files pass mkvmerge and ffprobe and decode as before; covers attached with
# --attach-file come back byte-identical; a file that cannot be retagged is left as it was, and so is one whose
# tags would be copied into thousands of targets.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
for tool in mkvmerge mkvextract mkvinfo mkvpropedit ffprobe flac; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

source_wav s44 44100 2 3
flac -s -f s44.wav -o s44.flac
cat > global.xml <<'XML'
<?xml version="1.0"?>
<Tags>
  <Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>The Album</String></Simple>
    <Simple><Name>ARTIST</Name><String>The Band</String></Simple>
    <Simple><Name>TOTAL_PARTS</Name><String>12</String></Simple>
    <Simple><Name>DATE_RECORDED</Name><String>1999</String></Simple>
  </Tag>
  <Tag><Targets><TargetTypeValue>60</TargetTypeValue></Targets>
    <Simple><Name>TOTAL_PARTS</Name><String>2</String></Simple>
  </Tag>
  <Tag><Targets><TargetTypeValue>30</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>Song</String></Simple>
    <Simple><Name>GENRE</Name><String>Rock</String><TagLanguage>ger</TagLanguage></Simple>
    <Simple><Name>PART_NUMBER</Name><String>3</String></Simple>
  </Tag>
</Tags>
XML
cat > track.xml <<'XML'
<?xml version="1.0"?>
<Tags><Tag><Targets><TargetTypeValue>30</TargetTypeValue></Targets>
  <Simple><Name>ENCODER_SETTINGS</Name><String>aimed at the track</String></Simple>
</Tag></Tags>
XML
python3 -c 'import os; open("cover.jpg", "wb").write(b"\xff\xd8\xff\xe0" + os.urandom(3000) + b"\xff\xd9")'
python3 -c 'import os; open("disc.png", "wb").write(b"\x89PNG\r\n\x1a\n" + os.urandom(500))'
mkvmerge -q -o tagged.mka --global-tags global.xml --tags 0:track.xml \
  --attachment-mime-type image/jpeg --attach-file cover.jpg --attachment-mime-type image/png --attach-file disc.png \
  s44.flac

# Reading: the levels decide the names; track-aimed Tags (also mkvmerge's statistics) are not shown. The info,
# the covers and the decode of the file as made run in one process (batch_run).
batch_add tagged-info info "$PWD/tagged.mka"
batch_add tagged-front art "$PWD/tagged.mka" front "$PWD/front.out"
batch_add tagged-back art "$PWD/tagged.mka" back "$PWD/back.out"
decode_add tagged.mka before.pcm
batch_run
result tagged-info > info.txt || { cat err.txt >&2; fail "info"; }
for line in "meta album=The Album" "meta album artist=The Band" "meta totaltracks=12" "meta totaldiscs=2" \
            "meta date=1999" "meta title=Song" "meta GENRE=Rock" "meta tracknumber=3" "info codec=FLAC"; do
  expect_contains info.txt "$line"
done
grep -q "ENCODER_SETTINGS\|BPS\|DURATION" info.txt && fail "track-aimed tags shown"

# Covers from the attachments, byte for byte.
result tagged-front > /dev/null || { cat err.txt >&2; fail "art front"; }
cmp -s front.out cover.jpg || fail "the front cover differs"
result tagged-back > /dev/null && fail "a back cover was found"
expect_contains err.txt "Attached picture not found"

# Writing: changed fields edited in place, a new one added, unchanged ones and track-aimed Tags as stored.
decoded tagged.mka before.pcm
mkvextract -q tagged.mka tags old-tags.xml
cp tagged.mka written.mka
inspect write "$PWD/written.mka" "title=New Title" "artist=Solo" "date=2001" > /dev/null || { cat err.txt >&2; fail "write"; }
mkvmerge -i written.mka > identify.txt || { cat identify.txt >&2; fail "mkvmerge -i after the write"; }
expect_contains identify.txt "Attachment ID 1"
ffprobe -v error written.mka || fail "ffprobe after the write"
# What the player reads of the written file, in one process.
decode_add written.mka after.pcm
batch_add written-info info "$PWD/written.mka"
batch_add written-front art "$PWD/written.mka" front "$PWD/front2.out"
batch_run
decoded written.mka after.pcm
cmp -s before.pcm after.pcm || fail "the audio changed"
mkvextract -q written.mka tags new-tags.xml
"$PY" - old-tags.xml new-tags.xml <<'PY' || fail "the rewritten tags"
import sys, xml.etree.ElementTree as ET
def tags(path):
    out = []
    for tag in ET.parse(path).getroot():
        targets = tag.find("Targets")
        level = targets.findtext("TargetTypeValue") if targets is not None else None
        track = targets.findtext("TrackUID") if targets is not None else None
        for simple in tag.findall("Simple"):
            simple.tail = None
            out.append((level, track, ET.tostring(simple)))
    return out
old, new = tags(sys.argv[1]), tags(sys.argv[2])
def find(entries, name):
    return [e for e in entries if ET.fromstring(e[2]).findtext("Name") == name]
def check(what, ok):
    if not ok:
        sys.exit(what)
# A write is an edit: the changed SimpleTags take their new values where they were, with their other children
# (language) as stored; the new field goes in under the writing table's name and level with the program's
# language and default flag; every other SimpleTag is as it was, in its place and its Tag (ours and mkvmerge's
# statistics aimed at the track too).
def edited(entry, value):
    x = ET.fromstring(entry[2])
    x.find("String").text = value
    return (entry[0], entry[1], ET.tostring(x))
want = []
for e in old:
    name = ET.fromstring(e[2]).findtext("Name")
    if name == "TITLE" and e[0] == "30":
        e = edited(e, "New Title")
    elif name == "DATE_RECORDED":
        e = edited(e, "2001")
    want.append(e)
added = [e for e in new if ET.fromstring(e[2]).findtext("Name") == "ARTIST" and ET.fromstring(e[2]).findtext("String") == "Solo"]
check("ARTIST 30", [e[0] for e in added] == ["30"])
check("new SimpleTag language", ET.fromstring(added[0][2]).findtext("TagLanguage") == "und")
check("every other SimpleTag as stored, in order", [e for e in new if e not in added] == want)
check("DATE_RECORDED changed", any(ET.fromstring(e[2]).findtext("String") == "2001" for e in find(new, "DATE_RECORDED")))
PY
result written-info > info2.txt || { cat err.txt >&2; fail "info after the write"; }
for line in "meta title=New Title" "meta artist=Solo" "meta date=2001" "meta album artist=The Band" "meta GENRE=Rock"; do
  expect_contains info2.txt "$line"
done
mkvinfo written.mka > mkvinfo.txt || fail "mkvinfo after the write"
result written-front > /dev/null || { cat err.txt >&2; fail "art after the write"; }
cmp -s front2.out cover.jpg || fail "the cover changed"

# A second, smaller write and a third, longer one go into the room the first one made beside the Tags: the file
# keeps its length, and other tools still read it.
size=$(stat -c %s written.mka)
inspect write "$PWD/written.mka" "title=T" > /dev/null || { cat err.txt >&2; fail "second write"; }
[ "$(stat -c %s written.mka)" -eq "$size" ] || fail "a smaller write changed the file's length"
inspect write "$PWD/written.mka" "title=A title longer than the first one was" > /dev/null || { cat err.txt >&2; fail "third write"; }
[ "$(stat -c %s written.mka)" -eq "$size" ] || fail "a third write changed the file's length"
mkvmerge -i written.mka > /dev/null || fail "mkvmerge -i after the third write"
ffprobe -v error written.mka || fail "ffprobe after the third write"
inspect info "$PWD/written.mka" > info2b.txt || { cat err.txt >&2; fail "info after the third write"; }
expect_contains info2b.txt "meta title=A title longer than the first one was"
decode written.mka after3.pcm
cmp -s before.pcm after3.pcm || fail "the audio changed after the third write"

# Chapters: a chapter's title is its name. A per-chapter title write renames that chapter in the Chapters element
# (other readers show the new name, the other names stay) and puts no title Tag beside it; a field other than the
# title goes into a Tag aimed at the chapter. As mkvmerge writes chapters (a Void behind them) and as ffmpeg does
# (the Tags right behind them, moved for the longer name).
# chapter_names FILE: ffprobe's chapters, one "start,end,name" line each.
chapter_names() { ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 "$1" | tr -d '\r' | tr '\n' ' '; }
printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:00:01.500\nCHAPTER02NAME=Two\n' > chapters.txt
mkvmerge -q -o chapters.mka --chapters chapters.txt s44.flac
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Two\n' > ffchapters.txt
ffmpeg -nostdin -v error -y -i s44.flac -i ffchapters.txt -map 0:a -map_chapters 1 -c copy ffchapters.mka || fail "ffmpeg chapters"
# stale_crcs FILE: the level-1 masters whose CRC-32 (their first child) does not match their content, by ID.
stale_crcs() {
  "$PY" - "$1" <<'PY'
import os, sys, zlib
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/compressed_inputs"))
from ebml import vint
d = open(sys.argv[1], "rb").read()
seg = d.find(b"\x18\x53\x80\x67")
size, w = vint(d, seg + 4)
p, end, checked = seg + 4 + w, seg + 4 + w + size, 0
while p < end:
    ident, iw = vint(d, p, keep_marker=True)
    n, sw = vint(d, p + iw)
    data = p + iw + sw
    if ident != 0x1F43B675 and d[data:data + 2] == b"\xbf\x84":
        checked += 1
        if int.from_bytes(d[data + 2:data + 6], "little") != zlib.crc32(d[data + 6:data + n]):
            print("%X" % ident)
    p = data + n
print("checked", checked)
PY
}
# (The console tool's runs on both files in one batch, after what the other tools read of them before.)
for f in chapters ffchapters; do
  chapter_names $f.mka > $f.names
  ffmpeg -nostdin -v error -i $f.mka -map 0:a -f md5 - > $f.md5 || fail "ffmpeg decode of $f"
  batch_add $f-info info "$PWD/$f.mka"
  batch_add $f-write write "$PWD/$f.mka" "title=The second chapter longer named" --subsong 2
  batch_add $f-write-artist write "$PWD/$f.mka" "artist=Chapter artist" --subsong 1
  batch_add $f-info-after info "$PWD/$f.mka"
done
batch_run
for f in chapters ffchapters; do
  result $f-info > info3.txt || { cat err.txt >&2; fail "info $f"; }
  expect_contains info3.txt "meta title=One"
  before_names=$(cat $f.names)
  result $f-write > /dev/null || { cat err.txt >&2; fail "write $f"; }
  result $f-write-artist > /dev/null || { cat err.txt >&2; fail "write $f artist"; }
  result $f-info-after > info4.txt || { cat err.txt >&2; fail "info $f after"; }
  expect_contains info4.txt "meta title=One"
  expect_contains info4.txt "meta title=The second chapter longer named"
  expect_contains info4.txt "meta artist=Chapter artist"
  expect_eq "$(chapter_names $f.mka)" "${before_names/,Two /,The second chapter longer named }" "$f: the chapters after the writes"
  ffmpeg -nostdin -v error -i $f.mka -map 0:a -f md5 - | cmp -s - $f.md5 || fail "$f: the audio changed"
  mkvmerge -i $f.mka > /dev/null || fail "$f: mkvmerge does not read the written file"
  mkvextract -q $f.mka chapters --simple $f-chapters.txt
  expect_contains $f-chapters.txt "CHAPTER01NAME=One"
  expect_contains $f-chapters.txt "CHAPTER02NAME=The second chapter longer named"
  mkvextract -q $f.mka tags $f-tags.xml
  expect_contains $f-tags.xml "<ChapterUID>"
  grep -q "<Name>TITLE</Name>" $f-tags.xml && fail "$f: a title Tag beside the chapter's name"
  # ffmpeg puts a CRC-32 in its SeekHead, Chapters and Tags; the SeekHead names the moved Tags, and a reader that
  # checks its CRC-32 would drop it.
  stale_crcs $f.mka > $f-crcs.txt
  expect_eq "$(grep -v '^checked' $f-crcs.txt)" "" "$f: masters whose CRC-32 is stale"
  [ $f = chapters ] || ! grep -q "^checked 0$" $f-crcs.txt || fail "$f: no CRC-32 checked"
done

# A chapter with a name in two languages (mkvmerge's ChapterDisplays "One"/eng and "Eins"/ger): a title write
# renames both, so ffprobe (which shows the last) and mkvextract show the new name.
cat > two-languages.xml <<'XML'
<?xml version="1.0"?>
<Chapters><EditionEntry>
  <ChapterAtom><ChapterTimeStart>00:00:00.000</ChapterTimeStart>
    <ChapterDisplay><ChapterString>One</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
    <ChapterDisplay><ChapterString>Eins</ChapterString><ChapterLanguage>ger</ChapterLanguage></ChapterDisplay>
  </ChapterAtom>
  <ChapterAtom><ChapterTimeStart>00:00:01.500</ChapterTimeStart>
    <ChapterDisplay><ChapterString>Two</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
  </ChapterAtom>
</EditionEntry></Chapters>
XML
mkvmerge -q -o languages.mka --chapters two-languages.xml s44.flac || fail "mkvmerge two languages"
expect_contains <(chapter_names languages.mka) ",Eins "
inspect write "$PWD/languages.mka" "title=Renamed" --subsong 1 > /dev/null || { cat err.txt >&2; fail "write languages"; }
expect_eq "$(chapter_names languages.mka | cut -d' ' -f1 | cut -d, -f3)" "Renamed" "ffprobe's name of the renamed chapter"
mkvextract -q languages.mka chapters languages-after.xml
expect_eq "$(grep -o '<ChapterString>[^<]*' languages-after.xml | tr '\n' ' ')" \
  "<ChapterString>Renamed <ChapterString>Renamed <ChapterString>Two " "the displays after the rename"
expect_eq "$(grep -o '<ChapterLanguage>[^<]*' languages-after.xml | tr '\n' ' ')" \
  "<ChapterLanguage>eng <ChapterLanguage>ger <ChapterLanguage>eng " "the displays' languages after the rename"

# A name far longer than the room beside ffmpeg's Chapters (the Tags right behind them hold less than it): the
# Chapters move (through a copy of the file), and mkvinfo, ffprobe and mkvextract show the new name, the other
# chapter's as it was; no title Tag stands beside it, the old name is gone from the bytes, the audio is as it was.
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening part\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Closing part\n' > longchapters.txt
ffmpeg -nostdin -v error -y -i s44.flac -i longchapters.txt -map 0:a -map_chapters 1 -c copy long.mka || fail "ffmpeg long"
long="A chapter name far longer than the room the Chapters and the Tags behind them had in the file as a user may well type one"
before_names=$(chapter_names long.mka)
ffmpeg -nostdin -v error -i long.mka -map 0:a -f md5 - > long.md5 || fail "ffmpeg decode of long"
inspect write "$PWD/long.mka" "title=$long" --subsong 2 > /dev/null || { cat err.txt >&2; fail "long: write"; }
expect_eq "$(chapter_names long.mka)" "${before_names/,Closing part /,$long }" "long: ffprobe's chapters after the write"
# (The moved Chapters stand behind the Clusters, where mkvinfo's summary, which stops at the first Cluster, does
# not look; its full walk, SeekHead readers and mkvextract do.)
mkvinfo -v long.mka > long.mkvinfo || fail "long: mkvinfo"
expect_eq "$(grep -o 'Chapter string: .*' long.mkvinfo | tr -d '\r' | tr '\n' '|')" \
  "Chapter string: Opening part|Chapter string: $long|" "long: mkvinfo's chapter names"
grep -qa "Closing part" long.mka && fail "long: the old name is still in the file's bytes"
mkvextract -q long.mka tags long-tags.xml
grep -q "<Name>TITLE</Name>" long-tags.xml && fail "long: a title Tag beside the chapter's name"
mkvextract -q long.mka chapters --simple long-chapters.txt
expect_contains long-chapters.txt "CHAPTER02NAME=$long"
mkvmerge -i long.mka > /dev/null || fail "long: mkvmerge does not read the written file"
ffmpeg -nostdin -v error -i long.mka -map 0:a -f md5 - | cmp -s - long.md5 || fail "long: the audio changed"
expect_eq "$(stale_crcs long.mka | grep -v '^checked')" "" "long: masters whose CRC-32 is stale"

# "Remove tags" on one chapter removes that chapter's own Tag only: the file's own fields stay for ffprobe (and
# the chapter shows them in the player), the other chapter keeps its tags, and the removed text is gone from
# the bytes.
cat > own-chapters.xml <<'XML'
<?xml version="1.0"?>
<Chapters><EditionEntry>
  <ChapterAtom><ChapterUID>1001</ChapterUID><ChapterTimeStart>00:00:00.000</ChapterTimeStart>
    <ChapterDisplay><ChapterString>One</ChapterString></ChapterDisplay></ChapterAtom>
  <ChapterAtom><ChapterUID>1002</ChapterUID><ChapterTimeStart>00:00:01.500</ChapterTimeStart>
    <ChapterDisplay><ChapterString>Two</ChapterString></ChapterDisplay></ChapterAtom>
</EditionEntry></Chapters>
XML
cat > own-tags.xml <<'XML'
<?xml version="1.0"?>
<Tags>
  <Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>The Album</String></Simple>
    <Simple><Name>ARTIST</Name><String>The Band</String></Simple>
  </Tag>
  <Tag><Targets><TargetTypeValue>30</TargetTypeValue><ChapterUID>1001</ChapterUID></Targets>
    <Simple><Name>COMMENT</Name><String>Own words of one</String></Simple>
  </Tag>
  <Tag><Targets><TargetTypeValue>30</TargetTypeValue><ChapterUID>1002</ChapterUID></Targets>
    <Simple><Name>COMMENT</Name><String>Own words of two</String></Simple>
  </Tag>
</Tags>
XML
mkvmerge -q -o own.mka --chapters own-chapters.xml --global-tags own-tags.xml s44.flac || fail "mkvmerge own"
# ffprobe's format tags and each chapter's tags, one line each.
probe_tags() { ffprobe -v error -show_entries format_tags=TITLE,ARTIST:chapter_tags -of compact "$1" | tr -d '\r'; }
expect_contains <(probe_tags own.mka) "tag:COMMENT=Own words of one"
inspect tag-remove "$PWD/own.mka" --subsong 1 --flags 2 > remove.txt || { cat err.txt >&2; fail "own: tag-remove"; }
expect_eq "$(probe_tags own.mka)" "$(printf '%s\n' 'chapter|tag:title=One' 'chapter|tag:title=Two|tag:COMMENT=Own words of two' \
  'format|tag:TITLE=The Album|tag:ARTIST=The Band')" "own: ffprobe's tags after Remove tags on chapter 1"
grep -qa "Own words of one" own.mka && fail "own: the removed comment is still in the file's bytes"
inspect info "$PWD/own.mka" > own.info || { cat err.txt >&2; fail "own: info"; }
expect_eq "$(sed -n '/^subsong 1/,/^subsong 2/p' own.info | grep -E '^meta (album|album artist|comment|title)=' | tr -d '\r' | LC_ALL=C sort | tr '\n' '|')" \
  "meta album artist=The Band|meta album=The Album|meta title=One|" "own: chapter 1 in the player after the removal"

# A changed field and "Remove tags" leave none of the old text in the file's bytes (the retired Tags is a Void of
# zeros), as mkvmerge lays a file out (Tags at the end) and as ffmpeg does (Tags before the Clusters). A removal
# stopped after its switch to the new Tags, before it retired the old one (a kill; the test's own `wine` starts a
# program again when Wine's server was lost under it), is run again: that run finds no tags left to remove, and
# still leaves the old Tags neither in the file's bytes nor where mkvinfo, walking the Segment, would show it.
# put_back_tags WRITTEN REMOVED OUT: REMOVED with WRITTEN's top-level Tags back where the removal retired it.
put_back_tags() {
  "$PY" - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/compressed_inputs"))
from ebml import vint
old = open(sys.argv[1], "rb").read()
new = bytearray(open(sys.argv[2], "rb").read())
seg = old.find(b"\x18\x53\x80\x67")
size, w = vint(old, seg + 4)
p, end, put = seg + 4 + w, seg + 4 + w + size, 0
while p < end:
    i = 1 if old[p] & 0x80 else 2 if old[p] & 0x40 else 3 if old[p] & 0x20 else 4
    size, w = vint(old, p + i)
    q = p + i + w + size
    if old[p:p + i] == b"\x12\x54\xc3\x67" and new[p:q] != old[p:q]:
        new[p:q] = old[p:q]
        put += 1
    p = q
assert put == 1, put
open(sys.argv[3], "wb").write(new)
PY
}
# tags_walked FILE: the Tags elements mkvinfo meets in a walk of the whole Segment.
tags_walked() { mkvinfo -v "$1" | grep -c '^|+ Tags'; }
cat > phone.xml <<'XML'
<?xml version="1.0"?>
<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>
  <Simple><Name>COMMENT</Name><String>call 555-0142-7781</String></Simple>
  <Simple><Name>ARTIST</Name><String>Old band name</String></Simple>
</Tag></Tags>
XML
mkvmerge -q -o phone-mkvmerge.mka --global-tags phone.xml s44.flac || fail "mkvmerge phone"
ffmpeg -nostdin -v error -y -i s44.flac -c copy -metadata comment="call 555-0142-7781" -metadata artist="Old band name" \
  phone-ffmpeg.mka || fail "ffmpeg phone"
for f in phone-mkvmerge phone-ffmpeg; do
  grep -qa 555-0142-7781 $f.mka || fail "$f: no phone number to change"
  inspect write "$PWD/$f.mka" "comment=Changed" > /dev/null || { cat err.txt >&2; fail "$f: comment write"; }
  grep -qa 555-0142-7781 $f.mka && fail "$f: the old comment is still in the file's bytes"
  grep -qa "Old band name" $f.mka || fail "$f: no artist to remove"
  cp $f.mka $f-written.mka
  inspect tag-remove "$PWD/$f.mka" --flags 2 > remove.txt || { cat err.txt >&2; fail "$f: tag-remove"; }
  expect_contains remove.txt "completion 0"
  put_back_tags $f-written.mka $f.mka $f-stopped.mka || fail "$f: could not make the stopped removal's file"
  for g in $f $f-stopped; do
    if [ $g = $f-stopped ]; then
      expect_eq "$(tags_walked $g.mka)" 2 "$g: the Tags elements mkvinfo meets before the removal's second run"
      inspect tag-remove "$PWD/$g.mka" --flags 2 > remove.txt || { cat err.txt >&2; fail "$g: tag-remove"; }
      expect_contains remove.txt "completion 0"
    fi
    grep -qa "Old band name" $g.mka && fail "$g: the removed artist is still in the file's bytes"
    expect_eq "$(tags_walked $g.mka)" 1 "$g: the Tags elements mkvinfo meets"
    ffprobe -v error -show_entries format_tags -of default=nw=1 $g.mka > $g.tags || fail "$g: ffprobe"
    grep -qi "artist\|comment" $g.tags && fail "$g: ffprobe still reads a removed tag"
    mkvmerge -i $g.mka > /dev/null || fail "$g: mkvmerge does not read the file"
    expect_eq "$(stale_crcs $g.mka | grep -v '^checked')" "" "$g: masters whose CRC-32 is stale"
  done
done

# A Tags that no SeekHead names beside none that one does (ffmpeg's file, its SeekHead's Tags entry made a Void)
# is no edit's leftover: the player does not read it, ffprobe does (it lies before the Clusters). A write of one
# field keeps it, and ffprobe then reads what it read before and the new title.
ffmpeg -nostdin -v error -y -i s44.flac -c copy -write_crc32 0 -metadata artist="Old band name" unnamed.mka ||
  fail "ffmpeg unnamed"
"$PY" - unnamed.mka <<'PY' || fail "could not unname the Tags"
import sys
b = bytearray(open(sys.argv[1], "rb").read())
k = b.find(b"\x53\xab\x84\x12\x54\xc3\x67")  # SeekID: Tags
s = b.rfind(b"\x4d\xbb", 0, k)                 # its Seek, of one byte's size
n = 3 + (b[s + 2] & 0x7F)
assert k > 0 and s > 0 and s + n > k
b[s:s + n] = bytes([0xEC, 0x80 | (n - 2)]) + bytes(n - 2)
open(sys.argv[1], "wb").write(b)
PY
ffprobe -v error -show_entries format_tags -of default=nw=1 unnamed.mka | tr -d '\r' > unnamed-before.tags
expect_contains unnamed-before.tags "TAG:ARTIST=Old band name"
inspect write "$PWD/unnamed.mka" "title=Kept" > /dev/null || { cat err.txt >&2; fail "unnamed: title write"; }
expect_eq "$(ffprobe -v error -show_entries format_tags -of default=nw=1 unnamed.mka | tr -d '\r' | sort)" \
  "$( (cat unnamed-before.tags; echo "TAG:TITLE=Kept") | sort)" "unnamed: ffprobe's tags after a title write"

# Not retaggable (data after the Segment, no room inside it): refused, the file left as it was.
mkvmerge -q -o plain.mka --disable-track-statistics-tags --no-global-tags s44.flac
printf '\xec\x85trail' >> plain.mka
cp plain.mka plain.orig
rc=0
inspect write "$PWD/plain.mka" "title=Never" > /dev/null || rc=$?
[ "$rc" -ne 0 ] || fail "a file with data after the Segment was appended to"
expect_contains err.txt "File can't be retagged, please re-mux it with up-to-date Matroska tools"
cmp -s plain.mka plain.orig || fail "a refused write changed the file"

# Clusters of unknown size with the Tags before them (ffmpeg's layout when it writes to a pipe, the Clusters'
# sizes made unknown), with and without a SeekHead, with and without a Void behind the Tags. New Tags go only
# before the first such Cluster, where every reader finds them: then ffprobe reads the new title and ffmpeg
# decodes the audio as before; where there is no room there, the write is refused with the file byte-identical.
ffmpeg -nostdin -v error -y -i s44.flac -c:a flac -metadata title=Piped -f matroska - < /dev/null > piped.mka
"$PY" - piped.mka <<'PY' || fail "could not make the unknown-size layouts"
import os, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/compressed_inputs"))
from ebml import vint
data = open(sys.argv[1], "rb").read()
def idw(p):
    return 1 if data[p] & 0x80 else 2 if data[p] & 0x40 else 3 if data[p] & 0x20 else 4
seg = data.find(b"\x18\x53\x80\x67")
_, w = vint(data, seg + 4)
p = seg + 4 + w
children = []
while p < len(data):
    i = idw(p)
    size, w = vint(data, p + i)
    children.append((data[p:p + i], data[p:p + i + w + size], i + w))
    p += i + w + size
assert [c[0] for c in children[:6]] == [b"\x11\x4d\x9b\x74", b"\xec", b"\x15\x49\xa9\x66", b"\x16\x54\xae\x6b",
                                        b"\x12\x54\xc3\x67", b"\x1f\x43\xb6\x75"], [c[0].hex() for c in children[:6]]
def void(n):
    return b"\xec\x01" + (n - 9).to_bytes(7, "big") + bytes(n - 9)
def layout(seekhead, room):
    out = []
    for ident, element, header in children:
        if ident == b"\x11\x4d\x9b\x74" and not seekhead:
            element = void(len(element))
        if ident == b"\x1f\x43\xb6\x75":
            element = ident + b"\x01" + b"\xff" * 7 + element[header:]
        out.append(element)
        if ident == b"\x12\x54\xc3\x67" and room:
            out.append(void(600))
    return data[:seg] + b"\x18\x53\x80\x67\x01" + b"\xff" * 7 + b"".join(out)
for name, seekhead, room in (("head-room", 1, 1), ("head-full", 1, 0), ("bare-room", 0, 1), ("bare-full", 0, 0)):
    open("unknown-%s.mka" % name, "wb").write(layout(seekhead, room))
PY
ffmpeg_pcm piped.mka piped.ff.pcm
# (The writes, and the infos of the files that take them, in one batch.)
unknown_layouts="head-room:taken head-full:refused bare-room:taken bare-full:refused"
for layout in $unknown_layouts; do
  f="unknown-${layout%%:*}.mka"; want=${layout##*:}
  ffmpeg_pcm "$f" "$f.before.pcm"
  cmp -s "$f.before.pcm" piped.ff.pcm || fail "$f: ffmpeg does not decode the crafted file as the original"
  cp "$f" "$f.orig"
  batch_add "$f-write" write "$PWD/$f" "title=Unknown sizes"
  [ "$want" != taken ] || batch_add "$f-info" info "$PWD/$f"
done
batch_run
for layout in $unknown_layouts; do
  f="unknown-${layout%%:*}.mka"; want=${layout##*:}
  rc=0
  result "$f-write" > /dev/null || rc=$?
  if [ "$want" = taken ]; then
    [ "$rc" -eq 0 ] || { cat err.txt >&2; fail "write to $f"; }
    ffprobe -v error -show_entries format_tags=title -of csv=p=0 "$f" > "$f.title" || fail "ffprobe of $f"
    expect_contains "$f.title" "Unknown sizes"
    ffmpeg_pcm "$f" "$f.after.pcm"
    cmp -s "$f.after.pcm" piped.ff.pcm || fail "$f: ffmpeg decodes other audio after the write"
    mkvinfo "$f" > "$f.mkvinfo" 2>&1 || fail "mkvinfo of $f"
    result "$f-info" > "$f.info" || { cat err.txt >&2; fail "info of $f"; }
    expect_contains "$f.info" "meta title=Unknown sizes"
  else
    [ "$rc" -ne 0 ] || fail "a write to $f was taken"
    expect_contains err.txt "File can't be retagged"
    cmp -s "$f" "$f.orig" || fail "a refused write changed $f"
  fi
done

# Records aimed at thousands of targets, which would be copied into every one: a Tag of 100 SimpleTags aimed at
# 20,000 track UIDs, and 5,000 file-level tags beside 10,000 chapters (pushed down into each). Their tags are
# left out: the info comes without them, a decode that reads the info first (as the player does) plays and reports
# the reason as a warning, and the refused write leaves the file byte-identical (`crafted`). One SimpleTag aimed
# at the 20,000 UIDs stays within the bound: read and written.
"$PY" - <<'PY' || fail "crafted Matroska sources"
X = "<?xml version=\"1.0\"?>"
uids = "".join("<TrackUID>%d</TrackUID>" % (i + 1) for i in range(20000))
for name, n in (("uids", 100), ("uids1", 1)):
    open(name + ".xml", "w").write(X + "<Tags><Tag><Targets>" + uids + "</Targets>" + "".join(
        "<Simple><Name>N%d</Name><String>Many</String></Simple>" % k for k in range(n)) + "</Tag></Tags>")
open("many-chapters.xml", "w").write(X + "<Chapters><EditionEntry>" + "".join(
    "<ChapterAtom><ChapterUID>%d</ChapterUID><ChapterTimeStart>00:00:%02d.%09d</ChapterTimeStart></ChapterAtom>"
    % ((i + 1,) + divmod(i * 250000, 10 ** 9)) for i in range(10000)) + "</EditionEntry></Chapters>")
open("file-tags.xml", "w").write(X + "<Tags>" + "".join(
    "<Tag><Simple><Name>F%d</Name><String>value</String></Simple></Tag>" % i for i in range(5000)) + "</Tags>")
PY
for f in uids uids1; do mkvmerge -q -o $f.mka --global-tags $f.xml s44.flac || fail "mkvmerge $f"; done
mkvmerge -q -o many.mka --chapters many-chapters.xml --global-tags file-tags.xml s44.flac || fail "mkvmerge chapters"
# (Their runs in one batch.)
for c in "uids.mka 0" "many.mka 1"; do
  set -- $c
  crafted_add $1 $2
  batch_add $1.reports decode "$PWD/$1" $2 "$PWD/$1.player.pcm" --reports
done
crafted_add uids1.mka
batch_add uids1.mka.info-after info "$PWD/uids1.mka"
batch_run 120
for c in "uids.mka 0" "many.mka 1"; do
  set -- $c
  crafted_checked $1
  expect_eq "$statuses" "info:0 decode:0 write:1" "$1"
  expect_contains $1.write.err "Matroska tags too large"
  grep -q "^meta N0=\|^meta F0=" $1.info.out && fail "$1: the tags too large were shown"
  result $1.reports > $1.reports.txt || { cat err.txt >&2; fail "decode of $1 with its info"; }
  expect_contains $1.reports.txt "event 1 Matroska tags too large"
done
cmp -s uids.mka.pcm before.pcm || fail "the audio of uids.mka differs"
cmp -s uids.mka.player.pcm before.pcm || fail "the audio of uids.mka, decoded after its info, differs"
crafted_checked uids1.mka
expect_eq "$statuses" "info:0 decode:0 write:0" "uids1.mka"
result uids1.mka.info-after > info5.txt || { cat err.txt >&2; fail "info uids1.mka after the write"; }
expect_contains info5.txt "meta title=Crafted"
# A SimpleTag with two TagStrings (mkvmerge's TagLanguage "ger" made a second TagString of the same length): the
# later one counts for the info as for ffprobe, and a write of another field takes the file and keeps it.
cat > twice.xml <<'XML'
<?xml version="1.0"?>
<Tags><Tag><Targets><TargetTypeValue>30</TargetTypeValue></Targets>
  <Simple><Name>TITLE</Name><String>First</String><TagLanguage>ger</TagLanguage></Simple>
  <Simple><Name>ARTIST</Name><String>Band</String></Simple>
</Tag></Tags>
XML
mkvmerge -q -o twice.mka --global-tags twice.xml s44.flac || fail "mkvmerge twice"
"$PY" -c 'import sys; d = open(sys.argv[1], "rb").read(); assert d.count(b"\x44\x7a\x83ger") == 1
open(sys.argv[1], "wb").write(d.replace(b"\x44\x7a\x83ger", b"\x44\x87\x83Two"))' twice.mka || fail "second TagString"
[ "$(ffprobe -v error -show_entries format_tags=TITLE -of default=nw=1:nk=1 twice.mka)" = Two ] || fail "ffprobe's title"
inspect info "$PWD/twice.mka" > info6.txt || { cat err.txt >&2; fail "info twice.mka"; }
expect_contains info6.txt "meta title=Two"
expect_contains info6.txt "meta artist=Band"
inspect write "$PWD/twice.mka" "artist=Other" > /dev/null || { cat err.txt >&2; fail "write twice.mka"; }
inspect info "$PWD/twice.mka" > info7.txt || { cat err.txt >&2; fail "info twice.mka after the write"; }
expect_contains info7.txt "meta title=Two"
expect_contains info7.txt "meta artist=Other"
[ "$(ffprobe -v error -show_entries format_tags=TITLE -of default=nw=1:nk=1 twice.mka)" = Two ] || fail "ffprobe's title after the write"
true

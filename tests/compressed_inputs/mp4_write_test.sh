# MP4 tag writing through input probing on files with the movie box at the end, at the start (faststart) and
# made by AtomicParsley: mutagen and AtomicParsley read the new items, covers, freeform and unknown items survive,
# the media data and ffmpeg's decode do not change, ffprobe accepts the file; per-chapter edits, the compilation
# flag, a trailing ID3v1 block, a failed write, crafted files that info, decode and write survive, and a cover
# over 16 MiB.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mp4_fixtures.sh"

# write_add NAME FILE FIELD=VALUE... [--subsong N]: queues `vorn-inspect write` of FILE for batch_run; written
# NAME FILE FIELD=VALUE... after the batch fails the test, naming the write, where it failed.
write_add() {
  local name=$1 file=$2; shift 2
  batch_add "$name" write "$PWD/$file" "$@"
}
written() {
  local name=$1 file=$2; shift 2
  batch_result "$name" > write.out || { cat err.txt >&2; fail "write $file $*"; }
}

# mdat_md5 FILE: md5 of the media data box's payload.
mdat_md5() {
  "$PY" - "$1" <<'PY'
import hashlib, sys
d = open(sys.argv[1], "rb").read(); i = 0
while i + 8 <= len(d):
    n = int.from_bytes(d[i:i + 4], "big"); t = d[i + 4:i + 8]
    if n == 1: n = int.from_bytes(d[i + 8:i + 16], "big")
    if t == b"mdat": print(hashlib.md5(d[i + 8:i + n]).hexdigest()); break
    i += n
PY
}

# top_boxes FILE: the top-level box types.
top_boxes() {
  "$PY" - "$1" <<'PY'
import sys
d = open(sys.argv[1], "rb").read(); i = 0; out = []
while i + 8 <= len(d):
    n = int.from_bytes(d[i:i + 4], "big"); out.append(d[i + 4:i + 8].decode("latin-1"))
    if n == 1: n = int.from_bytes(d[i + 8:i + 16], "big")
    if n < 8: break
    i += n
print(" ".join(out))
PY
}

audio_md5() { ffmpeg -nostdin -v error -i "$1" -map 0:a -f md5 - ; }

# The items mutagen sees, in a stable text form.
items() {
  "$PY" - "$1" <<'PY'
import sys, mutagen.mp4
f = mutagen.mp4.MP4(sys.argv[1])
for k in sorted(f.tags.keys()):
    v = f.tags[k]
    if k == "covr": v = [bytes(x).hex() for x in v]
    elif k.startswith("----"): v = [bytes(x).decode() for x in v]
    print("%s=%r" % (k, v))
PY
}

# Repeatable noise (sox -R): the media data's size decides where the free run after it starts, and a run whose
# first size field would straddle a 512-byte sector is neither written into nor joined, which would change the
# boxes checked after two writes; random noise hit that now and then.
sox -R -V1 -D -n -r 44100 -b 16 -c 2 st.wav synth 2.3 sine 300-3000 whitenoise vol 0.4 || fail "sox could not make st.wav"
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -metadata title=Old -metadata artist=Ar end.m4a || fail "ffmpeg"
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -metadata title=Old -metadata artist=Ar \
  -movflags +faststart fast.m4a || fail "ffmpeg faststart"
ffmpeg -nostdin -v error -y -i st.wav -c:a alac ap.m4a || fail "ffmpeg alac"
AtomicParsley ap.m4a --title Old --artist Ar --overWrite > /dev/null || fail "AtomicParsley"

ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 cover.jpg || fail "ffmpeg cover"
for f in end fast ap; do
  "$PY" - "$f.m4a" <<'PY'
import sys, mutagen.mp4 as m
f = m.MP4(sys.argv[1])
f["----:com.apple.iTunes:MyFree"] = [m.MP4FreeForm(b"free value")]
f["covr"] = [m.MP4Cover(open("cover.jpg", "rb").read(), imageformat=m.MP4Cover.FORMAT_JPEG)]
f["xid "] = ["an unknown item"]
f["trkn"] = [(3, 12)]
f.save()
PY
  items "$f.m4a" | grep -v -e '^©nam' -e '^©alb' > "$f.before-items"
  mdat_md5 "$f.m4a" > "$f.before-mdat"
  audio_md5 "$f.m4a" > "$f.before-audio"
  # The state after the first write is checked in a copy that has only that write; the file takes two.
  cp "$f.m4a" "$f.once.m4a"
  write_add "$f-once" "$f.once.m4a" "title=New Title" "album=Al"
  write_add "$f-first" "$f.m4a" "title=New Title" "album=Al"
  write_add "$f-second" "$f.m4a" "title=Second"
done
# No album-art reader: pictures are kept for the retag only.
batch_add art art "$PWD/fast.m4a" front "$PWD/cover.out"
batch_run
for f in end fast ap; do
  before_items=$(cat "$f.before-items")
  before_mdat=$(cat "$f.before-mdat")
  before_audio=$(cat "$f.before-audio")
  written "$f-once" "$f.m4a" "title=New Title" "album=Al"
  items "$f.once.m4a" > items.txt
  expect_contains items.txt "©nam=['New Title']"
  expect_contains items.txt "©alb=['Al']"
  expect_eq "$(grep -v -e '^©nam' -e '^©alb' items.txt)" "$before_items" "$f: other items"
  expect_eq "$(mdat_md5 "$f.once.m4a")" "$before_mdat" "$f: media data"
  expect_eq "$(audio_md5 "$f.once.m4a")" "$before_audio" "$f: decoded audio"
  ffprobe -v error "$f.once.m4a" > probe.txt 2>&1 || { cat probe.txt >&2; fail "$f: ffprobe"; }
  [ ! -s probe.txt ] || { cat probe.txt >&2; fail "$f: ffprobe complains"; }
  AtomicParsley "$f.once.m4a" -t > ap.txt 2>&1 || fail "$f: AtomicParsley"
  expect_contains ap.txt "contains: New Title"
  expect_contains ap.txt "contains: 3 of 12"
  # A second write, into the space the first one freed or after the last box.
  written "$f-first" "$f.m4a" "title=New Title" "album=Al"
  written "$f-second" "$f.m4a" "title=Second"
  expect_contains <(items "$f.m4a") "©nam=['Second']"
  expect_eq "$(audio_md5 "$f.m4a")" "$before_audio" "$f: decoded audio after two writes"
done
# The new movie box goes into free space where it fits (here the padding mutagen left), so the faststart file
# keeps its movie box before the media data; the box it replaced is cut off the end or left as free space.
expect_eq "$(top_boxes fast.m4a)" "ftyp moov free mdat" "faststart: boxes after two writes"
expect_eq "$(top_boxes end.m4a)" "ftyp free mdat moov" "moov at the end: boxes after two writes"
batch_result art > /dev/null && fail "a picture was read from MP4"

# chapters FILE: the chapters ffprobe finds, one "start,end,name" line each, then the chapter list ("chpl") as
# mutagen reads it, one "list START NAME" line each.
chapters() {
  ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 "$1" | tr -d '\r'
  "$PY" -c 'import sys, mutagen.mp4; [print("list %.3f %s" % (c.start, c.title)) for c in mutagen.mp4.MP4(sys.argv[1]).chapters or []]' "$1"
}

# The sections below make their files and queue their runs of the console tool first; the runs are made in two
# batches (the second needs files the first wrote), and then each section's checks follow in the same order.

# Per-chapter edits write the tags box and read back; the others stay. The chapter list keeps its starts and
# the other chapters' names, and the edited chapter's name is its new title, which mutagen reads; so does
# ffprobe, which reads the chapter text track ffmpeg writes beside the list over it. Another chapter renamed, and
# an edit that renames none: the names stay with both readers, the audio as it was. (The state after the first
# write is checked in a copy that has only that write; the file takes all three.)
printf ';FFMETADATA1\nalbum=Book\n' > chapters.txt
for c in "0 800 One" "800 1500 Two" "1500 2300 Three"; do
  set -- $c
  printf '[CHAPTER]\nTIMEBASE=1/1000\nSTART=%s\nEND=%s\ntitle=%s\n' "$1" "$2" "$3" >> chapters.txt
done
ffmpeg -nostdin -v error -y -i st.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac book.m4a
cp book.m4a book.once.m4a
write_add book-once book.once.m4a "title=Second chapter" --subsong 2
batch_add book-once-info info "$PWD/book.once.m4a"
write_add book-second book.m4a "title=Second chapter" --subsong 2
write_add book-third book.m4a "title=The third renamed" --subsong 3
write_add book-album book.m4a "album=Book two"

# A compilation without an album artist: the shown "Various Artists" is not written; the flag stays.
"$PY" -c 'import sys, mutagen.mp4 as m; f = m.MP4(sys.argv[1]); f["cpil"] = True; f.save()' end.m4a
batch_add comp-info info "$PWD/end.m4a"
write_add comp-write end.m4a "title=Comp"

# A trailing ID3v1 block is removed at commit.
cp fast.m4a id3.m4a
printf 'TAG%125s' "" >> id3.m4a
write_add id3 id3.m4a "title=No tag"
batch_run

written book-once book.m4a "title=Second chapter" --subsong 2
result book-once-info > info.txt || { cat err.txt >&2; fail "info book"; }
expect_eq "$(grep -c '^subsong' info.txt)" 3 "chapters after the write"
expect_contains info.txt "meta title=Second chapter"
expect_contains info.txt "meta title=One"
expect_contains info.txt "meta title=Three"
grep -q tseg book.once.m4a || fail "no tags box written"
expect_eq "$(chapters book.once.m4a | grep '^list ' | tr '\n' ' ')" \
  "list 0.000 One list 0.800 Second chapter list 1.500 Three " "the chapter list after a chapter's title write"
expect_eq "$(chapters book.once.m4a | grep -v '^list ' | tr '\n' ' ')" \
  "0.000000,0.800000,One 0.800000,1.500000,Second chapter 1.500000,2.300000,Three " "ffprobe's chapters after the write"
book_audio=$(audio_md5 book.once.m4a)
written book-second book.m4a "title=Second chapter" --subsong 2
written book-third book.m4a "title=The third renamed" --subsong 3
written book-album book.m4a "album=Book two"
expect_eq "$(chapters book.m4a | tr '\n' ' ')" "0.000000,0.800000,One 0.800000,1.500000,Second chapter \
1.500000,2.300000,The third renamed list 0.000 One list 0.800 Second chapter list 1.500 The third renamed " \
  "the chapters after two more writes"
expect_eq "$(audio_md5 book.m4a)" "$book_audio" "book: the audio after the chapter renames"
ffprobe -v error book.m4a > probe.txt 2>&1 || { cat probe.txt >&2; fail "book: ffprobe"; }
[ ! -s probe.txt ] || { cat probe.txt >&2; fail "book: ffprobe complains"; }

result comp-info > info.txt
expect_contains info.txt "meta album artist=Various Artists"
written comp-write end.m4a "title=Comp"
items end.m4a > items.txt
expect_contains items.txt "cpil=True"
grep -q "^aART" items.txt && fail "the shown album artist was written"

written id3 id3.m4a "title=No tag"
[ "$(tail -c 128 id3.m4a | head -c 3)" != TAG ] || fail "the ID3v1 block was kept"
expect_eq "$(top_boxes id3.m4a)" "ftyp free mdat moov" "boxes after the ID3v1 block went"
expect_contains <(items id3.m4a) "©nam=['No tag']"

# "Remove tags" and a title write leave none of the old text in the file's bytes (the retired movie box is free
# space of zeros), with the movie box at the end and before the media data.
for f in end fast; do
  ffmpeg -nostdin -v error -y -i "$f.m4a" -c copy -map_metadata -1 -metadata comment="call 555-0142-7781" \
    -metadata title="Old song name" $([ $f = fast ] && echo -movflags +faststart) "phone-$f.m4a" || fail "ffmpeg phone-$f"
  grep -qa 555-0142-7781 "phone-$f.m4a" || fail "phone-$f: no phone number to remove"
  cp "phone-$f.m4a" "phone-$f.titled.m4a"
  write_add "phone-$f-titled" "phone-$f.titled.m4a" "title=New song name"
  write_add "phone-$f-write" "phone-$f.m4a" "title=New song name"
  batch_add "phone-$f-remove" tag-remove "$PWD/phone-$f.m4a" --flags 2
done

# A download cut before its media data (the movie box first, then nothing, or an empty media data box):
# every chunk lies past the end, and a new movie box after the old one would be decoded as audio. The title
# write and "Remove tags" are refused and leave the file as it was.
"$PY" - fast.m4a <<'PY' || fail "cut downloads"
import sys
d = open(sys.argv[1], "rb").read()
i = d.index(b"mdat") - 4
open("cut-before.m4a", "wb").write(d[:i])
open("cut-header.m4a", "wb").write(d[:i] + (8).to_bytes(4, "big") + b"mdat")
PY
for f in cut-before cut-header; do
  cp $f.m4a $f.orig
  write_add "$f-write" "$f.m4a" "title=x"
  batch_add "$f-remove" tag-remove "$PWD/$f.m4a" --flags 2
done

# A failed write leaves the file as it was: a movie box with a 64-bit size is refused before anything is written.
"$PY" - fast.m4a big.m4a <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
i = d.index(b"moov") - 4
n = int.from_bytes(d[i:i + 4], "big")
d = d[:i] + (1).to_bytes(4, "big") + b"moov" + (n + 8).to_bytes(8, "big") + d[i + 8:i + n] + d[i + n:]
# Chunk offsets after the movie box move by 8: rebuilt with ffmpeg would be simpler, but only the tags matter here.
open(sys.argv[2], "wb").write(d)
PY
cp big.m4a big0.m4a
write_add big-write big.m4a "title=x"

# An item list with a damaged box inside it (the cover's "data" box with a type of bytes no box has): playback
# skips the cover and keeps the other items, the gapless information among them, but a rewrite could keep
# none of them, so the write is refused and the file stays as it was.
"$PY" - fast.m4a damaged-item.m4a <<'PY'
import sys, mutagen.mp4 as m
d = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(d)
f = m.MP4(sys.argv[2])
f["----:com.apple.iTunes:iTunSMPB"] = [m.MP4FreeForm(b" 00000000 00000000 00000000 0000000000000400")]
f.save()
d = bytearray(open(sys.argv[2], "rb").read())
i = d.index(b"data", d.rindex(b"covr"))  # the live movie box is the last one
d[i:i + 4] = b"d\x00\x80\x00"
open(sys.argv[2], "wb").write(d)
PY
cp damaged-item.m4a damaged-item0.m4a
write_add damaged-item-write damaged-item.m4a "title=x"

# Crafted files end info, decode and write with a result or an error text, never a hang or a crash, and a
# refused write leaves the file byte-identical (`crafted`): media data whose size is 0 after the movie box, a
# size-0 "free" box after a movie box at the end (the scan cannot read past either, so a write could lose what
# follows), and a second track whose "mdia"/"minf" boxes nest 30,000 deep (240 KB; playback and writing keep to
# the real track).
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -movflags +faststart crafted-first.m4a || fail "ffmpeg"
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k crafted-last.m4a || fail "ffmpeg"
"$PY" - crafted-first.m4a crafted-last.m4a <<'PY' || fail "crafted MP4 files"
import struct, sys
first, last = (open(p, "rb").read() for p in sys.argv[1:3])
def top(d):
    i, out = 0, {}
    while i + 8 <= len(d):
        n, t = struct.unpack(">I4s", d[i:i + 8])
        out[t] = (i, n)
        i += max(n, 8)
    return out
at, n = top(first)[b"mdat"]
assert at + n == len(first), "mdat is not the last box"
open("mdat0.m4a", "wb").write(first[:at] + struct.pack(">I", 0) + first[at + 4:])
at, n = top(last)[b"moov"]
assert at + n == len(last), "moov is not the last box"
open("free0.m4a", "wb").write(last + struct.pack(">I4s", 0, b"free") + bytes(100))
depth = 30000  # headers written outside in: each level's size covers the levels inside it
chain = bytearray(struct.pack(">I4s", 8 + 8 * depth, b"trak"))
for k in range(depth):
    chain += struct.pack(">I4s", 8 * (depth - k), b"mdia" if k % 2 == 0 else b"minf")
deep = bytearray(last + chain)
struct.pack_into(">I", deep, at, n + len(chain))
open("deep.m4a", "wb").write(deep)
PY
[ $(stat -c %s deep.m4a) -gt 240000 ] || fail "deep.m4a is not 240 KB"
for f in mdat0.m4a free0.m4a deep.m4a; do crafted_add $f; done
batch_add deep-after-decode decode "$PWD/deep.m4a" 0 "$PWD/deep-after.pcm" --bits 16
batch_add deep-after-info info "$PWD/deep.m4a"

# A cover larger than 16 MiB is more than a cover may be, but the file's other items stay: the tags read, a write
# takes, and the big picture comes through it byte for byte (a smaller second picture as well).
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -metadata title=Old -metadata artist=Ar bigcover.m4a \
  || fail "ffmpeg bigcover"
"$PY" - bigcover.m4a <<'PY'
import os, sys, mutagen.mp4
f = mutagen.mp4.MP4(sys.argv[1])
big = b"\xFF\xD8\xFF\xE0" + os.urandom(17 << 20)
small = b"\x89PNG\r\n\x1a\n" + os.urandom(300)
f["covr"] = [mutagen.mp4.MP4Cover(big, mutagen.mp4.MP4Cover.FORMAT_JPEG),
             mutagen.mp4.MP4Cover(small, mutagen.mp4.MP4Cover.FORMAT_PNG)]
f.save()
PY
# covers FILE: the md5 of each picture of the cover item, sorted (the order of the pictures may change).
covers() { "$PY" -c 'import hashlib, sys, mutagen.mp4; print(*sorted(hashlib.md5(bytes(c)).hexdigest() for c in mutagen.mp4.MP4(sys.argv[1])["covr"]))' "$1"; }
before=$(covers bigcover.m4a)
batch_add bigcover-info info "$PWD/bigcover.m4a"
write_add bigcover-write bigcover.m4a "title=New"
batch_add bigcover-written-info info "$PWD/bigcover.m4a"

mutagen_title() { "$PY" -c 'import sys, mutagen.mp4; print(mutagen.mp4.MP4(sys.argv[1]).tags.get("\xa9nam", ["<none>"])[0])' "$1"; }

# A file without chapters gets none from a title write or "Remove tags", its gapless start after 0 included
# (iTunSMPB); a file with chapters keeps them, and their names, through both. The title write is the file's
# title item; "Remove tags" leaves none, a file-level one beside chapters included.
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -metadata title=Old gapless.m4a || fail "ffmpeg gapless"
"$PY" - gapless.m4a <<'PY'
import sys, mutagen.mp4
f = mutagen.mp4.MP4(sys.argv[1])
f["----:com.apple.iTunes:iTunSMPB"] = [mutagen.mp4.MP4FreeForm(b" 00000000 00000840 00000000 0000000000018C00")]
f.save()
PY
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -metadata title=Old plain.m4a || fail "ffmpeg plain"
cp book.m4a book2.m4a
book_chapters=$(chapters book2.m4a)
[ "$(echo "$book_chapters" | grep -vc '^list ')" = 3 ] || fail "book2.m4a: ffprobe finds no 3 chapters"
sed 's/^album=Book$/title=Old/' chapters.txt > titled-chapters.txt
ffmpeg -nostdin -v error -y -i st.wav -i titled-chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac \
  titled-book.m4a || fail "ffmpeg titled-book"
expect_eq "$(mutagen_title titled-book.m4a)" "Old" "titled-book: the title item before"
for f in gapless plain book2 titled-book; do
  expected=""; [[ $f == *book* ]] && expected=$(chapters $f.m4a)
  expect_eq "$(chapters $f.m4a)" "$expected" "$f: chapters before"
  printf '%s\n' "$expected" > $f.expected
  # The title write alone in a copy; the file takes it and then "Remove tags".
  cp $f.m4a $f.titled.m4a
  write_add "$f-titled" $f.titled.m4a "title=Retitled"
  write_add "$f-write" $f.m4a "title=Retitled"
  batch_add "$f-remove" tag-remove "$PWD/$f.m4a" --flags 2
done

# Fragmented files (a movie box with "mvex", then fragments), every form ffmpeg writes with audio only: a title
# write leaves the movie box before the first fragment (in a copy when no free space there holds it, in place
# the next time), and ffprobe, ffmpeg and mutagen read the file as before with the new title; a file this
# player does not open is refused and left as it was.
sox -R -V1 -D -n -r 44100 -b 16 -c 2 long.wav synth 4.5 sine 200-2000 whitenoise vol 0.3 || fail "sox long.wav"
fragmented="frag-empty  aac  frag_keyframe+empty_moov  no   -frag_duration 1000000
frag-key    aac  +frag_keyframe            yes  -frag_duration 1000000
frag-alac   alac +frag_keyframe            yes  -frag_duration 1000000"
while read -r name codec flags opens more; do
  ffmpeg -nostdin -v error -y -i long.wav -c:a "$codec" -metadata title=Old -movflags "$flags" $more "$name.m4a" \
    || fail "ffmpeg $name"
  grep -q moof "$name.m4a" || fail "$name.m4a has no fragment"
  cp "$name.m4a" "$name.orig"
  audio_md5 "$name.m4a" > "$name.before-audio"
  if [ "$opens" = no ]; then
    batch_add "$name-info" info "$PWD/$name.m4a"
    write_add "$name-write" "$name.m4a" "title=x"
    continue
  fi
  # The first write is checked in a copy that has only that one; the file takes both.
  cp "$name.m4a" "$name.once.m4a"
  write_add "$name-once" "$name.once.m4a" "title=New Title"
  batch_add "$name-once-info" info "$PWD/$name.once.m4a"
  write_add "$name-first" "$name.m4a" "title=New Title"
  write_add "$name-second" "$name.m4a" "title=Second"
  batch_add "$name-second-info" info "$PWD/$name.m4a"
done <<< "$fragmented"

# The runs of the sections above in one batch, within crafted's limit of 120 s a run; then their checks.
batch_run 120

for f in end fast; do
  written "phone-$f-titled" "phone-$f.m4a" "title=New song name"
  grep -qa "Old song name" "phone-$f.titled.m4a" && fail "phone-$f: the old title is still in the file's bytes"
  written "phone-$f-write" "phone-$f.m4a" "title=New song name"
  result "phone-$f-remove" > remove.txt || { cat err.txt >&2; fail "phone-$f: tag-remove"; }
  expect_contains remove.txt "completion 0"
  grep -qa 555-0142-7781 "phone-$f.m4a" && fail "phone-$f: the removed phone number is still in the file's bytes"
  grep -qa "New song name" "phone-$f.m4a" && fail "phone-$f: the removed title is still in the file's bytes"
  ffprobe -v error "phone-$f.m4a" > probe.txt 2>&1 || { cat probe.txt >&2; fail "phone-$f: ffprobe"; }
  [ ! -s probe.txt ] || { cat probe.txt >&2; fail "phone-$f: ffprobe complains"; }
done

for f in cut-before cut-header; do
  batch_result "$f-write" > write.out && fail "$f: a title write was taken"
  expect_contains err.txt "media data is missing"
  result "$f-remove" > remove.txt || { cat err.txt >&2; fail "$f: tag-remove"; }
  expect_contains remove.txt "completion 2"
  cmp -s $f.m4a $f.orig || fail "$f: a refused write changed the file"
done

batch_result big-write > write.out && fail "a movie box with a 64-bit size was rewritten"
cmp -s big.m4a big0.m4a || fail "a failed write changed the file"

batch_result damaged-item-write > write.out && fail "a file with a damaged item was rewritten"
cmp -s damaged-item.m4a damaged-item0.m4a || fail "a refused write over a damaged item changed the file"

for f in mdat0.m4a free0.m4a; do
  crafted_checked $f
  expect_eq "$statuses" "info:0 decode:0 write:1" "$f"
  expect_contains $f.write.err "cannot write tags: the file holds data after byte"
done
crafted_checked deep.m4a
expect_eq "$statuses" "info:0 decode:0 write:0" "deep.m4a"
cp deep.m4a.pcm deep-before.pcm
batch_result deep-after-decode > /dev/null || { cat err.txt >&2; fail "decode deep.m4a after the write"; }
cmp -s deep-before.pcm deep-after.pcm || fail "the write changed the audio of deep.m4a"
result deep-after-info > info.txt || { cat err.txt >&2; fail "info deep.m4a after the write"; }
expect_contains info.txt "meta title=Crafted"
[ $(stat -c %s deep.m4a) -gt 240000 ] || fail "the write dropped the deep track"

result bigcover-info > info.txt || { cat err.txt >&2; fail "info bigcover.m4a"; }
expect_contains info.txt "meta title=Old"
written bigcover-write bigcover.m4a "title=New"
result bigcover-written-info > info.txt || { cat err.txt >&2; fail "info bigcover.m4a after the write"; }
expect_contains info.txt "meta title=New"
expect_contains info.txt "meta artist=Ar"
"$PY" -c 'import sys, mutagen.mp4; t = mutagen.mp4.MP4(sys.argv[1]).tags; sys.exit(0 if t["\xa9nam"] == ["New"] and t["\xa9ART"] == ["Ar"] else 1)' bigcover.m4a \
  || fail "mutagen does not read the new title beside the big cover"
expect_eq "$(covers bigcover.m4a)" "$before" "the pictures after the write"

for f in gapless plain book2 titled-book; do
  expected=$(cat $f.expected)
  written "$f-titled" $f.m4a "title=Retitled"
  expect_eq "$(chapters $f.titled.m4a)" "$expected" "$f: chapters after a title write"
  expect_eq "$(mutagen_title $f.titled.m4a)" "Retitled" "$f: the title item after a title write"
  written "$f-write" $f.m4a "title=Retitled"
  result "$f-remove" > remove.txt || { cat err.txt >&2; fail "$f: tag-remove"; }
  expect_eq "$(chapters $f.m4a)" "$expected" "$f: chapters after removing the tags"
  "$PY" -c 'import sys, mutagen.mp4; t = mutagen.mp4.MP4(sys.argv[1]).tags or {}; sys.exit("\xa9nam" in t or "\xa9alb" in t)' \
    $f.m4a || fail "$f: a title or album item after removing the tags"
done

while read -r name codec flags opens more; do
  before_audio=$(cat "$name.before-audio")
  if [ "$opens" = no ]; then
    # No samples in the movie box at all ("empty_moov"): the fragments play, but the writer, which moves only
    # what the movie box describes, refuses it and leaves the file as it was.
    result "$name-info" > info.txt || { cat err.txt >&2; fail "$name: info"; }
    expect_contains info.txt "meta title=Old"
    batch_result "$name-write" > write.out && fail "$name: a file the writer cannot place was written"
    cmp -s "$name.m4a" "$name.orig" || fail "$name: a refused write changed the file"
    continue
  fi
  written "$name-first" "$name.m4a" "title=New Title"
  sizes=""
  for step in once second; do
    if [ $step = once ]; then title="New Title" file="$name.once.m4a"; else title=Second file="$name.m4a"; fi
    written "$name-$step" "$name.m4a" "title=$title"
    sizes="$sizes $(stat -c %s "$file")"
    boxes=$(top_boxes "$file")
    first=$(echo "$boxes" | tr ' ' '\n' | grep -m1 -x -e moov -e moof)
    expect_eq "$first" moov "$name: the box before the first fragment ($boxes)"
    ffprobe -v error "$file" > probe.txt 2>&1 || { cat probe.txt >&2; fail "$name: ffprobe"; }
    [ ! -s probe.txt ] || { cat probe.txt >&2; fail "$name: ffprobe complains"; }
    expect_eq "$(audio_md5 "$file")" "$before_audio" "$name: decoded audio after writing $title"
    expect_eq "$(mutagen_title "$file")" "$title" "$name: mutagen's title"
    result "$name-$step-info" > info.txt || { cat err.txt >&2; fail "$name: info after the write"; }
    expect_contains info.txt "meta title=$title"
  done
  set -- $sizes
  expect_eq "$2" "$1" "$name: the size after the second write, made in place"
done <<< "$fragmented"

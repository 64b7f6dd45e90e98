# MP4 tag writes are edits, judged by mutagen and ffmpeg: the items of the fields a write changes are written
# anew and every other item keeps its bytes (a binary freeform item with zero bytes, the integer BPM, a freeform
# item's mean and name in their letter case, an unknown item, a ReplayGain text); the user data stays where it
# stands among the movie box's children, so ffmpeg's decode keeps its length (iTunSMPB) and mutagen, which stops
# at a track's QuickTime "meta", still finds the items; "Remove tags" on one chapter removes that chapter's own
# field only, the file's title and artist kept, and the removed text is gone from the bytes.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mp4_fixtures.sh"
LAYOUTS="$HERE/mp4_layouts.py"

# write_add NAME FILE FIELD=VALUE... [--subsong N]: a copy of FILE as NAME.m4a, queued for `vorn-inspect write`.
write_add() {
  local name=$1 file=$2; shift 2
  cp "$file" "$name.m4a"
  batch_add "$name" write "$PWD/$name.m4a" "$@"
}
written() { batch_result "$1" > write.out || { cat err.txt >&2; fail "write $1"; }; }

# without FILE KEY...: a view's lines without those of the keys (a line begins with its key and a space).
without() {
  local file=$1; shift
  local pattern=() k
  for k in "$@"; do pattern+=(-e "^$k "); done
  grep -v "${pattern[@]}" "$file"
}
view() { "$PY" "$LAYOUTS" items "$1" > "$2.items" && "$PY" "$LAYOUTS" raw "$1" > "$2.raw" || fail "view of $1"; }

# Not in the bytes, in UTF-8 or UTF-16 (either order).
text_gone() {
  "$PY" - "$1" "$2" <<'PY' || fail "$1: \"$2\" is still in the file's bytes"
import sys
d = open(sys.argv[1], "rb").read(); t = sys.argv[2]
sys.exit(any(t.encode(e) in d for e in ("utf-8", "utf-16-le", "utf-16-be")))
PY
}

samples() { ffmpeg -nostdin -v error -i "$1" -f s16le - | wc -c; }

sox -R -V1 -D -n -r 44100 -b 16 -c 2 st.wav synth 2.3 sine 300-3000 whitenoise vol 0.4 || fail "sox"
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -metadata title=Old -metadata artist=Ar -metadata album=Al \
  plain.m4a || fail "ffmpeg"
ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 cover.jpg || fail "ffmpeg cover"

# Items the player's fields do not hold as stored: iTunes' binary encoder parameters (data format 0, zero bytes
# inside), the integer BPM, a freeform item of another program's mean with a name in mixed case, an item no
# one knows, a ReplayGain peak of eight decimals; and a file whose BPM is a freeform "TEMPO" too large for "tmpo".
"$PY" - plain.m4a items.m4a tempo.m4a <<'PY' || fail "item fixtures"
import shutil, sys, mutagen.mp4 as m
shutil.copy(sys.argv[1], sys.argv[2]); shutil.copy(sys.argv[1], sys.argv[3])
f = m.MP4(sys.argv[2])
f["----:com.apple.iTunes:Encoding Params"] = [m.MP4FreeForm(
    b"vers\x00\x00\x00\x01acbf\x00\x00\x00\x02brat\x00\x01\xf4\x00", dataformat=m.AtomDataType.IMPLICIT)]
f["tmpo"] = [199]
f["----:org.example.tagger:MixedCase"] = [m.MP4FreeForm(b"kept")]
f["----:com.apple.iTunes:replaygain_track_peak"] = [m.MP4FreeForm(b"0.99914551")]
f["xid "] = ["an unknown item"]
f["trkn"] = [(3, 12)]
f["\xa9day"] = ["2001"]
f["covr"] = [m.MP4Cover(open("cover.jpg", "rb").read(), imageformat=m.MP4Cover.FORMAT_JPEG)]
f.save()
f = m.MP4(sys.argv[3])
f["----:com.apple.iTunes:TEMPO"] = [m.MP4FreeForm(b"99999")]
f.save()
PY
view items.m4a items
view tempo.m4a tempo
grep -qx "tmpo 199" items.items || fail "no tmpo in items.m4a"
grep -q "^----:com.apple.iTunes:Encoding Params format=0 " items.items || fail "no binary item in items.m4a"
# Each write on a copy of its own: (name, file, fields).
write_add items-title items.m4a "title=New"
write_add items-tempo items.m4a "tempo=120"
write_add items-album items.m4a "album="
write_add tempo-title tempo.m4a "title=New"
write_add tempo-tempo tempo.m4a "TEMPO=77"

# The user data before the track (ffmpeg then leaves iTunSMPB's priming in the decode), once alone and once
# beside a track holding a QuickTime "meta" box, which mutagen cannot read past.
"$PY" "$LAYOUTS" udta-first plain.m4a udta.m4a || fail "udta.m4a"
"$PY" "$LAYOUTS" trak-meta udta.m4a trakmeta.m4a || fail "trakmeta.m4a"
for f in udta trakmeta; do
  "$PY" "$LAYOUTS" order $f.m4a > $f.order
  samples $f.m4a > $f.samples
  view $f.m4a $f
  grep -q "^©nam 'Old'" $f.items || fail "$f.m4a: mutagen does not read its title"
  write_add $f-title $f.m4a "title=New"
done
expect_eq "$(cat trakmeta.order)" "mvhd udta trak(tkhd free mdia meta)" "the crafted layout"

# Chapters (ffmpeg's list and text track) in a file with a title, an artist and an album; one chapter is given an
# artist of its own, which "Remove tags" on that chapter then removes.
printf ';FFMETADATA1\ntitle=Book\nartist=Ar\nalbum=Al\n' > chapters.txt
for c in "0 800 One" "800 1500 Two" "1500 2300 Three"; do
  set -- $c
  printf '[CHAPTER]\nTIMEBASE=1/1000\nSTART=%s\nEND=%s\ntitle=%s\n' "$1" "$2" "$3" >> chapters.txt
done
ffmpeg -nostdin -v error -y -i st.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac book.m4a \
  || fail "ffmpeg book"
write_add book-own book.m4a "artist=Own artist" --subsong 2
batch_run

for w in items-title items-tempo items-album; do
  written $w
  view $w.m4a $w
done
expect_contains items-title.items "©nam 'New'"
expect_eq "$(without items-title.items ©nam)" "$(without items.items ©nam)" "mutagen's items after a title write"
expect_eq "$(without items-title.raw ©nam)" "$(without items.raw ©nam)" "the items' bytes after a title write"
expect_contains items-tempo.items "tmpo 120"
expect_eq "$(without items-tempo.raw tmpo)" "$(without items.raw tmpo)" "the items' bytes after a BPM write"
expect_eq "$(grep -c '^©alb' items-album.items)" 0 "the album removed"
expect_eq "$(without items-album.raw ©alb)" "$(without items.raw ©alb)" "the items' bytes after the album's removal"
for w in tempo-title tempo-tempo; do written $w; view $w.m4a $w; done
expect_eq "$(without tempo-title.raw ©nam)" "$(without tempo.raw ©nam)" "a freeform TEMPO after a title write"
expect_contains tempo-tempo.items "----:com.apple.iTunes:TEMPO format=1 $(printf 77 | od -An -tx1 | tr -d ' \n')"
expect_eq "$(without tempo-tempo.items ----:com.apple.iTunes:TEMPO)" \
  "$(without tempo.items ----:com.apple.iTunes:TEMPO)" "the other items after a TEMPO write"

for f in udta trakmeta; do
  written $f-title
  view $f-title.m4a $f-title
  expect_eq "$("$PY" "$LAYOUTS" order $f-title.m4a)" "$(cat $f.order)" "$f: the movie box's children"
  expect_contains $f-title.items "©nam 'New'"
  expect_eq "$(without $f-title.items ©nam)" "$(without $f.items ©nam)" "$f: mutagen's items after a title write"
  expect_eq "$(samples $f-title.m4a)" "$(cat $f.samples)" "$f: ffmpeg's decoded samples"
done

written book-own
result_tags() { ffprobe -v error -show_entries format_tags=title,artist,album -of csv=p=0 "$1" | tr -d '\r'; }
expect_eq "$(result_tags book-own.m4a)" "$(result_tags book.m4a)" "the file's tags after a chapter's artist write"
grep -qa "Own artist" book-own.m4a || fail "the chapter's own artist was not written"
cp book-own.m4a book-removed.m4a
batch_add book-remove tag-remove "$PWD/book-removed.m4a" --subsong 2 --flags 2
batch_add book-removed-info info "$PWD/book-removed.m4a"
batch_run
result book-remove > remove.txt || { cat err.txt >&2; fail "tag-remove of a chapter"; }
expect_contains remove.txt "completion 0"
view book.m4a book
view book-removed.m4a book-removed
expect_eq "$(cat book-removed.items)" "$(cat book.items)" "mutagen's items after a chapter's tags were removed"
expect_eq "$(result_tags book-removed.m4a)" "$(result_tags book.m4a)" "ffprobe's tags after a chapter's tags were removed"
chapter_names() { ffprobe -v error -show_entries chapter=start_time:chapter_tags=title -of csv=p=0 "$1" | tr -d '\r'; }
expect_eq "$(chapter_names book-removed.m4a)" "$(chapter_names book.m4a)" "the chapters after the removal"
text_gone book-removed.m4a "Own artist"
result book-removed-info > info.txt || { cat err.txt >&2; fail "info after the removal"; }
expect_eq "$(grep -c '^ *meta artist=Ar$' info.txt)" 3 "every chapter's artist after the removal"

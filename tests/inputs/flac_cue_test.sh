# Cue sheets inside FLAC files, from a CUESHEET block (flac --cuesheet) and from a "cuesheet" comment
# (metaflac): one subsong per track with the right lengths, each subsong's audio exactly its stretch of
# the whole file, and edits of one subsong written back beside the layout as the file stored it (a sheet
# comment changed only in a title it holds) as per-track override fields that read back the same in a new
# process.
source "$VORN_SOURCE_DIR/tests/inputs/flac_fixtures.sh"

make_flac disc 44100 16 2 10
flac -s -d -f disc.flac -o disc.ref.wav && data_chunk disc.ref.wav disc.ref.pcm
frame_bytes=4

# Tracks at 0, 3.0 s (with an INDEX 00 a third of a second before) and 6:38 frames; 588 samples per frame.
cat > disc.cue <<'CUE'
FILE "disc.wav" WAVE
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 00 00:02:50
    INDEX 01 00:03:00
  TRACK 03 AUDIO
    INDEX 01 00:06:38
CUE
starts=(0 132300 286944)
total=441000

flac -s -f --cuesheet=disc.cue disc.wav -o block.flac || fail "flac --cuesheet"

cat > tags.cue <<'CUE'
REM GENRE Rock
PERFORMER "Band"
TITLE "Album"
FILE "disc.wav" WAVE
  TRACK 01 AUDIO
    TITLE "One"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Two"
    INDEX 00 00:02:50
    INDEX 01 00:03:00
  TRACK 03 AUDIO
    TITLE "Three"
    PERFORMER "Guest"
    INDEX 01 00:06:38
CUE
cp disc.flac comment.flac
metaflac --set-tag-from-file=CUESHEET=tags.cue --set-tag=cue_track01_comment=first comment.flac

# info: one subsong per track, lengths from one INDEX 01 to the next (the last to the end of the file).
# check_subsongs FILE [NAME]: of a new run of info, or of the batch run NAME (batch_result) made already.
check_subsongs() {
  local file=$1
  if [ -n "${2:-}" ]; then
    batch_result "$2" > info.txt || { cat err.txt >&2; fail "info of $file"; }
  else
    inspect info "$PWD/$file" > info.txt || { cat err.txt >&2; fail "info of $file"; }
  fi
  expect_eq "$(grep -c '^subsong ' info.txt)" 3 "subsongs of $file"
  expect_eq "$(grep '^subsong \|^length ' info.txt | tr '\n' ' ')" \
    "subsong 1 length 3 subsong 2 length 3.506666666666667 subsong 3 length 3.493333333333333 " "lengths of $file"
  expect_eq "$(grep -c '^info cue_embedded=yes' info.txt)" 3 "cue tracks of $file"
  expect_contains info.txt "info pregap=00:00:25"
  expect_contains info.txt "info referenced_offset=00:06:38"
  expect_contains info.txt "meta tracknumber=3"
  expect_contains info.txt "meta totaltracks=3"
}

# cut_pcm FIRST END: frames FIRST to END of the reference into cut.pcm.
cut_pcm() {
  dd if=disc.ref.pcm of=cut.pcm bs=65536 iflag=skip_bytes,count_bytes skip=$(($1 * frame_bytes)) \
     count=$((($2 - $1) * frame_bytes)) status=none
}

# decode: each subsong is exactly its stretch of the whole file, and together they are the whole file.
# The decodes run in one process (batch_run) before their checks.
audio_checks=0
check_audio() {
  local file=$1 k run
  audio_checks=$((audio_checks + 1))
  run="audio$audio_checks"
  batch_add "$run-whole" decode "$PWD/$file" 0 "$PWD/whole.pcm"
  for k in 1 2 3; do
    batch_add "$run-part$k" decode "$PWD/$file" $k "$PWD/part$k.pcm"
  done
  batch_add "$run-seek" decode "$PWD/$file" 2 "$PWD/seek.pcm" --seek 1
  batch_run
  batch_result "$run-whole" || { cat err.txt >&2; fail "decode $file"; }
  cmp -s whole.pcm disc.ref.pcm || fail "the whole of $file differs from flac -d"
  : > joined.pcm
  for k in 1 2 3; do
    batch_result "$run-part$k" || { cat err.txt >&2; fail "decode subsong $k of $file"; }
    local first=${starts[$((k - 1))]} end=$total
    [ $k -lt 3 ] && end=${starts[$k]}
    expect_eq "$(stat -c %s part$k.pcm)" $(((end - first) * frame_bytes)) "size of subsong $k of $file"
    cut_pcm $first $end
    cmp -s part$k.pcm cut.pcm || fail "subsong $k of $file is not its stretch of the whole"
    cat part$k.pcm >> joined.pcm
  done
  cmp -s joined.pcm disc.ref.pcm || fail "the subsongs of $file together are not the whole"
  # Seeking inside a subsong starts at that point of its stretch.
  batch_result "$run-seek" || { cat err.txt >&2; fail "decode with --seek"; }
  cut_pcm $((132300 + 44100)) 286944
  cmp -s seek.pcm cut.pcm || fail "subsong 2 of $file after a seek"
}

check_subsongs block.flac
grep -q '^meta title=' info.txt && fail "a CUESHEET block has no titles"
check_audio block.flac

check_subsongs comment.flac
expect_eq "$(grep '^meta title=' info.txt | tr '\n' ' ')" "meta title=One meta title=Two meta title=Three " "titles"
expect_contains info.txt "meta artist=Guest"
expect_contains info.txt "meta album artist=Band"
expect_contains info.txt "meta comment=first"
check_audio comment.flac

# other_comments FILE: the comments but the sheet, one "name=value" a line, sorted.
other_comments() {
  /usr/bin/python3 -c 'import sys, mutagen.flac
print("\n".join(sorted(k + "=" + v for k, v in mutagen.flac.FLAC(sys.argv[1]).tags or [] if k.lower() != "cuesheet")))' "$1"
}

# One subsong's title with a character the sheet cannot hold, and a field a sheet has no line for:
# override fields of that track; the other tracks keep theirs. The sheet stays as the file stored it but for
# the TITLE line of a title it holds, and no field the sheet gives (album, genre, track count) is written
# beside it.
inspect write "$PWD/comment.flac" 'title=Say "hi"' mood=calm --subsong 2 || { cat err.txt >&2; fail "write subsong 2"; }
inspect write "$PWD/comment.flac" title=Plain --subsong 3 || { cat err.txt >&2; fail "write subsong 3"; }
metaflac --show-tag=CUESHEET comment.flac | sed '1s/^[^=]*=//; ${/^$/d}' > sheet.after
sed 's/"Three"/"Plain"/' tags.cue | diff - sheet.after >&2 || fail "the sheet changed in more than the title of track 3"
other_comments comment.flac > tags.txt
cat > expected.txt <<'EXPECTED'
cue_track01_comment=first
cue_track02_mood=calm
cue_track02_title=Say "hi"
EXPECTED
diff expected.txt tags.txt >&2 || fail "fields beside the sheet"

# A new process reads the same back.
inspect info "$PWD/comment.flac" > info.txt || { cat err.txt >&2; fail "info after writing"; }
awk '/^subsong /{s=$2} /^meta (title|mood|comment)=/{print s ": " $0}' info.txt > fields.txt
cat > expected.txt <<'EXPECTED'
1: meta comment=first
1: meta title=One
2: meta mood=calm
2: meta title=Say "hi"
3: meta title=Plain
EXPECTED
diff expected.txt fields.txt >&2 || fail "subsong fields after writing"
check_subsongs comment.flac
check_audio comment.flac

# Editing a file whose sheet came from its CUESHEET block: the block stays the layout, with no sheet comment
# or track count written beside it; the new title is the track's own field.
inspect write "$PWD/block.flac" title=First --subsong 1 || { cat err.txt >&2; fail "write block.flac"; }
expect_eq "$(metaflac --list --block-type=CUESHEET block.flac | grep -c 'type: 5')" 1 "CUESHEET block kept"
expect_eq "$(metaflac --export-tags-to=- block.flac)" "cue_track01_title=First" "comments of block.flac"
inspect info "$PWD/block.flac" > info.txt || { cat err.txt >&2; fail "info of block.flac after writing"; }
expect_eq "$(grep '^meta title=' info.txt)" "meta title=First" "title of block.flac"
check_subsongs block.flac
check_audio block.flac

# The same with the file's own TITLE and ARTIST beside the block: a title write on one track adds that track's
# own field only. The file's TITLE and ARTIST stay as stored for mutagen, ffprobe and metaflac, and the other
# tracks still read the file's title.
flac -s -f --cuesheet=disc.cue disc.wav -o fields.flac || fail "flac --cuesheet"
metaflac --set-tag="TITLE=Whole album" --set-tag=ARTIST=Band fields.flac
inspect write "$PWD/fields.flac" title=First --subsong 1 || { cat err.txt >&2; fail "write fields.flac"; }
expect_eq "$(metaflac --export-tags-to=- fields.flac | tr '\n' ' ')" "TITLE=Whole album ARTIST=Band cue_track01_title=First " \
  "comments of fields.flac"
expect_eq "$(/usr/bin/python3 -c 'import sys, mutagen.flac; t = mutagen.flac.FLAC(sys.argv[1]).tags; print(t["title"], t["artist"])' fields.flac)" \
  "['Whole album'] ['Band']" "mutagen's title and artist of fields.flac"
expect_eq "$(ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 fields.flac | sort | tr '\n' ' ')" \
  "TAG:ARTIST=Band TAG:TITLE=Whole album " "ffprobe's title and artist of fields.flac"
inspect info "$PWD/fields.flac" > info.txt || { cat err.txt >&2; fail "info of fields.flac after writing"; }
expect_eq "$(awk '/^subsong /{s=$2} /^meta (TITLE|ARTIST)=/{print s ": " $0}' info.txt | tr '\n' ' ')" \
  "1: meta ARTIST=Band 1: meta TITLE=First 2: meta ARTIST=Band 2: meta TITLE=Whole album 3: meta ARTIST=Band 3: meta TITLE=Whole album " \
  "subsong fields of fields.flac"
check_subsongs fields.flac

# An enhanced CD's block: data tracks between and after the audio tracks. Each audio track ends where the
# next record starts, whatever its kind; a title write and "Remove tags" keep every subsong's audio and the
# block's layout, beside which the title write puts only the new title.
cat > enhanced.cue <<'CUE'
FILE "disc.wav" WAVE
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 MODE1/2352
    INDEX 01 00:01:00
  TRACK 03 AUDIO
    INDEX 01 00:02:00
  TRACK 04 MODE1/2352
    INDEX 01 00:03:00
CUE
cp disc.flac enhanced.flac
metaflac --import-cuesheet-from=enhanced.cue enhanced.flac || fail "metaflac --import-cuesheet-from"
metaflac --export-cuesheet-to=layout.before enhanced.flac
cp enhanced.flac untouched.flac
metaflac --export-cuesheet-to=layout.untouched untouched.flac
# subsong_audio FILE TAG: the subsong list and the audio of subsongs 1 and 3 into TAG.1.pcm and TAG.3.pcm.
# (One process, batch_run, for the three.)
subsong_audio() {
  local k
  batch_add "$2-info" info "$PWD/$1"
  for k in 1 3; do
    batch_add "$2-decode$k" decode "$PWD/$1" $k "$PWD/$2.$k.pcm"
  done
  batch_run
  batch_result "$2-info" > info.txt || { cat err.txt >&2; fail "info of $1 ($2)"; }
  expect_eq "$(grep '^subsong \|^length ' info.txt | tr '\n' ' ')" "subsong 1 length 1 subsong 3 length 1 " \
    "subsongs of $1 ($2)"
  for k in 1 3; do
    batch_result "$2-decode$k" || { cat err.txt >&2; fail "decode subsong $k of $1 ($2)"; }
  done
}
subsong_audio enhanced.flac before
for k in 1 3; do
  cut_pcm $(((k - 1) * 44100)) $((k * 44100))
  cmp -s before.$k.pcm cut.pcm || fail "subsong $k of enhanced.flac is not its second of the audio"
done
inspect write "$PWD/enhanced.flac" title=First --subsong 1 || { cat err.txt >&2; fail "write enhanced.flac"; }
expect_eq "$(metaflac --export-tags-to=- enhanced.flac)" "cue_track01_title=First" "comments of enhanced.flac"
subsong_audio enhanced.flac written
inspect tag-remove "$PWD/enhanced.flac" > /dev/null || { cat err.txt >&2; fail "tag-remove enhanced.flac"; }
expect_eq "$(metaflac --export-tags-to=- enhanced.flac)" "" "comments of enhanced.flac after removing the tags"
subsong_audio enhanced.flac removed
for k in 1 3; do
  cmp -s before.$k.pcm written.$k.pcm || fail "subsong $k changed with a title write"
  cmp -s before.$k.pcm removed.$k.pcm || fail "subsong $k changed with the removal of the tags"
done
metaflac --export-cuesheet-to=layout.after enhanced.flac || fail "the CUESHEET block is gone"
cmp -s layout.before layout.after || fail "the CUESHEET block changed"
# Removing the tags of a file whose only sheet is its block.
inspect tag-remove "$PWD/untouched.flac" > /dev/null || { cat err.txt >&2; fail "tag-remove untouched.flac"; }
subsong_audio untouched.flac blockremoved
metaflac --export-cuesheet-to=layout.after untouched.flac || fail "the CUESHEET block of untouched.flac is gone"
cmp -s layout.untouched layout.after || fail "the CUESHEET block of untouched.flac changed"
for k in 1 3; do
  cmp -s before.$k.pcm blockremoved.$k.pcm || fail "subsong $k of untouched.flac changed"
done

# REM lines the program has no field for stay where they were when the sheet is written again.
cat > rems.cue <<'CUE'
REM COMPOSER "Someone"
REM DISCNUMBER 2
TITLE "Album"
FILE "disc.wav" WAVE
  TRACK 01 AUDIO
    REM ORIGINAL "LP side A"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 00:03:00
CUE
cp disc.flac rems.flac
metaflac --set-tag-from-file=CUESHEET=rems.cue rems.flac
inspect write "$PWD/rems.flac" title=Renamed --subsong 2 || { cat err.txt >&2; fail "write rems.flac"; }
metaflac --export-tags-to=tags.txt rems.flac
expect_contains tags.txt '    TITLE "Renamed"'
expect_contains tags.txt 'REM COMPOSER "Someone"'
expect_contains tags.txt 'REM DISCNUMBER 2'
expect_contains tags.txt '    REM ORIGINAL "LP side A"'
# "Remove tags" keeps the track layout as the file stores it. A file whose only layout is its "cuesheet"
# comment keeps that comment, every track in it, when the whole file's tags go, and loses one track's fields
# when that track's go; a file whose only layout is its CUESHEET block gets no sheet comment and no track
# numbers beside it, the other tracks keeping what they shared as fields of their own. Each case: the file,
# the subsong, the comment names mutagen then reads (a space as "_") and the fields the player then reads
# ("SUBSONG:name=value", of title, album, genre and comment; "-": none).
cp disc.flac only_comment.flac
metaflac --set-tag-from-file=CUESHEET=tags.cue --set-tag=cue_track01_comment=first only_comment.flac
flac -s -f --cuesheet=disc.cue -T ALBUM=Disc -T GENRE=Rock disc.wav -o only_block.flac || fail "flac --cuesheet"
# (metaflac names the file in the sheet's FILE line.)
metaflac --export-cuesheet-to=- only_block.flac | grep -v '^FILE ' > layout.block
comment_names() {
  /usr/bin/python3 -c 'import sys, mutagen.flac
print(",".join(sorted(set(k.lower().replace(" ", "_") for k, v in mutagen.flac.FLAC(sys.argv[1]).tags or []))) or "-")' "$1"
}
# player_fields NAME: of the info run NAME of the batch.
player_fields() {
  batch_result "$1" | awk '/^subsong / {s = $2}
    tolower($0) ~ /^meta (title|album|genre|comment)=/ {n = index($0, "="); print s ":" tolower(substr($0, 6, n - 6)) substr($0, n)}' |
    sort | paste -sd, | sed 's/^$/-/'
}
removal_cases="only_comment.flac 0 cuesheet -
only_comment.flac 2 cue_track01_album,cue_track01_album_artist,cue_track01_artist,cue_track01_comment,cue_track01_genre,cue_track03_album,cue_track03_album_artist,cue_track03_artist,cue_track03_genre,cuesheet 1:album=Album,1:comment=first,1:genre=Rock,1:title=One,3:album=Album,3:genre=Rock,3:title=Three
only_block.flac 0 - -
only_block.flac 2 cue_track01_album,cue_track01_genre,cue_track03_album,cue_track03_genre 1:album=Disc,1:genre=Rock,3:album=Disc,3:genre=Rock"
# The removals in one process, then the files' infos in another.
while read -r file subsong names fields; do
  removed="r$subsong.$file"
  cp "$file" "$removed"
  batch_add "remove-$removed" tag-remove "$PWD/$removed" --subsong "$subsong"
done <<< "$removal_cases"
batch_run
while read -r file subsong names fields; do
  batch_add "info-r$subsong.$file" info "$PWD/r$subsong.$file"
done <<< "$removal_cases"
batch_run
while read -r file subsong names fields; do
  removed="r$subsong.$file"
  batch_result "remove-$removed" > /dev/null || { cat err.txt >&2; fail "tag-remove $removed"; }
  expect_eq "$(comment_names "$removed")" "$names" "comments of $file after Remove tags on subsong $subsong"
  expect_eq "$(player_fields "info-$removed")" "$fields" "fields of $file after Remove tags on subsong $subsong"
  check_subsongs "$removed" "info-$removed"
  if [ "$file" = only_block.flac ]; then
    metaflac --export-cuesheet-to=- "$removed" | grep -v '^FILE ' > layout.after
    cmp -s layout.block layout.after || fail "the CUESHEET block of $removed changed"
  fi
  flac -s -d -f "$removed" -o removed.wav && data_chunk removed.wav removed.pcm
  cmp -s removed.pcm disc.ref.pcm || fail "the audio of $removed changed"
done <<< "$removal_cases"
exit 0

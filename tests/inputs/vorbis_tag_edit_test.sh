# A tag write to an Ogg Vorbis, Opus, Ogg FLAC or FLAC file changes only the comments of the fields it changes,
# as mutagen, ffprobe and metaflac see them: every other comment keeps its name as stored (letter case and
# spelling: "publisher", "ALBUM ARTIST", TOTALTRACKS beside TRACKTOTAL), its text (a ReplayGain peak of
# 0.99914551) and its place; FLAC's APPLICATION and CUESHEET blocks stay byte for byte. The file's view is that
# of tests/inputs/xiph_tag_view.py; after each write it must be the view before with only the asked lines
# changed, and no text the write replaced may remain in the file's bytes.
source "$VORN_SOURCE_DIR/tests/inputs/ogg_fixtures.sh"
command -v metaflac >/dev/null || fail "metaflac is not installed"
PY=/usr/bin/python3
"$PY" -c "import mutagen" || fail "mutagen is not installed"

view() { "$PY" "$VORN_SOURCE_DIR/tests/inputs/xiph_tag_view.py" "$1" || fail "no view of $1"; }

make_wav tone 44100 2 1
oggenc -Q tone.wav -o vorbis.ogg || fail "oggenc"
opusenc --quiet tone.wav opus.opus || fail "opusenc"
flac -s --ogg -f tone.wav -o flac.oga || fail "flac --ogg"
flac -s -f tone.wav -o plain.flac || fail "flac"

# The comments as other taggers leave them, in this order and spelling; Opus states its gains in its header,
# so it gets no ReplayGain comments. FLAC also gets an APPLICATION block and a CUESHEET block.
"$PY" - vorbis.ogg opus.opus flac.oga plain.flac <<'PY'
import sys, mutagen, mutagen.flac
comments = [("TITLE", "Old title"), ("publisher", "Label"), ("ALBUM ARTIST", "Band"), ("artist", "A"),
            ("ARTIST", "B"), ("TOTALTRACKS", "12"), ("TRACKTOTAL", "12"), ("DISCTOTAL", "2"),
            ("REPLAYGAIN_TRACK_GAIN", "-6.48 dB"), ("REPLAYGAIN_TRACK_PEAK", "0.99914551"),
            ("Comment", "kept as typed"), ("ENCODER_OPTIONS", "-q 5")]
for path in sys.argv[1:]:
    f = mutagen.File(path)
    if f.tags is None:
        f.add_tags()
    del f.tags[:]
    for name, value in comments:
        if path.endswith(".opus") and name.startswith("REPLAYGAIN"):
            continue
        f.tags.append((name, value))
    f.save()
PY
cat > disc.cue <<'CUE'
FILE "tone.wav" WAVE
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 00:00:40
CUE
metaflac --import-cuesheet-from=disc.cue plain.flac || fail "metaflac --import-cuesheet-from"
# An APPLICATION block (id "vrnt", 13 bytes of data) right after STREAMINFO.
"$PY" - plain.flac <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
assert data[:4] == b'fLaC' and data[4] & 0x7f == 0
payload = b'vrnt' + b'app\x00data\x01\x02\x03\xff'
block = bytes([2]) + len(payload).to_bytes(3, 'big') + payload
data[42:42] = block  # STREAMINFO is 4 + 4 + 34 bytes; it is not the last block
open(path, 'wb').write(data)
PY
metaflac --list plain.flac | grep -q "type: 2 (APPLICATION)" || fail "the APPLICATION block was not made"

files=(vorbis.ogg opus.opus flac.oga plain.flac)
for file in "${files[@]}"; do
  view "$file" > "$file.before"
  grep -q "^comment .* publisher=Label$" "$file.before" || fail "$file: mutagen does not see the fixture's comments"
  for write in title totals gain album; do cp "$file" "$write.$file"; done
  batch_add "title.$file" write "$PWD/title.$file" "TITLE=New title"
  batch_add "totals.$file" write "$PWD/totals.$file" "TOTALTRACKS=13"
  batch_add "album.$file" write "$PWD/album.$file" "album=Record"
  [ "$file" = opus.opus ] || batch_add "gain.$file" write "$PWD/gain.$file" "replaygain_track_gain=-3.5 dB"
done
batch_run 120

added=
# check WRITE FILE SED: the view after the write, less the lines matching $added (which must be there), is the
# view before through SED; the texts after SED (GONE...) are in no encoding in the file's bytes.
check() {
  local write=$1 file=$2 edit=$3  # GONE...
  shift 3
  batch_result "$write.$file" || { cat err.txt >&2; fail "write $write into $file"; }
  view "$write.$file" > after.txt
  if [ -n "$added" ]; then
    grep -qi "$added" after.txt || fail "$file after the $write write: no line '$added'"
    grep -vi "$added" after.txt > after.kept; mv after.kept after.txt
  fi
  sed "$edit" "$file.before" > expected.txt
  cmp -s expected.txt "$file.before" && fail "check $write $file: the expected view is the view before"
  diff expected.txt after.txt >&2 || fail "$file after the $write write: more or less changed than asked"
  local gone
  for gone in "$@"; do
    "$PY" - "$write.$file" "$gone" <<'PY' || fail "'$gone' is still in the bytes of $write.$file"
import sys
data = open(sys.argv[1], 'rb').read()
text = sys.argv[2]
sys.exit(any(text.encode(e) in data for e in ("utf-8", "utf-16-le", "utf-16-be")))
PY
  done
}

for file in "${files[@]}"; do
  # The title in its place; ffprobe's title too.
  check title "$file" 's/^\(comment [0-9]* TITLE\)=Old title$/\1=New title/; s/^\(ffprobe [a-z]* title\)=Old title$/\1=New title/I' \
    "Old title"
  # Both spellings of the track count, each where it was.
  check totals "$file" 's/^\(comment [0-9]* TOTALTRACKS\)=12$/\1=13/; s/^\(comment [0-9]* TRACKTOTAL\)=12$/\1=13/; s/^\(ffprobe [a-z]* \(TOTALTRACKS\|TRACKTOTAL\)\)=12$/\1=13/I'
  # A new field follows the stored ones; ffprobe shows it too (where its sorted keys put it).
  last=$(grep -c "^comment " "$file.before")
  added='^ffprobe [a-z]* album=Record$'
  check album "$file" "/^comment $((last - 1)) /a comment $last album=Record"
  added=
  # A changed gain keeps its spelling and place; the peak beside it keeps its text.
  if [ "$file" != opus.opus ]; then
    check gain "$file" 's/^\(comment [0-9]* REPLAYGAIN_TRACK_GAIN\)=-6.48 dB$/\1=-3.50 dB/; s/^\(ffprobe [a-z]* REPLAYGAIN_TRACK_GAIN\)=-6.48 dB$/\1=-3.50 dB/I' \
      "-6.48 dB"
    grep -q "REPLAYGAIN_TRACK_PEAK=0.99914551$" after.txt || fail "$file: the peak's text changed"
  fi
done
exit 0

# A tag write to a WAVE file edits each tag chunk in its own form, judged by ffprobe and mutagen: a file whose
# LIST INFO holds the title, album and track and whose "id3 " chunk holds only the artist keeps the album and
# track after a title write (the title changes in both, neither chunk made anew from the other), INFO subchunks
# the program has no field for stay, and every other chunk stays byte for byte. A file with INFO alone gets no
# ID3v2 tag for a change INFO can say, and one (holding the new field) for a change it cannot.
command -v ffprobe >/dev/null || fail "ffprobe is not installed"
PY=/usr/bin/python3
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
source "$VORN_SOURCE_DIR/tests/inputs/flac_fixtures.sh"

view() { "$PY" "$VORN_SOURCE_DIR/tests/inputs/wav_tag_view.py" "$1" || fail "no view of $1"; }

sox -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 0.5 sine 440 whitenoise vol 0.5 || fail "sox"
# INFO (title, album, track, and ISFT, which no field of the program reads) before the audio, a chunk of an
# unknown kind, then an "id3 " chunk with only the artist (mutagen's).
"$PY" - src.wav both.wav info.wav <<'PY'
import sys
import mutagen.wave
from mutagen.id3 import TPE1
data = open(sys.argv[1], 'rb').read()
def sub(code, text):
    body = text + b'\0'
    return code + len(body).to_bytes(4, 'little') + body + (b'\0' if len(body) & 1 else b'')
info = b'INFO' + sub(b'INAM', b'Old title') + sub(b'IPRD', b'Album') + sub(b'ISFT', b'Lavf58') + sub(b'ITRK', b'3')
extra = b'abcd' + (5).to_bytes(4, 'little') + b'\x01\x02\x03\x04\x05\x00'
pos, chunks = 12, []
while pos < len(data):
    size = int.from_bytes(data[pos + 4:pos + 8], 'little')
    chunks.append(data[pos:pos + 8 + size + (size & 1)])
    pos += 8 + size + (size & 1)
body = b'WAVE' + chunks[0] + b'LIST' + len(info).to_bytes(4, 'little') + info + extra + b''.join(chunks[1:])
for path in sys.argv[3], sys.argv[2]:
    open(path, 'wb').write(b'RIFF' + len(body).to_bytes(4, 'little') + body)
w = mutagen.wave.WAVE(sys.argv[2])
w.add_tags()
w.tags.add(TPE1(encoding=3, text=['Artist']))
w.save()
PY
for f in both info; do view $f.wav > $f.before; done
# ffprobe shows INFO's fields (ffmpeg takes the ID3v2 tag's only without them), mutagen the ID3v2 tag's.
grep -q "^ffprobe album=Album$" both.before && grep -q "^id3 TPE1=Artist$" both.before ||
  { cat both.before >&2; fail "ffprobe and mutagen do not see the fixture's tags"; }

cp both.wav title.both.wav
cp info.wav title.info.wav
cp info.wav mood.info.wav
inspect write "$PWD/title.both.wav" "title=New title" || { cat err.txt >&2; fail "write title.both.wav"; }
inspect write "$PWD/title.info.wav" "title=New title" || { cat err.txt >&2; fail "write title.info.wav"; }
inspect write "$PWD/mood.info.wav" "mood=calm" || { cat err.txt >&2; fail "write mood.info.wav"; }

# check FILE BEFORE SED: the view of FILE is BEFORE through SED.
check() {
  view "$1" > after.txt
  sed "$3" "$2" > expected.txt
  cmp -s expected.txt "$2" && fail "check $1: the expected view is the view before"
  diff expected.txt after.txt >&2 || fail "$1: more or less changed than asked"
  grep -qa "Old title" "$1" && fail "the old title is still in the bytes of $1"
  return 0
}
# Both chunks: the INAM subchunk in its place, a TIT2 frame beside the artist's.
check title.both.wav both.before "s/^info INAM=b'Old title.*/info INAM=b'New title\\\\x00'/; s/^ffprobe title=Old title$/ffprobe title=New title/; /^id3 TPE1=/i id3 TIT2=New title"
# INFO alone, a change it can say: INAM edited, no ID3v2 tag.
check title.info.wav info.before "s/^info INAM=b'Old title.*/info INAM=b'New title\\\\x00'/; s/^ffprobe title=Old title$/ffprobe title=New title/"
# INFO alone, a field it has no subchunk for: INFO as it was, an ID3v2 tag with the file's fields and the new one.
view mood.info.wav > after.txt
diff <(grep "^info \|^chunk " info.before) <(grep "^info \|^chunk " after.txt) >&2 || fail "mood.info.wav: INFO or chunks changed"
grep -q "^id3 TXXX:mood=mood=calm$" after.txt || { cat after.txt >&2; fail "mood.info.wav: no ID3v2 frame for the mood"; }
for kept in "TIT2=Old title" "TALB=Album" "TRCK=3"; do
  grep -q "^id3 $kept$" after.txt || { cat after.txt >&2; fail "mood.info.wav: the ID3v2 tag lacks $kept"; }
done
exit 0

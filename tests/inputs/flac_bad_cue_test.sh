# A cue sheet that cannot be used never costs the audio: a FLAC whose "cuesheet" comment or CUESHEET block is
# bad plays as one track, whole, and its info says why (info cuesheet_error=...). A sheet saved with a UTF-8
# byte-order mark reads as its tracks, and a CUESHEET block's track never plays audio of a record that is no
# cue track.
source "$VORN_SOURCE_DIR/tests/inputs/flac_fixtures.sh"
PY=/usr/bin/python3

make_flac disc 44100 16 2 2
flac -s -d -f disc.flac -o disc.ref.wav && data_chunk disc.ref.wav disc.ref.pcm
frame_bytes=4

# check_one_track FILE ERROR: one subsong, the whole file, its error named.
check_one_track() {
  inspect info "$PWD/$1" > info.txt || { cat err.txt >&2; fail "info of $1"; }
  expect_eq "$(grep -c '^subsong ' info.txt)" 1 "subsongs of $1"
  expect_eq "$(grep '^subsong \|^length ' info.txt | tr '\n' ' ')" "subsong 0 length 2 " "the one track of $1"
  expect_contains info.txt "info cuesheet_error=Error parsing cuesheet: $2"
  inspect decode "$PWD/$1" 0 "$PWD/whole.pcm" || { cat err.txt >&2; fail "decode $1"; }
  cmp -s whole.pcm disc.ref.pcm || fail "$1 does not decode to the whole of the audio"
}

# The sheets, each with the error it must report (the sheet's text after its name, lines split at '|').
sheets=(
  "past the end|FILE a.wav WAVE|TRACK 01 AUDIO|INDEX 01 00:00:00|TRACK 02 AUDIO|INDEX 01 05:00:00=track 02 starts at or past the end of the file"
  "decreasing indexes|FILE a.wav WAVE|TRACK 01 AUDIO|INDEX 01 00:01:00|INDEX 02 00:00:50=invalid index list"
  "track 00|FILE a.wav WAVE|TRACK 00 AUDIO|INDEX 01 00:00:00=invalid track number (line 2)"
  "no INDEX 01|FILE a.wav WAVE|TRACK 01 AUDIO|INDEX 00 00:00:00|TRACK 02 AUDIO|INDEX 01 00:01:00=INDEX 01 not set"
  "two FILE lines|FILE a.wav WAVE|TRACK 01 AUDIO|INDEX 01 00:00:00|FILE b.wav WAVE|TRACK 02 AUDIO|INDEX 01 00:01:00=tracks in more than one FILE"
  "60 seconds|FILE a.wav WAVE|TRACK 01 AUDIO|INDEX 01 00:00:00|TRACK 02 AUDIO|INDEX 01 00:60:00=invalid INDEX time syntax (line 5)"
  "75 frames|FILE a.wav WAVE|TRACK 01 AUDIO|INDEX 01 00:00:00|TRACK 02 AUDIO|INDEX 01 00:00:75=invalid INDEX time syntax (line 5)"
  "a data track|FILE a.wav WAVE|TRACK 01 MODE1/2352|INDEX 01 00:00:00=only tracks of type AUDIO supported (line 2)"
)
for entry in "${sheets[@]}"; do
  text=${entry%%=*} error=${entry#*=}
  name=${text%%|*}
  printf '%s\n' "${text#*|}" | tr '|' '\n' > sheet.cue
  cp disc.flac bad.flac
  metaflac --set-tag-from-file=CUESHEET=sheet.cue bad.flac || fail "metaflac ($name)"
  check_one_track bad.flac "$error" || fail "$name"
done

# A tag write keeps a refused sheet as it was.
inspect write "$PWD/bad.flac" title=Kept || { cat err.txt >&2; fail "write beside a refused sheet"; }
metaflac --export-tags-to=tags.txt bad.flac
expect_contains tags.txt "title=Kept"
expect_contains tags.txt "TRACK 01 MODE1/2352"

# A byte-order mark before the first line: the sheet's two tracks.
printf '\xEF\xBB\xBFFILE "a.wav" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:01:00\r\n' > bom.cue
cp disc.flac bom.flac
metaflac --set-tag-from-file=CUESHEET=bom.cue bom.flac || fail "metaflac (byte-order mark)"
inspect info "$PWD/bom.flac" > info.txt || { cat err.txt >&2; fail "info of bom.flac"; }
expect_eq "$(grep '^subsong \|^length ' info.txt | tr '\n' ' ')" "subsong 1 length 1 subsong 2 length 1 " \
  "tracks of the sheet with a byte-order mark"
grep -q cuesheet_error info.txt && fail "the sheet with a byte-order mark was refused"

# with_block OUT TRACK...: OUT is disc.flac with a CUESHEET block of the records given as OFFSET:NUMBER:INDEX01
# (samples; INDEX 01 at the track's offset plus INDEX01), written as is: libFLAC's tools refuse such blocks.
with_block() {
  "$PY" - disc.flac "$@" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
assert d[:4] == b"fLaC"
body = b"\0" * 128 + struct.pack(">Q", 0) + b"\0" * 259
records = [tuple(int(x) for x in r.split(":")) for r in sys.argv[3:]]
body += bytes([len(records)])
for offset, number, index1 in records:
    body += struct.pack(">QB", offset, number) + b"\0" * 12 + b"\0" * 14
    body += bytes([1]) + struct.pack(">QB", index1, 1) + b"\0" * 3
first_length = int.from_bytes(d[5:8], "big")
out = d[:4] + bytes([d[4] & 0x7F]) + d[5:8 + first_length]
last = d[4] & 0x80
out += bytes([(0x80 if last else 0) | 5]) + len(body).to_bytes(3, "big") + body
out += d[8 + first_length:]
open(sys.argv[2], "wb").write(out)
PY
}

# A bad block (a track after the next record): one track, its error reported the same way.
with_block badblock.flac 44100:1:0 0:2:0 88200:170:0 || fail "badblock.flac"
check_one_track badblock.flac "CUESHEET block: a track starts after the next record or the end of the stream"

# Tracks 0, 99 and 100 (the lead-out at 255): only 99 is a cue track, and it holds its own 0.6 s, not 100's.
with_block odd.flac 0:0:0 17640:99:0 44100:100:0 88200:255:0 || fail "odd.flac"
inspect info "$PWD/odd.flac" > info.txt || { cat err.txt >&2; fail "info of odd.flac"; }
expect_eq "$(grep '^subsong \|^length ' info.txt | tr '\n' ' ')" "subsong 99 length 0.6 " "the track of odd.flac"
inspect decode "$PWD/odd.flac" 99 "$PWD/part.pcm" || { cat err.txt >&2; fail "decode track 99"; }
dd if=disc.ref.pcm of=cut.pcm bs=65536 iflag=skip_bytes,count_bytes skip=$((17640 * frame_bytes)) \
   count=$((26460 * frame_bytes)) status=none
cmp -s part.pcm cut.pcm || fail "track 99 is not exactly its own stretch of the audio"
echo ok

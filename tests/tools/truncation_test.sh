# Files cut short, as interrupted downloads and recordings leave them, of every format the player reads: FLAC, Ogg
# FLAC, Ogg Vorbis, Opus, WavPack, WAV, RF64, Wave64, Musepack, MP3, MP2, M4A (AAC and ALAC with the movie box
# first, AAC with it last), Matroska (FLAC), WebM (Opus) and WMA, each cut at about a dozen places from its headers
# to its trailing tags. `vorn-inspect info`, `decode` and `write` must end without a crash or a hang on every cut;
# where ffmpeg decodes at least half of the audio the player plays within a frame of it (or is refused by a rule
# truncation.py names), and a write is refused with the file unchanged or leaves the audio as it was.
# truncation.py prints the table per format.
#   VORN_TRUNCATION_FORMATS="flac mp3"  only these formats (names as in truncation.py; only their fixtures are made)
#   VORN_TRUNCATION_CUTS="middle audio-end-1"  only these cuts of each format (the classes of truncation.py)
#   VORN_TRUNCATION_INSPECT=PATH.exe    another build's vorn-inspect, to measure an older one (the test then
#                                       reports and does not fail)
#   VORN_TRUNCATION_VERBOSE=1           one line per cut
# Each cut's calls are made in one run of the console tool (but for WMA, whose calls keep one run each).
# timeout: 1800 (about 200 cuts; 11 minutes on a loaded machine when each of their three calls was a run of its own)
PY=/usr/bin/python3
for tool in sox flac oggenc opusenc opusdec oggdec wavpack wvunpack mpcenc mpcdec lame ffmpeg ffprobe mkvmerge; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# Whether the fixture of one of these formats is needed: all are, unless VORN_TRUNCATION_FORMATS names some.
wanted() {
  local f
  [ -z "${VORN_TRUNCATION_FORMATS:-}" ] && return 0
  for f in "$@"; do
    [[ " $VORN_TRUNCATION_FORMATS " == *" $f "* ]] && return 0
  done
  return 1
}

# --- fixtures: 3 s of stereo sweep and noise, tagged where the format keeps tags at its end ---------------------
mkdir -p fixtures
(
  cd fixtures || exit 1
  sox -R -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 3 sine 300-2000 whitenoise vol 0.4 || fail "sox"
  ! wanted flac matroska || flac -s -T TITLE=Whole src.wav -o t.flac || fail "flac"
  ! wanted ogg-flac || flac -s --ogg --serial-number=1 -T TITLE=Whole src.wav -o t.oga || fail "ogg flac"
  ! wanted vorbis || oggenc -Q -s 1 -t Whole -o t.ogg src.wav || fail "oggenc"
  ! wanted opus || opusenc --quiet --serial 1 --title Whole src.wav t.opus || fail "opusenc"
  ! wanted wavpack || wavpack -q -y -w Title=Whole src.wav -o t.wv || fail "wavpack"   # APEv2 at the end
  ! wanted musepack || mpcenc --silent --tag Title=Whole src.wav t.mpc || fail "mpcenc"   # APEv2 at the end
  ! wanted wav || ffmpeg -nostdin -v error -y -i src.wav -metadata title=Whole t.wav || fail "wav"
  ! wanted rf64 || ffmpeg -nostdin -v error -y -i src.wav -rf64 always t.rf64.wav || fail "rf64"
  ! wanted wave64 || ffmpeg -nostdin -v error -y -i src.wav t.w64 || fail "wave64"
  ! wanted mp3 || lame -S -b 128 --tt Whole --add-id3v2 src.wav t.mp3 2>/dev/null || fail "lame"   # ID3v2 and ID3v1
  if wanted mp2; then
    ffmpeg -nostdin -v error -y -i src.wav -c:a mp2 -b:a 192k -f mp2 t.mp2 || fail "mp2"
    # An ID3v1 tag behind the MP2 frames.
    "$PY" -c 'import sys; open(sys.argv[1], "ab").write(b"TAG" + b"Whole".ljust(125, b"\0"))' t.mp2 || fail "id3v1"
  fi
  ! wanted m4a-aac || ffmpeg -nostdin -v error -y -i src.wav -c:a aac -b:a 96k -movflags +faststart \
    -metadata title=Whole t.aac.m4a || fail "m4a aac"
  ! wanted m4a-alac || ffmpeg -nostdin -v error -y -i src.wav -c:a alac -movflags +faststart -metadata title=Whole \
    t.alac.m4a || fail "m4a alac"
  ! wanted m4a-moov-last || ffmpeg -nostdin -v error -y -i src.wav -c:a aac -b:a 96k -metadata title=Whole t.last.m4a \
    || fail "m4a last"
  ! wanted matroska || mkvmerge -q -o t.mka --title Whole t.flac || fail "mkvmerge"
  ! wanted webm || ffmpeg -nostdin -v error -y -i src.wav -c:a libopus -b:a 64k -metadata title=Whole t.webm \
    || fail "webm"
  ! wanted wma || ffmpeg -nostdin -v error -y -i src.wav -c:a wmav2 -b:a 128k -metadata title=Whole t.wma || fail "wma"
  rm -f src.wav
) || exit 1

inspect_exe=${VORN_TRUNCATION_INSPECT:-$VORN_INSPECT}
[ -f "$inspect_exe" ] || fail "no vorn-inspect at $inspect_exe"
# Six cuts at a time (VORN_TRUNCATION_JOBS): each waits on Wine processes, ffmpeg runs natively beside them.
rc=0
"$PY" "$VORN_SOURCE_DIR/tests/tools/truncation.py" "$PWD/fixtures" "$PWD/work" "${VORN_TRUNCATION_JOBS:-6}" -- wine "$inspect_exe" || rc=$?
if [ -n "${VORN_TRUNCATION_INSPECT:-}" ]; then
  echo "(measured with $inspect_exe: the figures are reported, not judged)"
  exit 0
fi
[ $rc -eq 0 ] || fail "cut files the player crashes or hangs on, plays short or refuses, or writes wrongly (above)"

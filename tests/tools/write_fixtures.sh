# The files of every format that the tag-write scripts edit (sourced by them), made with Debian's encoders.
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to
for tool in sox flac oggenc opusenc wavpack mpcenc lame ffmpeg mkvmerge; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"

# The formats, one "NAME FILE" per line: FLAC, Ogg Vorbis, Opus, Ogg FLAC, WavPack and Musepack (APEv2), WAV
# (LIST INFO and an "id3 " chunk), MP3 (ID3v2 and ID3v1), M4A with the movie box first (AAC) and last (ALAC),
# Matroska (FLAC, tags aimed at the track level) and WMA (wmav2, as the WMA tests make it).
write_formats="flac t.flac
vorbis t.ogg
opus t.opus
ogg-flac t.oga
wavpack t.wv
musepack t.mpc
wav t.wav
mp3 t.mp3
m4a-first t.first.m4a
m4a-last t.last.m4a
matroska t.mka
wma t.wma"

# make_write_fixtures DIR SECONDS TITLE: DIR/t.* of SECONDS of stereo sweep and noise, titled TITLE, artist
# "Someone".
make_write_fixtures() {
  local dir=$1 seconds=$2 title=$3
  mkdir -p "$dir"
  (
    cd "$dir" || exit 1
    sox -R -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth "$seconds" sine 300-2000 whitenoise vol 0.4 || fail "sox"
    flac -s -T "TITLE=$title" -T ARTIST=Someone src.wav -o t.flac || fail "flac"
    flac -s --ogg --serial-number=1 -T "TITLE=$title" -T ARTIST=Someone src.wav -o t.oga || fail "ogg flac"
    oggenc -Q -s 1 -t "$title" -a Someone -o t.ogg src.wav || fail "oggenc"
    opusenc --quiet --serial 1 --title "$title" --artist Someone src.wav t.opus || fail "opusenc"
    wavpack -q -y -w "Title=$title" -w Artist=Someone src.wav -o t.wv || fail "wavpack"
    mpcenc --silent --tag "Title=$title" --tag Artist=Someone src.wav t.mpc || fail "mpcenc"
    ffmpeg -nostdin -v error -y -i src.wav -metadata title="$title" -metadata artist=Someone t.wav || fail "wav"
    "$PY" -c '
import mutagen.wave, mutagen.id3, sys
w = mutagen.wave.WAVE(sys.argv[1]); w.add_tags()
w.tags.add(mutagen.id3.TIT2(encoding=3, text=sys.argv[2])); w.tags.add(mutagen.id3.TPE1(encoding=3, text="Someone"))
w.save()' t.wav "$title" || fail "mutagen id3 chunk"
    lame -S -b 128 --tt "$title" --ta Someone src.wav t.mp3 2>/dev/null || fail "lame"
    ffmpeg -nostdin -v error -y -i src.wav -c:a aac -b:a 96k -movflags +faststart -metadata title="$title" \
      -metadata artist=Someone t.first.m4a || fail "m4a, movie box first"
    ffmpeg -nostdin -v error -y -i src.wav -c:a alac -metadata title="$title" -metadata artist=Someone t.last.m4a \
      || fail "m4a, movie box last"
    printf '<Tags><Tag><Targets><TargetTypeValue>30</TargetTypeValue></Targets><Simple><Name>TITLE</Name><String>%s</String></Simple><Simple><Name>ARTIST</Name><String>Someone</String></Simple></Tag></Tags>' \
      "$title" > tags.xml
    mkvmerge -q -o t.mka --global-tags tags.xml t.flac || fail "mkvmerge"
    ffmpeg -nostdin -v error -y -i src.wav -c:a wmav2 -b:a 128k -metadata title="$title" -metadata artist=Someone \
      t.wma || fail "wma"
    rm -f src.wav tags.xml
  ) || exit 1
}

# Every file other players play, plays as they play it: a corpus made at test time with Debian's encoders and
# muxers (every format the player reads), ffmpeg's layouts that other players handle (AAC with its priming in the
# edit list, with and without video; fragmented MP4 after a movie box with samples, behind an empty one and as the
# DASH muxer writes it, and beside video with B-frames, whose first audio sample's duration also holds the audio's
# start after the video's), and files crafted from them (Opus whose last granule trims more than its last packet; ASF
# with MP3 beside a picture, two WMA streams excluding each other, a big picture in the header; Musepack in an
# early encoder's layout; MP3 in WAVE under a plain 16-byte record; MP3 with a VBRI header frame; the ISO Layer III
# conformance stream of the Huffman tables and side information, beside the project in ../shared/testdata, and
# the same bytes whole in WAVE). Three console runs take every file through info and a decode, and must agree;
# decode_fidelity.py judges each against ffmpeg's default decode (or the format's reference decoder, its REFERENCES table): info and decode
# both open or both refuse, rate and channels alike, the sample count within one codec frame, the samples in line
# from the first one, the length shown the length played. Its KNOWN table holds the differences the player makes on purpose and the
# faults waiting for a mend.
# VORN_DECODE_FORMATS="mp3 flac" takes only the files whose names start so (all by default).
# timeout: 600
PY=/usr/bin/python3
for tool in sox flac oggenc opusenc lame wavpack mpcenc mpcdec ffmpeg mkvmerge; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
source "$VORN_SOURCE_DIR/tests/compressed_inputs/wma/wma_fixtures.sh"
started=$(date +%s)

mkdir -p corpus
# sox -R: the same noise on every run, so every file is the same each time (the noise moves where ffmpeg cuts
# its fragments, and with that what a fragmented file states).
sox -R -V1 -D -n -r 44100 -b 16 -c 2 st.wav synth 3 sine 300-3000 whitenoise vol 0.4 || fail "sox st.wav"
sox -R -V1 -D -n -r 22050 -b 16 -c 1 mo.wav synth 2.2 sine 200-5000 vol 0.5 || fail "sox mo.wav"
sox -R -V1 -D -n -r 48000 -b 24 -c 6 six.wav synth 1.5 sine 300 sine 500 sine 700 sine 900 sine 1100 whitenoise vol 0.4 ||
  fail "sox six.wav"
# One encoder thread: the frames then come out the same on any machine (their sizes move ffmpeg's fragments too).
vcodec="mpeg4 -threads 1"
ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 ' && vcodec="libx264 -threads 1"
video="-f lavfi -t 4 -i testsrc=size=64x64:rate=10"

# name | codec frame in samples (0: lossless, exact) | command writing corpus/NAME
while IFS='|' read -r name frame command; do
  command=${command//VIDEO/$video}
  command=${command//VCODEC/$vcodec}
  eval "$command" > make.log 2>&1 < /dev/null || { cat make.log >&2; fail "making $name"; }
  echo "$PWD/corpus/$name $frame" >> manifest.all
done <<'FILES'
wav.wav|0|ffmpeg -v error -i st.wav -c:a pcm_s16le corpus/wav.wav
wav-24.wav|0|ffmpeg -v error -i six.wav -c:a pcm_s24le corpus/wav-24.wav
flac.flac|0|flac --silent -o corpus/flac.flac st.wav
flac-51.flac|0|flac --silent -o corpus/flac-51.flac six.wav
vorbis.ogg|2048|oggenc -Q -o corpus/vorbis.ogg st.wav
vorbis-mono.ogg|2048|oggenc -Q -o corpus/vorbis-mono.ogg mo.wav
opus.opus|960|opusenc --quiet st.wav corpus/opus.opus
opus-mono.opus|960|opusenc --quiet mo.wav corpus/opus-mono.opus
mp3-cbr.mp3|1152|lame --quiet -b 128 st.wav corpus/mp3-cbr.mp3
mp3-vbr.mp3|1152|lame --quiet -V 4 mo.wav corpus/mp3-vbr.mp3
mp2.mp2|1152|ffmpeg -v error -i st.wav -c:a mp2 corpus/mp2.mp2
wav-mp3.wav|1152|ffmpeg -v error -i st.wav -c:a libmp3lame -b:a 128k corpus/wav-mp3.wav
wavpack.wv|0|wavpack -q st.wav -o corpus/wavpack.wv
wavpack-lossy.wv|0|wavpack -q -b320 mo.wav -o corpus/wavpack-lossy.wv
mpc.mpc|1152|mpcenc --silent st.wav corpus/mpc.mpc
alac.m4a|4096|ffmpeg -v error -i st.wav -c:a alac corpus/alac.m4a
m4a-aac.m4a|1024|ffmpeg -v error -i st.wav -c:a aac -b:a 128k corpus/m4a-aac.m4a
m4a-mono.m4a|1024|ffmpeg -v error -i mo.wav -c:a aac -b:a 48k corpus/m4a-mono.m4a
m4a-video.mp4|1024|ffmpeg -v error VIDEO -i st.wav -map 0:v -map 1:a -c:v VCODEC -g 5 -c:a aac corpus/m4a-video.mp4
m4a-frag.m4a|1024|ffmpeg -v error -i st.wav -c:a aac -movflags frag_keyframe -frag_duration 500000 corpus/m4a-frag.m4a
m4a-fragvideo.mp4|1024|ffmpeg -v error VIDEO -i st.wav -map 0:v -map 1:a -c:v VCODEC -g 5 -c:a aac -movflags frag_keyframe corpus/m4a-fragvideo.mp4
m4a-fragvideo-b.mp4|1024|ffmpeg -v error VIDEO -i st.wav -map 0:v -map 1:a -c:v libx264 -threads 1 -bf 2 -g 5 -c:a aac -movflags frag_keyframe corpus/m4a-fragvideo-b.mp4
m4a-empty.m4a|1024|ffmpeg -v error -i st.wav -c:a aac -movflags empty_moov+frag_keyframe -frag_duration 500000 corpus/m4a-empty.m4a
m4a-dash.mp4|1024|ffmpeg -v error -i st.wav -c:a aac -f dash -single_file 1 -seg_duration 1 dash.mpd && mv dash-stream0.mp4 corpus/m4a-dash.mp4
matroska-vorbis.mka|2048|ffmpeg -v error -i st.wav -c:a libvorbis corpus/matroska-vorbis.mka
matroska-opus.mka|960|mkvmerge -q -o corpus/matroska-opus.mka corpus/opus.opus
matroska-flac.mkv|0|ffmpeg -v error VIDEO -i six.wav -map 0:v -map 1:a -c:v VCODEC -c:a flac -shortest corpus/matroska-flac.mkv
matroska-mkvmerge.mkv|0|flac --silent -o mkv.flac six.wav && ffmpeg -v error VIDEO -c:v VCODEC mkv-video.mkv && mkvmerge -q --disable-track-statistics-tags -o corpus/matroska-mkvmerge.mkv mkv.flac mkv-video.mkv
wma.wma|2048|ffmpeg -v error -i st.wav -c:a wmav2 -b:a 128k corpus/wma.wma
wma-v1.wma|2048|ffmpeg -v error -i mo.wav -c:a wmav1 -b:a 48k corpus/wma-v1.wma
FILES

# Crafted from files of the encoders and of ffmpeg by the format scripts' own helpers.
# (The Opus file's whole audio on one page, 31,200 frames, its end granule moved back to 5,272.)
sox -R -V1 -D -n -r 48000 -b 16 -c 1 short.wav synth 0.65 sine 300-3000 whitenoise vol 0.4 || fail "sox short.wav"
opusenc --quiet short.wav endtrim_full.opus || fail "opusenc endtrim"
expect_eq "$("$PY" "$VORN_SOURCE_DIR/tests/inputs/ogg_end_granule.py" endtrim_full.opus corpus/opus-endtrim.opus 5272)" \
  "3 31200" "pages and frames of the Opus file before its end granule moved"
"$PY" "$VORN_SOURCE_DIR/tests/inputs/musepack/sv8_old_layout.py" corpus/mpc-old.mpc || fail "the early encoder's layout"
make_stream_files
cp mp3_picture.wma corpus/asf-mp3-picture.wma
cp bitrates.wma corpus/wma-bitrates.wma
cp big_picture.wma corpus/wma-big-picture.wma
# MP3 in WAVE with the plain 16-byte record some recorders write; MP3 with a VBRI header frame.
"$PY" "$VORN_SOURCE_DIR/tests/inputs/wav_mp3_record.py" plain corpus/wav-mp3.wav corpus/wav-mp3-plain.wav ||
  fail "the plain MP3 record"
lame --quiet -V 4 st.wav vbr.mp3 || fail "lame vbr.mp3"
"$PY" "$VORN_SOURCE_DIR/tests/compressed_inputs/mp3_vbri.py" vbr.mp3 corpus/mp3-vbri.mp3 > /dev/null || fail "the VBRI header"
# The ISO conformance stream of the Huffman tables and the side information, and the same bytes as one run in
# a WAVE file: the system's codec then takes them whole, where the MP3 input gives it one frame at a time.
conformance=
for dir in "$VORN_SOURCE_DIR/../shared/testdata" "$VORN_SOURCE_DIR/../../shared/testdata"; do
  [ -f "$dir/si_huff.mp3" ] && { conformance=$dir/si_huff.mp3; break; }
done
if [ -n "$conformance" ]; then
  cp "$conformance" corpus/mp3-si_huff.mp3
  "$PY" "$VORN_SOURCE_DIR/tests/inputs/wav_mp3_record.py" wrap corpus/mp3-si_huff.mp3 corpus/wav-si_huff.wav ||
    fail "the conformance stream in WAVE"
else
  # The shared folder is no part of the checkout: a machine without it (the emulated root, a checkout made
  # elsewhere) runs the rest, saying so on the test's output.
  echo "NOTE: no ../shared/testdata/si_huff.mp3 beside the project: the conformance stream is left out" >&2
fi
while read -r name frame; do echo "$PWD/corpus/$name $frame"; done >> manifest.all <<'CRAFTED'
opus-endtrim.opus 960
mpc-old.mpc 1152
asf-mp3-picture.wma 1152
wma-bitrates.wma 2048
wma-big-picture.wma 2048
wav-mp3-plain.wav 1152
mp3-vbri.mp3 1152
CRAFTED
[ -z "$conformance" ] || printf '%s\n' "$PWD/corpus/mp3-si_huff.mp3 1152" "$PWD/corpus/wav-si_huff.wav 1152" >> manifest.all

if [ -n "${VORN_DECODE_FORMATS:-}" ]; then
  : > manifest.txt
  for f in $VORN_DECODE_FORMATS; do grep "/corpus/$f" manifest.all >> manifest.txt || true; done
  [ -s manifest.txt ] || fail "no file of VORN_DECODE_FORMATS=$VORN_DECODE_FORMATS"
else
  cp manifest.all manifest.txt
fi

# Three console runs over the whole corpus (a file that fails goes on to the next), each in a process of its
# own: the system's runtimes must give one answer, the same lines and the same samples every time. The runtime
# of Windows Media waits for ever on some files, hence the limit.
for run in 1 2 3; do
  rc=0
  mkdir -p "out$run"
  # shellcheck disable=SC2046  # one word per path
  timeout 300 wine "$VORN_INSPECT" decode-each "$PWD/out$run" $(cut -d' ' -f1 manifest.txt) \
    > "results$run.out" 2> err.txt < /dev/null || rc=$?
  [ $rc -eq 0 ] || { cat err.txt >&2; fail "vorn-inspect decode-each (run $run) ended with status $rc"; }
  tr -d '\r' < "results$run.out" > "results$run.txt"
done
for run in 2 3; do
  diff results1.txt "results$run.txt" > runs.diff || { cat runs.diff >&2; fail "run $run answered otherwise than run 1"; }
done
# The same samples each time, within the rule the judge holds the player to against ffmpeg (40 dB): Wine's
# runtime of Windows Media gives the WMA files' samples a little otherwise from one run to the next (59 dB
# between runs at 16 kHz, 85 dB at 44.1 kHz); a line tells each file that is not bit-identical.
"$PY" - out1 out2 out3 <<'PY' || fail "a decode gave other samples in another run"
import array, math, os, sys
bad = 0
for name in sorted(os.listdir(sys.argv[1])):
    runs = [array.array("f", open(os.path.join(d, name), "rb").read()) for d in sys.argv[1:]]
    for n, other in enumerate(runs[1:], 2):
        if other == runs[0]:
            continue
        signal = sum(y * y for y in runs[0]) or 1e-30
        noise = sum((x - y) ** 2 for x, y in zip(runs[0], other))
        db = 10 * math.log10(signal / noise) if noise else 200.0
        print("run %d of %s: %d samples (run 1: %d), %.1f dB against run 1" % (n, name, len(other), len(runs[0]), db))
        if len(other) != len(runs[0]) or db < 40:
            bad += 1
sys.exit(1 if bad else 0)
PY
mv out1 out
cp results1.txt results.txt
"$PY" "$VORN_SOURCE_DIR/tests/inputs/decode_fidelity.py" judge manifest.txt results.txt "$PWD/out" > judge.txt || rc=$?
cat judge.txt
# Fed one frame at a time by the MP3 input or the whole stream at once from the WAVE file, the system's codec
# gives the same samples (the MP3 input leaves out the decoder delay): a frame fed without the bytes of the
# frames before it that its main data starts in, or a codec started afresh between frames, would differ.
if [ -f out/mp3-si_huff.mp3.f32 ]; then
  "$PY" - out/mp3-si_huff.mp3.f32 out/wav-si_huff.wav.f32 <<'PY' || fail "the conformance stream fed by frames and whole"
import sys
framed, whole = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()[529 * 4:]
n = min(len(framed), len(whole)) // 4
same = next((i for i in range(n) if framed[i * 4:i * 4 + 4] != whole[i * 4:i * 4 + 4]), n)
print("si_huff by frames and whole: %d of %d samples (%d and %d) alike" % (same, n, len(framed) // 4, len(whole) // 4))
sys.exit(0 if same == n and len(framed) == len(whole) else 1)
PY
fi
echo "decode fidelity: $(( $(date +%s) - started )) s"
[ $rc -eq 0 ] || fail "$(grep -c '^PROBLEM' judge.txt) problems (the PROBLEM lines above)"

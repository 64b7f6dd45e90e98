# Decode fidelity against ffmpeg's default decode, over files Debian's ffmpeg makes at test time and a few made
# from them: each plays as ffmpeg plays it. `matches_ffmpeg FILE` holds the checks (a format's own script can
# add its files the same way): the info opens the file exactly when the decode does; the rate and channels are
# ffprobe's; the samples are within one codec frame of ffmpeg's count and line up with them from the first one
# (no lag), at a signal-to-noise ratio of 55 dB; and the length the info shows is the length decoded.
# MP4 here: ffmpeg's AAC with its priming stated only in the edit list (with and without a video track, and MP3),
# fragmented files in their layouts (fragments after a movie box with samples of its own; an empty movie box;
# fragments based on themselves; the DASH muxer's), and a sample entry whose rate field disagrees with the
# AudioSpecificConfig. A seek inside the fragments lands where a decode from the start does.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mp4_fixtures.sh"

# matches_ffmpeg FILE [FRAME]: the checks above; FRAME is the codec's frame length in samples (default 1024).
matches_ffmpeg() {
  local f=$1 frame=${2:-1024} rc_info=0 rc_decode=0 rate channels
  inspect info "$PWD/$f" > "$f.info" || rc_info=$?
  inspect decode "$PWD/$f" 0 "$PWD/$f.pcm" > /dev/null || rc_decode=$?
  [ $rc_info -eq 0 ] && [ $rc_decode -eq 0 ] || { cat err.txt >&2; fail "$f: info exit $rc_info, decode exit $rc_decode"; }
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$f" | tr -d '\r')
  channels=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 "$f" | tr -d '\r')
  expect_contains "$f.info" "info samplerate=$rate"
  expect_contains "$f.info" "info channels=$channels"
  ffmpeg -nostdin -v error -y -i "$f" -map 0:a:0 -f s16le -acodec pcm_s16le "$f.ff.pcm" || fail "ffmpeg could not decode $f"
  "$PY" - "$f.pcm" "$f.ff.pcm" "$channels" "$frame" "$rate" "$(grep -m1 '^length ' "$f.info" | cut -d' ' -f2)" \
    > fidelity.out <<'PY' || { cat fidelity.out >&2; fail "$f: $(tail -n1 fidelity.out)"; }
import array, math, sys
ours, theirs = (array.array("h", open(p, "rb").read()) for p in sys.argv[1:3])
channels, frame, rate, length = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
n, m = len(ours) // channels, len(theirs) // channels
print("%d sample frames decoded, ffmpeg %d; info length %.6f s" % (n, m, length))
if n == 0 or abs(n - m) > frame:
    sys.exit("%d sample frames where ffmpeg decodes %d" % (n, m))
if abs(length * rate - n) > 1:
    sys.exit("the info shows %.6f s, the decode gives %d samples at %d Hz" % (length, n, rate))
k = min(n, m) * channels
signal = sum(float(x) * x for x in theirs[:k])
noise = sum(float(x - y) ** 2 for x, y in zip(ours[:k], theirs[:k]))
db = 10 * math.log10(signal / noise) if noise else 200.0
print("%.1f dB at lag 0" % db)
sys.exit(0 if db >= 55 else "%.1f dB against ffmpeg's decode at lag 0" % db)
PY
}

source_wav st 44100 2 3
source_wav mo 22050 1 2.2
vcodec=mpeg4
ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 ' && vcodec=libx264
# name | input options | output options
while IFS='|' read -r name input output; do
  output=${output//VCODEC/$vcodec}
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -y $input $output "$name" || fail "ffmpeg could not make $name"
done <<'FILES'
aac.m4a|-i st.wav|-c:a aac -b:a 96k
mono.m4a|-i mo.wav|-c:a aac -b:a 48k
video.mp4|-f lavfi -t 4 -i testsrc=size=64x64:rate=10 -i st.wav|-map 0:v -map 1:a -c:v VCODEC -g 5 -c:a aac -b:a 96k
mp3.mp4|-i st.wav|-c:a libmp3lame -b:a 96k
frag.m4a|-i st.wav|-c:a aac -b:a 96k -movflags frag_keyframe -frag_duration 500000
fragvideo.mp4|-f lavfi -t 4 -i testsrc=size=64x64:rate=10 -i st.wav|-map 0:v -map 1:a -c:v VCODEC -g 5 -c:a aac -b:a 96k -movflags frag_keyframe
empty.m4a|-i st.wav|-c:a aac -b:a 96k -movflags empty_moov+frag_keyframe -frag_duration 500000
based.m4a|-i st.wav|-c:a aac -b:a 96k -movflags frag_keyframe+default_base_moof -frag_duration 500000
FILES
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -f dash -single_file 1 -seg_duration 1 dash.mpd ||
  fail "ffmpeg could not make the DASH stream"
cp dash-stream0.mp4 dash.mp4

# The layouts are what they are said to be: fragments, in the file and not only in its movie box.
for f in frag.m4a fragvideo.mp4 empty.m4a based.m4a dash.mp4; do
  "$PY" - "$f" <<'PY' || fail "$f has no movie fragment after its movie box"
import sys
d = open(sys.argv[1], "rb").read()
sys.exit(0 if d.find(b"moov") < d.find(b"moof") else 1)
PY
done

# The rate field of the sample entry says 1000 Hz; the AudioSpecificConfig and the time scale say 44,100.
"$PY" - aac.m4a rate1000.m4a <<'PY'
import os, struct, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/compressed_inputs"))
from mp4_boxes import box
d = bytearray(open(sys.argv[1], "rb").read())
entry = box(d, [b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsd", b"mp4a"])
assert struct.unpack(">H", d[entry + 32:entry + 34])[0] == 44100
d[entry + 32:entry + 34] = struct.pack(">H", 1000)
open(sys.argv[2], "wb").write(d)
PY

for f in aac.m4a mono.m4a video.mp4 mp3.mp4 frag.m4a fragvideo.mp4 empty.m4a based.m4a dash.mp4 rate1000.m4a; do
  frame=1024
  [ "$f" = mp3.mp4 ] && frame=1152
  matches_ffmpeg "$f" "$frame"
done
# ffmpeg's AAC files: the priming of 1,024 samples is left out and the length is the source's, 3 s exactly.
for f in aac.m4a video.mp4; do
  expect_eq "$(frames_of "$f.pcm" 2 2)" 132300 "$f: samples"
done

# A seek inside the fragments lands where the decode from the start has that time.
for f in frag.m4a empty.m4a; do
  decode "$f" "$f.seek.pcm" --seek 2.2
  snr "$f.seek.pcm" "$f.pcm" $((97020 * 2))
done

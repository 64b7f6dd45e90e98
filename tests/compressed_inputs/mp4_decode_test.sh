# MP4/M4A decoding through input probing: ALAC byte-identical to ffmpeg's decode (96 kHz too), AAC and MP3 as
# long as ffprobe says they play and equal to ffmpeg's decode from its first sample (AAC at 88.2 kHz too),
# iTunSMPB giving the source's exact length, ffmpeg's chapters as subsongs that join to the whole, seeking equal
# to decoding from the start, and damaged files failing cleanly (damaged packets: mp4_input_test.cpp).
# Every file is made first and every run of the console tool queued (each start under Wine costs seconds on a
# loaded machine): they run in one batch, in the order written, and the checks follow, part by part.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mpeg_fixtures.sh"
source "$VORN_SOURCE_DIR/tests/compressed_inputs/mp4_fixtures.sh"

# ALAC: 16 and 24 bits, 1, 2 and 6 channels.
source_wav st 44100 2
source_wav mo 48000 1 1.3
sox -V1 -D -n -r 44100 -b 24 -c 2 st24.wav synth 1.7 sine 200-5000 pinknoise vol 0.5
sox -V1 -D -n -r 48000 -b 16 -c 6 six.wav synth 1.1 sine 100 sine 200 sine 300 sine 400 sine 500 sine 600
alac_cases=$(cat <<'CASES'
alac16 st   16 2
alacmo mo   16 1
alac24 st24 24 2
alac6  six  16 6
CASES
)
while read -r name src bits channels; do
  ffmpeg -nostdin -v error -y -i "$src.wav" -c:a alac "$name.m4a" || fail "ffmpeg ALAC $name"
  fmt=s16le; [ "$bits" = 24 ] && fmt=s24le
  ffmpeg -nostdin -v error -y -i "$name.m4a" -f "$fmt" "$name.ff.pcm" || fail "ffmpeg decode $name"
  decode_add "$name.m4a" "$name.pcm" --bits "$bits"
done <<< "$alac_cases"
batch_add info_alac24 info "$PWD/alac24.m4a"

# Rates above 65,535 Hz, which the sample entry's 16-bit rate field cannot hold (ffmpeg writes 0 there): ALAC
# at 96 kHz sample-exact against ffmpeg, its rate in the info.
sox -V1 -D -n -r 96000 -b 24 -c 2 hr24.wav synth 1.3 sine 200-30000 pinknoise vol 0.5
sox -V1 -D -n -r 96000 -b 16 -c 2 hr16.wav synth 1.1 sine 300-9000 whitenoise vol 0.4
for bits in 24 16; do
  ffmpeg -nostdin -v error -y -i "hr$bits.wav" -c:a alac "hr$bits.m4a" || fail "ffmpeg ALAC 96 kHz"
  fmt=s16le; [ "$bits" = 24 ] && fmt=s24le
  ffmpeg -nostdin -v error -y -i "hr$bits.m4a" -f "$fmt" "hr$bits.ff.pcm" || fail "ffmpeg decode hr$bits"
  decode_add "hr$bits.m4a" "hr$bits.pcm" --bits "$bits"
  batch_add "info_hr$bits" info "$PWD/hr$bits.m4a"
done
# Random 24-bit samples do not compress: the encoder stores every frame as it is (at any rate).
"$PY" - <<'PY'
import random, struct
r = random.Random(5)
data = bytes(r.getrandbits(8) for _ in range(19200 * 2 * 3))
fmt = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 6, 6, 24)
open("stored.wav", "wb").write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt +
                               b"data" + struct.pack("<I", len(data)) + data)
PY
ffmpeg -nostdin -v error -y -i stored.wav -c:a alac stored.m4a || fail "ffmpeg ALAC stored"
decode_add stored.m4a stored.pcm --bits 24

# AAC and MP3 in MP4: the samples ffprobe says play (the encoder's priming, which ffmpeg states in the edit
# list, left out); the audio of ffmpeg's decode, from its first sample.
source_wav s22 22050 1 1.9
lossy_cases=$(cat <<'CASES'
aac  st  aac        m4a
aacm s22 aac        m4a
mp3  st  libmp3lame mp4
CASES
)
while read -r name src codec ext; do
  ffmpeg -nostdin -v error -y -i "$src.wav" -c:a "$codec" -b:a 96k "$name.$ext" || fail "ffmpeg $codec"
  decode_add "$name.$ext" "$name.pcm" --reports
done <<< "$lossy_cases"

# AAC at 88.2 kHz: as long as ffprobe says it plays, and within an RMS difference of 1e-4 of full scale of
# ffmpeg's decode.
sox -V1 -D -n -r 88200 -b 16 -c 2 s88.wav synth 1.4 sine 300-20000 whitenoise vol 0.4
ffmpeg -nostdin -v error -y -i s88.wav -c:a aac -b:a 256k aac88.m4a || fail "ffmpeg AAC 88.2 kHz"
decode_add aac88.m4a aac88.pcm
batch_add info_aac88 info "$PWD/aac88.m4a"

# QuickTime sound descriptions (version 1, the setup inside a "wave" box), as ffmpeg writes movies.
ffmpeg -nostdin -v error -y -i st.wav -c:a alac -f mov qtalac.m4a || fail "ffmpeg mov ALAC"
decode_add qtalac.m4a qtalac.pcm
ffmpeg -nostdin -v error -y -i st.wav -c:a aac -b:a 96k -f mov qtaac.m4a || fail "ffmpeg mov AAC"
decode_add qtaac.m4a qtaac.pcm

# iTunSMPB (written by mutagen): exactly the source's samples, ffmpeg's gapless decode.
cp aac.m4a smpb.m4a
total=$(wav_frames st.wav)
"$PY" - smpb.m4a "$total" <<'PY'
import sys, mutagen.mp4
f = mutagen.mp4.MP4(sys.argv[1])
f["----:com.apple.iTunes:iTunSMPB"] = [mutagen.mp4.MP4FreeForm((" 00000000 00000400 00000000 %016X" % int(sys.argv[2])).encode())]
f.save()
PY
decode_add smpb.m4a smpb.pcm

# Chapters from ffmpeg ("chpl"): subsongs 1..3 whose audio joins to the whole, sample-exact.
printf ';FFMETADATA1\nalbum=Book\n' > chapters.txt
for c in "0 800 One" "800 1500 Two" "1500 2300 Three"; do
  set -- $c
  printf '[CHAPTER]\nTIMEBASE=1/1000\nSTART=%s\nEND=%s\ntitle=%s\n' "$1" "$2" "$3" >> chapters.txt
done
ffmpeg -nostdin -v error -y -i st.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac book.m4a \
  || fail "ffmpeg chapters"
batch_add info_book info "$PWD/book.m4a"
for i in 1 2 3; do batch_add "chapter$i" decode "$PWD/book.m4a" "$i" "$PWD/ch$i.pcm"; done

# Seeking equals decoding from the start.
decode_add alac16.m4a seek.pcm --seek 1.25
batch_add seek_chapter decode "$PWD/book.m4a" 2 "$PWD/seekch.pcm" --seek 0.5
decode_add aac.m4a seekaac.pcm --seek 1.0
decode_add alac16.m4a end.pcm --seek 5

# The structure report with --flags 8 --reports.
cp alac16.m4a tagged.m4a
printf 'TAG%125s' "" >> tagged.m4a
decode_add tagged.m4a tagged.pcm --flags 8 --reports

# An AAC track without its configuration, or with one the codec cannot use, fails instead of playing nothing.
"$PY" - aac.m4a noasc.m4a refused.m4a <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
i = d.index(b"esds")
j = d.index(b"\x05", d.index(b"\x04", i + 8) + 5)          # the decoder-specific info descriptor
k = j + 1
while d[k] & 0x80: k += 1
start, end = k + 1, k + 1 + d[k]
no = bytearray(d); no[j + 1:k + 1] = bytes([0x80] * (k - j - 1) + [0])   # length 0: no configuration
open(sys.argv[2], "wb").write(no)
bad = bytearray(d); bad[start:start + 2] = b"\x00\x00"            # object type 0
open(sys.argv[3], "wb").write(bad)
PY
for f in noasc refused; do decode_add "$f.m4a" "$f.pcm"; done

# Damaged files fail with a clear error and no crash.
: > zero.m4a
head -c 5000 /dev/urandom > random.m4a
ffmpeg -nostdin -v error -y -i st.wav -c:a alac -movflags +faststart fast.m4a
head -c $(( $(stat -c %s fast.m4a) - 30000 )) fast.m4a > cutmdat.m4a
"$PY" - alac16.m4a twomoov.m4a <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
i = d.index(b"moov") - 4
n = int.from_bytes(d[i:i + 4], "big")
open(sys.argv[2], "wb").write(d + d[i:i + n])
PY
for bad in zero random; do batch_add "info_$bad" info "$PWD/$bad.m4a"; done
# A second movie box (a tag edit stopped between its steps leaves one) is passed over, as other players do: the
# file plays from the first.
decode_add alac16.m4a first.pcm
decode_add twomoov.m4a twomoov.pcm
batch_add info_cutmdat info "$PWD/cutmdat.m4a"
# Cut inside its media data (an interrupted download): the frames before the cut play, as the whole file's
# start, and the decode ends there with a warning.
decode_add fast.m4a whole.pcm
decode_add cutmdat.m4a cut.pcm --reports

# A video track beside the audio, longer than it and made by the same encoder: the length is the audio track's
# and the samples are those of the audio-only file, one for one (the video's length and start play no part).
vcodec=mpeg4
ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 ' && vcodec=libx264
ffmpeg -nostdin -v error -y -f lavfi -t 3 -i testsrc=size=64x64:rate=10 -i st.wav -map 0:v -map 1:a -c:v "$vcodec" \
  -c:a aac -b:a 96k video.mp4 || fail "ffmpeg video.mp4 ($vcodec)"
decode_add video.mp4 video.pcm
batch_add info_aac info "$PWD/aac.m4a"
batch_add info_video info "$PWD/video.mp4"

batch_run

# --- the checks, part by part --------------------------------------------------------------------------------
# ALAC against ffmpeg's decode.
while read -r name src bits channels; do
  decoded "$name.m4a" "$name.pcm" --bits "$bits"
  cmp -s "$name.pcm" "$name.ff.pcm" || fail "ALAC $name differs from ffmpeg's decode"
done <<< "$alac_cases"
result info_alac24 > info.txt || { cat err.txt >&2; fail "info alac24"; }
expect_contains info.txt "info codec=ALAC"
expect_contains info.txt "info bitspersample=24"

# ALAC at 96 kHz.
for bits in 24 16; do
  decoded "hr$bits.m4a" "hr$bits.pcm" --bits "$bits"
  cmp -s "hr$bits.pcm" "hr$bits.ff.pcm" || fail "ALAC at 96 kHz, $bits bits, differs from ffmpeg's decode"
  result "info_hr$bits" > info.txt || { cat err.txt >&2; fail "info hr$bits"; }
  expect_contains info.txt "info samplerate=96000"
done
decoded stored.m4a stored.pcm --bits 24
"$PY" -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(0 if open(sys.argv[2], "rb").read() == d[d.index(b"data") + 8:] else 1)' \
  stored.wav stored.pcm || fail "ALAC frames stored uncompressed at 24 bits differ from the source"

# AAC and MP3 in MP4.
while read -r name src codec ext; do
  decoded "$name.$ext" "$name.pcm" --reports
  [ ! -s decode.out ] || { cat decode.out >&2; fail "$name: reports while decoding"; }
  channels=$(python3 -c 'import sys, wave; print(wave.open(sys.argv[1]).getnchannels())' "$src.wav")
  expect_eq "$(frames_of "$name.pcm" "$channels" 2)" "$(played_samples "$name.$ext")" "$name: samples"
  ffmpeg -nostdin -v error -y -i "$name.$ext" -f s16le "$name.ff.played.pcm" || fail "ffmpeg $name"
  head_cut "$name.ff.played.pcm" "$(stat -c %s "$name.pcm")" "$name.ff.pcm"
  snr "$name.pcm" "$name.ff.pcm"
done <<< "$lossy_cases"

# AAC at 88.2 kHz.
decoded aac88.m4a aac88.pcm
expect_eq "$(frames_of aac88.pcm 2 2)" "$(played_samples aac88.m4a)" "AAC at 88.2 kHz: samples"
ffmpeg -nostdin -v error -y -i aac88.m4a -f s16le aac88.ff.played.pcm || fail "ffmpeg aac88"
head_cut aac88.ff.played.pcm "$(stat -c %s aac88.pcm)" aac88.ff.pcm
"$PY" - aac88.pcm aac88.ff.pcm <<'PY' || fail "AAC at 88.2 kHz differs from ffmpeg's decode"
import array, math, sys
a, b = (array.array("h", open(p, "rb").read()) for p in sys.argv[1:3])
assert len(a) == len(b) and len(a) > 0, "lengths %d and %d" % (len(a), len(b))
rms = math.sqrt(sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)) / 32768
print("RMS difference %.3g of full scale" % rms)
sys.exit(0 if rms < 1e-4 else 1)
PY
result info_aac88 > info.txt || { cat err.txt >&2; fail "info aac88"; }
expect_contains info.txt "info samplerate=88200"

# QuickTime sound descriptions.
decoded qtalac.m4a qtalac.pcm
cmp -s qtalac.pcm alac16.pcm || fail "a QuickTime ALAC movie differs"
decoded qtaac.m4a qtaac.pcm
expect_eq "$(frames_of qtaac.pcm 2 2)" "$(played_samples qtaac.m4a)" "QuickTime AAC: samples"

# iTunSMPB.
decoded smpb.m4a smpb.pcm
expect_eq "$(frames_of smpb.pcm 2 2)" "$total" "iTunSMPB: samples"
ffmpeg -nostdin -v error -y -ignore_editlist 1 -i aac.m4a -f s16le aac.ff.all.pcm || fail "ffmpeg aac.m4a"
tail -c +$((1024 * 4 + 1)) aac.ff.all.pcm | head -c "$(stat -c %s smpb.pcm)" > smpb.ff.pcm
snr smpb.pcm smpb.ff.pcm

# Chapters.
result info_book > info.txt || { cat err.txt >&2; fail "info book"; }
expect_eq "$(grep -c '^subsong' info.txt)" 3 "chapter subsongs"
expect_contains info.txt "meta title=Two"
expect_contains info.txt "meta tracknumber=3"
expect_contains info.txt "meta album=Book"
: > joined.pcm
for i in 1 2 3; do
  result "chapter$i" > decode.out || { cat err.txt >&2; fail "decode chapter $i"; }
  cat "ch$i.pcm" >> joined.pcm
done
expect_eq "$(frames_of ch2.pcm 2 2)" 30870 "chapter 2: samples"
cmp -s joined.pcm alac16.pcm || fail "the chapters do not join to the whole"

# Seeking.
decoded alac16.m4a seek.pcm --seek 1.25
cmp -s seek.pcm <(tail -c +$((55125 * 4 + 1)) alac16.pcm) || fail "ALAC seek differs"
result seek_chapter > decode.out || { cat err.txt >&2; fail "seek chapter"; }
cmp -s seekch.pcm <(tail -c +$((22050 * 4 + 1)) ch2.pcm) || fail "seek inside a chapter differs"
decoded aac.m4a seekaac.pcm --seek 1.0
snr seekaac.pcm aac.pcm $((44100 * 2))
decoded alac16.m4a end.pcm --seek 5
expect_eq "$(stat -c %s end.pcm)" 0 "seek past the end"

# The structure report.
decoded tagged.m4a tagged.pcm --flags 8 --reports
expect_contains decode.out "File is corrupted, apparent ID3 tag found at the end."
cmp -s tagged.pcm alac16.pcm || fail "a trailing ID3v1 block changed the audio"

# AAC configurations refused.
for f in noasc refused; do
  result "decode_$f.pcm" > decode.out && fail "$f.m4a decoded"
  grep -q . err.txt || fail "$f.m4a: no error text"
done
expect_contains err.txt "Media Foundation"

# Damaged files.
for bad in zero random; do
  rc=0
  result "info_$bad" > /dev/null || rc=$?
  [ $rc -ne 0 ] || fail "$bad.m4a: exit $rc"
  grep -q . err.txt || fail "$bad.m4a: no error text"
done
decoded alac16.m4a first.pcm
result decode_twomoov.pcm > /dev/null || { cat err.txt >&2; fail "a second movie box refuses the file"; }
cmp -s first.pcm twomoov.pcm || fail "a second movie box changes the audio"
result info_cutmdat > info.txt || { cat err.txt >&2; fail "a cut mdat after the movie box opens"; }
decoded fast.m4a whole.pcm
result decode_cut.pcm > decode.out || { cat err.txt >&2; fail "a cut mdat does not play what it holds"; }
cut_bytes=$(stat -c %s cut.pcm)
[ "$cut_bytes" -gt 0 ] && [ "$cut_bytes" -lt "$(stat -c %s whole.pcm)" ] || fail "a cut mdat gave $cut_bytes bytes"
cmp -s -n "$cut_bytes" cut.pcm whole.pcm || fail "a cut mdat plays other audio than the whole file's start"
expect_contains decode.out "The file ends before frame"
# That warning is the only report: the decoder, given the end of the stream after the cut, holds nothing and
# fails nothing.
expect_eq "$(grep -c '^event' decode.out)" 1 "a cut mdat's reports ($(grep '^event' decode.out | tr '\r\n' '  '))"

# A video track beside the audio.
ffprobe -v error -show_entries stream=codec_type -of csv=p=0 video.mp4 | tr -d '\r' | sort | tr '\n' ' ' > streams.txt
expect_eq "$(cat streams.txt)" "audio video " "video.mp4: streams"
decoded video.mp4 video.pcm
cmp -s video.pcm aac.pcm || fail "the audio beside a video track differs from the audio-only file's"
result info_aac > info.txt || { cat err.txt >&2; fail "info aac.m4a"; }
grep '^length ' info.txt > audio-length.txt
result info_video > info.txt || { cat err.txt >&2; fail "info video.mp4"; }
expect_eq "$(grep '^length ' info.txt)" "$(cat audio-length.txt)" "the length beside a video track"

# Ogg decoding through input probing, compared with Debian's decoders: Opus sample for sample with
# `opusdec --float` (exact count, float rounding), Vorbis within one step of `oggdec`, FLAC in Ogg
# byte-identical to `flac -d`; surround layouts; a chain of three streams with one subsong per link and
# seeking within and across links.
# Each part's console runs are made in one process (batch_run) before its checks.
# timeout: 1800 (past 900 s on two cores of a loaded machine when each of some 70 console runs was a Wine start)
source "$VORN_SOURCE_DIR/tests/inputs/ogg_fixtures.sh"

checked=0
# name codec rate channels seconds [reference channel order]
# oggdec writes 5.1 as L R C RR LFE RL (measured against the source WAV); the player gives WAVE order.
cases=$(cat <<'CASES'
opus_mono     opus   44100 1 1.3
opus_stereo   opus   48000 2 2
opus_3ch      opus   48000 3 1
opus_51       opus   48000 6 1
opus_71       opus   48000 8 1
vorbis_mono   vorbis 22050 1 1.5
vorbis_stereo vorbis 44100 2 2
vorbis_51     vorbis 48000 6 1 0,1,2,4,5,3
flac_stereo   flac   44100 2 2
flac_51       flac   48000 6 1
CASES
)
while read -r name codec rate channels seconds order; do
  make_wav "$name" "$rate" "$channels" "$seconds"
  case $codec in
    opus)
      opusenc --quiet "$name.wav" "$name.opus" || fail "opusenc $name"
      opusdec --quiet --float --rate 48000 "$name.opus" "$name.ref.wav" || fail "opusdec $name"
      batch_add "$name" decode "$PWD/$name.opus" 0 "$PWD/$name.raw" --float
      ;;
    vorbis)
      oggenc -Q "$name.wav" -o "$name.ogg" || fail "oggenc $name"
      oggdec -Q "$name.ogg" -o "$name.ref.wav" || fail "oggdec $name"
      batch_add "$name" decode "$PWD/$name.ogg" 0 "$PWD/$name.raw"
      ;;
    flac)
      flac -s --ogg -f "$name.wav" -o "$name.oga" || fail "flac --ogg $name"
      flac -s -d --ogg -f "$name.oga" -o "$name.ref.wav" || fail "flac -d $name"
      batch_add "$name" decode "$PWD/$name.oga" 0 "$PWD/$name.raw"
      ;;
  esac
done <<< "$cases"
batch_run
while read -r name codec rate channels seconds order; do
  batch_result "$name" || { cat err.txt >&2; fail "decode $name"; }
  case $codec in
    opus) compare "$name.raw" "$name.ref.wav" f32 1e-6 || fail "$name differs from opusdec" ;;
    vorbis) compare "$name.raw" "$name.ref.wav" s16 1 0 $order || fail "$name differs from oggdec" ;;
    flac) compare "$name.raw" "$name.ref.wav" s16 0 || fail "$name differs from flac -d" ;;
  esac
  checked=$((checked + 1))
done <<< "$cases"
expect_eq "$checked" 10 "decode cases run"

# Opus whose last page's granule position cuts off more than its last packet (the whole audio on one page,
# its end moved back from 31,200 frames to 5,272): playback ends at that granule, as opusdec and ffmpeg end
# it, and info gives the same length.
make_wav endtrim 48000 1 0.65
opusenc --quiet endtrim.wav endtrim_full.opus || fail "opusenc endtrim"
expect_eq "$(python3 "$VORN_SOURCE_DIR/tests/inputs/ogg_end_granule.py" endtrim_full.opus endtrim.opus 5272)" "3 31200" \
  "pages and frames of endtrim_full.opus (the audio on one page)"
opusinfo endtrim.opus > endtrim_info.txt 2>&1 || true   # it reports the long trim as an error
grep -q "more than one packet of end trimming" endtrim_info.txt || { cat endtrim_info.txt >&2; fail "opusinfo does not see the long end trim"; }
opusdec --quiet --float --rate 48000 endtrim.opus endtrim.ref.wav || fail "opusdec endtrim"
expect_eq "$(ffmpeg -v error -i endtrim.opus -f f32le - | wc -c)" $((5272 * 4)) "ffmpeg's decode of the end-trimmed Opus"
batch_add endtrim decode "$PWD/endtrim.opus" 0 "$PWD/endtrim.raw" --float
batch_add endtrim_seek decode "$PWD/endtrim.opus" 0 "$PWD/endtrim_seek.raw" --float --seek 0.05
batch_add endtrim_info info "$PWD/endtrim.opus"
batch_run
batch_result endtrim || { cat err.txt >&2; fail "decode endtrim"; }
compare endtrim.raw endtrim.ref.wav f32 1e-6 || fail "end-trimmed Opus differs from opusdec"
batch_result endtrim_seek || { cat err.txt >&2; fail "seek endtrim"; }
compare endtrim_seek.raw endtrim.ref.wav f32 1e-6 2400 || fail "end-trimmed Opus after a seek"
batch_result endtrim_info > endtrim.txt || { cat err.txt >&2; fail "info endtrim"; }
expect_eq "$(grep '^length' endtrim.txt)" "length $(python3 -c 'print(repr(5272 / 48000))')" "length of the end-trimmed Opus"

# Surround Opus and Vorbis keep the centre in the centre: a 3-channel WAV whose third (centre) channel alone
# carries a tone, encoded and decoded, has its sound in the third channel again (the encoders store it as
# the middle channel of L C R).
sox -V1 -D -n -r 48000 -b 16 -c 1 silent.wav synth 1 sine 0 vol 0
sox -V1 -D -n -r 48000 -b 16 -c 1 tone.wav synth 1 sine 440 vol 0.5
sox -V1 -M silent.wav silent.wav tone.wav lrc.wav || fail "sox lrc"
opusenc --quiet lrc.wav lrc.opus && oggenc -Q lrc.wav -o lrc.ogg || fail "encoding lrc"
for file in lrc.opus lrc.ogg; do
  batch_add "$file" decode "$PWD/$file" 0 "$PWD/$file.raw" --float
done
batch_run
for file in lrc.opus lrc.ogg; do
  batch_result "$file" || { cat err.txt >&2; fail "decode $file"; }
  python3 - "$file.raw" <<'PY' || fail "$file: the centre channel does not come back as the third channel"
import struct, sys
d = open(sys.argv[1], "rb").read()
v = struct.unpack(f"<{len(d)//4}f", d)
energy = [sum(x * x for x in v[c::3]) for c in range(3)]
sys.exit(0 if energy[2] > 10 * max(energy[0], energy[1]) else 1)
PY
done

# A chain of three streams (distinct serial numbers): one subsong per link, each with its own length and
# title; decoding link 1 gives the second file's audio; seeking within and across the link gives the
# samples decoding from the start gives.
make_wav c0 44100 2 1.5
make_wav c1 48000 1 2
make_wav c2 44100 2 1
oggenc -Q -s 101 -t First c0.wav -o c0.ogg && oggenc -Q -s 202 -t Second c1.wav -o c1.ogg && \
  oggenc -Q -s 303 -t Third c2.wav -o c2.ogg || fail "oggenc chain"
cat c0.ogg c1.ogg c2.ogg > chain.ogg
batch_add chain_info info "$PWD/chain.ogg"
for link in 0 1 2; do
  batch_add "link$link" decode "$PWD/chain.ogg" "$link" "$PWD/link$link.raw"
done
seeks=$(cat <<'CASES'
opus_stereo.opus  0 opus_stereo.ref.wav  f32 1e-6 48000 2 --float
vorbis_stereo.ogg 0 vorbis_stereo.ref.wav s16 1   44100 2
flac_stereo.oga   0 flac_stereo.ref.wav   s16 0   44100 2
chain.ogg         1 c1.ref.wav            s16 1   48000 1
chain.ogg         2 c2.ref.wav            s16 1   44100 2
CASES
)
seek_points="0 0.01 0.5 0.731 $(awk 'BEGIN { printf "%.6f", 0.9 }')"
while read -r file subsong ref format tolerance rate channels extra; do
  for seconds in $seek_points; do
    batch_add "seek_${file}_${subsong}_$seconds" decode "$PWD/$file" "$subsong" "$PWD/seek_${file}_${subsong}_$seconds.raw" \
      --seek "$seconds" $extra
  done
done <<< "$seeks"
batch_run
batch_result chain_info > chain.txt || { cat err.txt >&2; fail "info chain"; }
expect_eq "$(grep -c '^subsong' chain.txt)" 3 "subsongs of the chain"
expect_eq "$(grep '^length' chain.txt | tr '\n' ' ')" "length 1.5 length 2 length 1 " "link lengths"
expect_eq "$(grep -i '^meta title' chain.txt | tr '\n' ' ')" "meta title=First meta title=Second meta title=Third " "link titles"
for link in 0 1 2; do
  oggdec -Q "c$link.ogg" -o "c$link.ref.wav" || fail "oggdec c$link"
  batch_result "link$link" || { cat err.txt >&2; fail "decode link $link"; }
  compare "link$link.raw" "c$link.ref.wav" s16 1 || fail "link $link differs from its own file"
done

# Seeking: start, inside the first page, across pages and near the end, for every codec and in links.
while read -r file subsong ref format tolerance rate channels extra; do
  for seconds in $seek_points; do
    batch_result "seek_${file}_${subsong}_$seconds" || { cat err.txt >&2; fail "seek $file $seconds"; }
    skip=$(awk -v s="$seconds" -v r="$rate" -v c="$channels" 'BEGIN { printf "%d", int(s * r + 0.5) * c }')
    compare "seek_${file}_${subsong}_$seconds.raw" "$ref" "$format" "$tolerance" "$skip" || fail "$file (subsong $subsong): seeking to $seconds s"
  done
done <<< "$seeks"

# FLAC in Ogg whose headers end early: the header blocks after STREAMINFO dropped, STREAMINFO then flagged last (no header
# packet follows it), or left unflagged with the mapping header's count saying so (the first audio packet
# follows at once). Every variant decodes to the whole audio, from the start and after seeks.
make_wav short_head 44100 2 1
flac -s --ogg --no-padding -f short_head.wav -o short_head.oga || fail "flac --ogg short_head"
flac -s -d --ogg -f short_head.oga -o short_head.ref.wav || fail "flac -d short_head"
python3 - short_head.oga <<'PY' || fail "making the FLAC-in-Ogg files without a comment block"
import struct, sys

def crc(data):
    c = 0
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
            c &= 0xFFFFFFFF
    return c

data = open(sys.argv[1], "rb").read()
pages, pos = [], 0
while pos < len(data):
    count = data[pos + 26]
    body = sum(data[pos + 27:pos + 27 + count])
    pages.append(bytearray(data[pos:pos + 27 + count + body]))
    pos += 27 + count + body
# The header pages after the first (the comment block, a seek table): one block each, left out.
head, audio = pages[0], 1
while pages[audio][27 + pages[audio][26]] != 0xFF:
    assert pages[audio][26] == 1, "a header page holds more than one block"
    audio += 1
assert audio > 1, "no header page after the first"
for name, last, count in (("si_last", True, 0), ("si_last_counted", True, 1), ("unflagged", False, 0),
                          ("miscounted", False, 1)):
    first = bytearray(head)
    body = 27 + first[26]
    first[body + 7:body + 9] = struct.pack(">H", count)
    first[body + 13] = (first[body + 13] | 0x80) if last else (first[body + 13] & 0x7F)
    out = [first] + [bytearray(p) for p in pages[audio:]]
    for seq, page in enumerate(out):
        page[18:22] = struct.pack("<I", seq)
        page[22:26] = b"\0\0\0\0"
        page[22:26] = struct.pack("<I", crc(page))
    open(f"{name}.oga", "wb").write(b"".join(out))
PY
# flac -d reads the file whose STREAMINFO is flagged last: its samples are the original's.
flac -s -d --ogg -f si_last.oga -o si_last.ref.wav || fail "flac -d si_last"
cmp -s <(tail -c +45 si_last.ref.wav) <(tail -c +45 short_head.ref.wav) || fail "flac -d of si_last differs"
for name in si_last si_last_counted unflagged miscounted; do
  batch_add "$name" decode "$PWD/$name.oga" 0 "$PWD/$name.raw"
  for seconds in 0.01 0.5 0.9; do
    batch_add "seek_${name}_$seconds" decode "$PWD/$name.oga" 0 "$PWD/seek_${name}_$seconds.raw" --seek "$seconds"
  done
  batch_add "info_$name" info "$PWD/$name.oga"
done
batch_run
for name in si_last si_last_counted unflagged miscounted; do
  batch_result "$name" || { cat err.txt >&2; fail "decode $name"; }
  compare "$name.raw" si_last.ref.wav s16 0 || fail "$name: not every sample of flac -d"
  for seconds in 0.01 0.5 0.9; do
    batch_result "seek_${name}_$seconds" || { cat err.txt >&2; fail "seek $name $seconds"; }
    skip=$(awk -v s="$seconds" 'BEGIN { printf "%d", int(s * 44100 + 0.5) * 2 }')
    compare "seek_${name}_$seconds.raw" si_last.ref.wav s16 0 "$skip" || fail "$name: seeking to $seconds s"
  done
  batch_result "info_$name" > "$name.txt" || { cat err.txt >&2; fail "info $name"; }
  grep -q '^length 1$' "$name.txt" || { cat "$name.txt" >&2; fail "$name: length"; }
done

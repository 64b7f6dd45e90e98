# Musepack through input probing: files made by mpcenc decode within one least significant bit of mpcdec;
# chapters made by mpcchap are subsongs with sample-exact boundaries; tags written by the program are read by
# mutagen and mpcchap, chapter rewrites keep the chapters' start samples; damaged files fail cleanly and a
# failed write leaves the file as it was.
command -v mpcenc >/dev/null || fail "mpcenc (musepack-tools) is not installed"
source "$VORN_SOURCE_DIR/tests/inputs/flac_fixtures.sh"
PY=/usr/bin/python3
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"

# within_lsb OURS REF: same length, no 16-bit sample more than 1 apart.
within_lsb() {
  "$PY" - "$1" "$2" <<'PY' || exit 1
import struct, sys
a = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()
if len(a) != len(b): sys.exit("length %d vs %d bytes" % (len(a), len(b)))
n = len(a) // 2
x = struct.unpack('<%dh' % n, a); y = struct.unpack('<%dh' % n, b)
worst = max((abs(p - q) for p, q in zip(x, y)), default=0)
if worst > 1: sys.exit("largest difference %d" % worst)
PY
}

sox -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 3 sine 300-2000 whitenoise vol 0.5 || fail "sox"
mpcenc --silent --overwrite src.wav plain.mpc 2>/dev/null || fail "mpcenc"
mpcdec plain.mpc plain.ref.wav >/dev/null 2>&1 || fail "mpcdec"
data_chunk plain.ref.wav plain.ref.pcm
# The decode, the info and the seeks below in one process (batch_run) before their checks.
seeks=(1 1152 44100 100000)
batch_add plain-decode decode "$PWD/plain.mpc" 0 "$PWD/plain.pcm"
batch_add plain-info info "$PWD/plain.mpc"
for sample in "${seeks[@]}"; do
  seconds=$(awk -v s="$sample" 'BEGIN { printf "%.17g", s / 44100 }')
  batch_add "plain-seek$sample" decode "$PWD/plain.mpc" 0 "$PWD/seek$sample.pcm" --seek "$seconds"
done
batch_run
batch_result plain-decode || { cat err.txt >&2; fail "decode"; }
within_lsb plain.pcm plain.ref.pcm || fail "decoding differs from mpcdec by more than one LSB"

batch_result plain-info > info.txt || { cat err.txt >&2; fail "info"; }
for line in "subsong 0" "info codec=Musepack" "info encoding=lossy" "info streamversion=8" "info samplerate=44100" \
            "info channels=2" "length 3"; do
  expect_contains info.txt "$line"
done
grep -q "^info tool=mppenc " info.txt || { cat info.txt >&2; fail "no encoder text"; }

# Seeking: from the sample asked for, within one LSB of mpcdec's decode from there.
for sample in "${seeks[@]}"; do
  batch_result "plain-seek$sample" || { cat err.txt >&2; fail "seek $sample"; }
  tail -c +$((sample * 4 + 1)) plain.ref.pcm > expected.pcm
  within_lsb "seek$sample.pcm" expected.pcm || fail "seeking to sample $sample"
done

# Cut short (an interrupted download: the seek table and the end packet the header points to are gone, the
# last audio packet is cut): plays what mpcdec plays of it, within one LSB; the length shown is the stated
# one; a seek before the cut plays from there to the cut, one past it plays nothing; a title write is refused
# with the file unchanged.
head -c $(( $(stat -c %s plain.mpc) * 11 / 20 )) plain.mpc > cut.mpc
mpcdec cut.mpc cut.ref.wav >/dev/null 2>&1 || true   # reports the cut as an error, after what it decoded
data_chunk cut.ref.wav cut.ref.pcm
[ "$(stat -c %s cut.ref.pcm)" -gt 200000 ] || fail "mpcdec decoded too little of the cut file to compare with"
cp cut.mpc cut.orig
batch_add cut-decode decode "$PWD/cut.mpc" 0 "$PWD/cut.pcm"
batch_add cut-info info "$PWD/cut.mpc"
batch_add cut-seek decode "$PWD/cut.mpc" 0 "$PWD/cut-seek.pcm" --seek 1
batch_add cut-seek-past decode "$PWD/cut.mpc" 0 "$PWD/cut-seek-past.pcm" --seek 2.5
batch_add cut-write write "$PWD/cut.mpc" "title=x"
batch_run
batch_result cut-decode || { cat err.txt >&2; fail "decode a file cut short"; }
within_lsb cut.pcm cut.ref.pcm || fail "the file cut short plays other than mpcdec plays it"
batch_result cut-info > info.txt || { cat err.txt >&2; fail "info of a file cut short"; }
expect_contains info.txt "length 3"
batch_result cut-seek || { cat err.txt >&2; fail "seek in a file cut short"; }
tail -c +$((44100 * 4 + 1)) cut.ref.pcm > expected.pcm
within_lsb cut-seek.pcm expected.pcm || fail "seeking to 1 s in a file cut short"
batch_result cut-seek-past || { cat err.txt >&2; fail "seek past the cut"; }
expect_eq "$(stat -c %s cut-seek-past.pcm)" 0 "bytes decoded after a seek past the cut"
if batch_result cut-write; then fail "a title written behind a stream cut short"; fi
cmp -s cut.mpc cut.orig || fail "the refused write changed the file cut short"

# Chapters (mpcchap from a cue sheet, the first one after a pregap): subsongs 1..3, each exactly its stretch.
cat > t.cue <<'CUE'
FILE "src.wav" WAVE
  TRACK 01 AUDIO
    TITLE "One"
    PERFORMER "Band"
    INDEX 01 00:00:30
  TRACK 02 AUDIO
    TITLE "Two"
    PERFORMER "Band"
    INDEX 01 00:01:00
  TRACK 03 AUDIO
    TITLE "Three"
    PERFORMER "Band"
    INDEX 01 00:02:00
CUE
cp plain.mpc chap.mpc
mpcchap chap.mpc t.cue >/dev/null 2>&1 || fail "mpcchap"
inspect info "$PWD/chap.mpc" > info.txt || { cat err.txt >&2; fail "info chapters"; }
for n in 1 2 3; do expect_contains info.txt "subsong $n"; done
grep -q "^subsong 0" info.txt && fail "a file with chapters lists subsong 0"
grep -qiF "meta title=Two" info.txt || { cat info.txt >&2; fail "chapter 2's title"; }
chapter_checks=0
check_chapters() {  # check_chapters FILE: chapters 1..3 are samples 17640-44100, 44100-88200, 88200-end
  local file=$1 n first last
  chapter_checks=$((chapter_checks + 1))
  for n in 1 2 3; do
    batch_add "chapters$chapter_checks-$n" decode "$PWD/$file" "$n" "$PWD/ch$n.pcm"
  done
  batch_run   # the three decodes in one process
  while read -r n first last; do
    batch_result "chapters$chapter_checks-$n" || { cat err.txt >&2; fail "$file: decode chapter $n"; }
    "$PY" -c 'import sys; d = open("plain.ref.pcm", "rb").read(); a = int(sys.argv[1]) * 4
b = len(d) if sys.argv[2] == "end" else int(sys.argv[2]) * 4
open("ch.ref.pcm", "wb").write(d[a:b])' "$first" "$last"
    within_lsb "ch$n.pcm" ch.ref.pcm || fail "$file: chapter $n is not samples $first .. $last"
  done <<'CH'
1 17640 44100
2 44100 88200
3 88200 end
CH
}
check_chapters chap.mpc

# Chapter tags rewritten: the starts stay where they were (mpcchap dumps them), common fields go to the
# file's APEv2 tag, the audio stays. The file's own title, which every chapter's reads over, stays in that tag.
"$PY" -c 'import mutagen.apev2,sys; t=mutagen.apev2.APEv2(); t["Title"]="Whole"; t["Album"]="Record"; t.save(sys.argv[1])' chap.mpc ||
  fail "the file's APEv2 tag"
inspect write "$PWD/chap.mpc" "title=Second" --subsong 2 || { cat err.txt >&2; fail "write chapter 2"; }
expect_eq "$("$PY" -c 'import mutagen.apev2,sys; t=mutagen.apev2.APEv2(sys.argv[1]); print(t["Title"], t["Album"])' chap.mpc)" \
  "Whole Record" "the file's title and album after a chapter's title write"
rm -f dump.ini; mpcchap chap.mpc dump.ini >/dev/null 2>&1
grep -q '^\[17640\]' dump.ini && grep -q '^\[44100\]' dump.ini && grep -q '^\[88200\]' dump.ini || \
  { cat dump.ini >&2; fail "chapter starts moved"; }
grep -q 'Title="Second"' dump.ini || { cat dump.ini >&2; fail "the new chapter title is not in its CT packet"; }
inspect info "$PWD/chap.mpc" > info.txt || { cat err.txt >&2; fail "info after the chapter write"; }
grep -qiF "meta title=Second" info.txt || { cat info.txt >&2; fail "chapter 2's new title not read back"; }
expect_eq "$("$PY" -c 'import mutagen.musepack,sys; print(mutagen.musepack.Musepack(sys.argv[1]).tags["Artist"])' chap.mpc)" \
  "Band" "the common artist in the file's APEv2 tag"
check_chapters chap.mpc
mpcdec chap.mpc after.wav >/dev/null 2>&1 || fail "mpcdec cannot decode the rewritten file"

# Chapters with ReplayGain (mpcgain after mpcchap: each "CT" packet has its chapter's gain and peak, the header
# the file's): a title write on one chapter, or "Remove tags" on one chapter, leaves the header's track and
# album gains and peaks (as mutagen reads them) and the other chapters' gains and titles as they were.
cp plain.mpc gain.mpc
mpcchap gain.mpc t.cue >/dev/null 2>&1 || fail "mpcchap"
mpcgain gain.mpc >/dev/null 2>&1 || fail "mpcgain"
header_gains() {  # header_gains FILE: the stream header's title gain and peak, album gain and peak
  "$PY" -c 'import mutagen.musepack,sys; i=mutagen.musepack.Musepack(sys.argv[1]).info
print(i.title_gain, i.title_peak, i.album_gain, i.album_peak)' "$1"
}
chapter_lines() {  # chapter_lines FILE [SKIP]: "start gain peak title" per chapter but chapter SKIP, from mpcchap
  rm -f dump.ini; mpcchap "$1" dump.ini >/dev/null 2>&1
  "$PY" -c '
import configparser, sys
c = configparser.ConfigParser(); c.optionxform = str; c.read("dump.ini")
for n, s in enumerate(c.sections(), 1):
    if str(n) != sys.argv[1]:
        print(s, c[s].get("gain"), c[s].get("peak"), c[s].get("Title"))' "${2:-0}"
}
gains_before=$(header_gains gain.mpc)
"$PY" -c 'import sys; g = sys.argv[1].split(); sys.exit(not all(float(x) != 0 for x in g))' "$gains_before" || \
  fail "mpcgain left header gains out: $gains_before"
[ "$(chapter_lines gain.mpc | grep -c ' [1-9][0-9]* [1-9][0-9]* ')" = 3 ] || \
  { chapter_lines gain.mpc >&2; fail "mpcgain gave the chapters no gains"; }
others_before=$(chapter_lines gain.mpc 2)
for operation in write remove; do
  cp gain.mpc g.mpc
  if [ $operation = write ]; then
    inspect write "$PWD/g.mpc" "title=Second" --subsong 2 || { cat err.txt >&2; fail "title write on chapter 2"; }
    expect_eq "$(chapter_lines g.mpc | sed -n 2p | cut -d' ' -f4)" '"Second"' "chapter 2's title after the write"
  else
    inspect tag-remove "$PWD/g.mpc" --subsong 2 --flags 2 > remove.txt || { cat err.txt >&2; fail "Remove tags on chapter 2"; }
    expect_eq "$(chapter_lines g.mpc | sed -n 2p | cut -d' ' -f4)" None "chapter 2's title after Remove tags"
  fi
  expect_eq "$(header_gains g.mpc)" "$gains_before" "$operation on chapter 2: the header's gains and peaks"
  expect_eq "$(chapter_lines g.mpc 2)" "$others_before" "$operation on chapter 2: the other chapters"
  check_chapters g.mpc
done

# File-level tags and ReplayGain: written into the APEv2 tag and the RG packet, read by mutagen and by us.
cp plain.mpc tagged.mpc
inspect write "$PWD/tagged.mpc" "title=Tagged" artist=Us "replaygain_track_gain=-6.5 dB" "replaygain_track_peak=0.9" || \
  { cat err.txt >&2; fail "write tags"; }
expect_eq "$("$PY" -c 'import mutagen.musepack,sys; t=mutagen.musepack.Musepack(sys.argv[1]); print(t.tags["Title"], "/", round(t.info.title_gain, 2))' tagged.mpc)" \
  "Tagged / -6.5" "mutagen: the APEv2 title and the stream's title gain"
inspect info "$PWD/tagged.mpc" > info.txt || { cat err.txt >&2; fail "info tagged"; }
grep -qiF "meta title=Tagged" info.txt || { cat info.txt >&2; fail "our title not read back"; }
grep -qF "track_gain=-6.5" info.txt || { cat info.txt >&2; fail "our track gain not read back"; }
inspect decode "$PWD/tagged.mpc" 0 "$PWD/tagged.pcm" || { cat err.txt >&2; fail "decode tagged"; }
within_lsb tagged.pcm plain.ref.pcm || fail "tagging changed the audio"
# Every field removed: no trailing tag stays.
inspect write "$PWD/tagged.mpc" title= artist= "replaygain_track_gain=" "replaygain_track_peak=" || \
  { cat err.txt >&2; fail "remove tags"; }
tail -c 32 tagged.mpc | grep -q APETAGEX && fail "an empty info left an APEv2 tag"

# A title write keeps what the user did not change: the header's stored gains and peaks (the "RG" packet, here
# set by hand) and the APEv2 tag's ReplayGain items (added by mutagen) stay byte for byte; a changed track gain
# changes only its header field and its item.
"$PY" - plain.mpc rg.mpc <<'PY' || fail "could not make rg.mpc"
import struct, sys
import mutagen.apev2
d = bytearray(open(sys.argv[1], 'rb').read())
pos = 4
while d[pos:pos + 2] != b'RG':
    size = 0; n = 0
    while True:
        b = d[pos + 2 + n]; n += 1; size = size << 7 | (b & 0x7f)
        if not b & 0x80: break
    pos += size
# version 1; track gain -3.21 dB, track peak 7527, album gain -4.00 dB, album peak 7600
d[pos + 3:pos + 12] = bytes([1]) + struct.pack('>4H', 17416, 7527, 17618, 7600)
open(sys.argv[2], 'wb').write(d)
t = mutagen.apev2.APEv2()
t['Title'] = 'Old'; t['Artist'] = 'Someone'
t['REPLAYGAIN_TRACK_GAIN'] = '-3.21 dB'; t['REPLAYGAIN_TRACK_PEAK'] = '0.900000'
t['REPLAYGAIN_ALBUM_GAIN'] = '-4.00 dB'; t['REPLAYGAIN_ALBUM_PEAK'] = '0.950000'
t.save(sys.argv[2])
PY
ape_items() {  # ape_items FILE: the APEv2 items, one "key=value" a line, sorted
  "$PY" -c 'import mutagen.apev2,sys; t=mutagen.apev2.APEv2(sys.argv[1]); print("\n".join(sorted("%s=%s" % (k, t[k]) for k in t.keys())))' "$1"
}
rg_packet() {  # rg_packet FILE: the hex of the file's bytes up to the end of its "RG" packet's fields
  "$PY" -c '
import sys
d = open(sys.argv[1], "rb").read(); pos = 4
while d[pos:pos + 2] != b"RG":
    size = 0; n = 0
    while True:
        b = d[pos + 2 + n]; n += 1; size = size << 7 | (b & 0x7f)
        if not b & 0x80: break
    pos += size
print(d[:pos + 12].hex())' "$1"
}
ape_items rg.mpc | sed 's/^Title=Old$/Title=Written/' > rg.items.expected
rg_before=$(rg_packet rg.mpc)
cp rg.mpc rgw.mpc
inspect write "$PWD/rgw.mpc" "title=Written" || { cat err.txt >&2; fail "title write on rg.mpc"; }
ape_items rgw.mpc > rgw.items
diff rg.items.expected rgw.items >&2 || fail "the title write changed other APEv2 items"
expect_eq "$(rg_packet rgw.mpc)" "$rg_before" "the header up to the gain fields after the title write"
inspect decode "$PWD/rgw.mpc" 0 "$PWD/rgw.pcm" || { cat err.txt >&2; fail "decode rgw.mpc"; }
within_lsb rgw.pcm plain.ref.pcm || fail "the title write changed the audio"
inspect info "$PWD/rgw.mpc" > info.txt || { cat err.txt >&2; fail "info rgw"; }
grep -qiF "meta title=Written" info.txt || { cat info.txt >&2; fail "the written title is not read back"; }
# An ID3v1 tag behind the APEv2 tag (which ffmpeg then reads instead) stays, written from the new fields: the
# title the new one, the year and genre only it holds kept.
"$PY" -c 'import sys; t = b"TAG" + b"Old".ljust(30, b"\0") + b"Someone".ljust(60, b"\0") + b"2009" + bytes(30) + bytes([8])
open(sys.argv[1], "wb").write(open(sys.argv[2], "rb").read() + t)' rgv1.mpc rg.mpc || fail "could not make rgv1.mpc"
inspect write "$PWD/rgv1.mpc" "title=Written" || { cat err.txt >&2; fail "title write on rgv1.mpc"; }
expect_eq "$("$PY" -c 'import sys; t = open(sys.argv[1], "rb").read()[-128:]
print(t[:3].decode(), t[3:33].rstrip(b"\0").decode(), t[93:97].decode(), t[127])' rgv1.mpc)" "TAG Written 2009 8" \
  "the ID3v1 tag after the title write"
ape_items rgv1.mpc > rgv1.items
diff rg.items.expected rgv1.items >&2 || fail "the title write beside an ID3v1 tag changed other APEv2 items"
# A changed track gain: its header field and its item, nothing else.
cp rg.mpc rgg.mpc
inspect write "$PWD/rgg.mpc" "replaygain_track_gain=-7.5 dB" || { cat err.txt >&2; fail "gain write on rg.mpc"; }
ape_items rg.mpc | sed 's/^REPLAYGAIN_TRACK_GAIN=.*/REPLAYGAIN_TRACK_GAIN=-7.50 dB/' > rgg.items.expected
ape_items rgg.mpc > rgg.items
diff rgg.items.expected rgg.items >&2 || fail "the gain write changed other APEv2 items"
expected_rg=$("$PY" -c 'import sys,struct; h=sys.argv[1]; g=struct.pack(">H", int((64.82 + 7.5) * 256 + 0.5)).hex(); print(h[:-16] + g + h[-12:])' "$rg_before")
expect_eq "$(rg_packet rgg.mpc)" "$expected_rg" "the header after the gain write: only the track gain changed"

# Silence: the encoder writes each silent frame in a few bits, down to audio packets of one byte (four frames
# a packet); each plays as long as mpcdec plays it, all zeros.
sox -V1 -D -n -r 44100 -b 16 -c 2 silence.wav trim 0 1.5 || fail "sox silence"
for frames in 1 3; do
  mpcenc --silent --overwrite --num_frames $frames silence.wav "silence$frames.mpc" 2>/dev/null || fail "mpcenc silence"
  mpcdec "silence$frames.mpc" "silence$frames.ref.wav" >/dev/null 2>&1 || fail "mpcdec silence"
  data_chunk "silence$frames.ref.wav" "silence$frames.ref.pcm"
  inspect decode "$PWD/silence$frames.mpc" 0 "$PWD/silence$frames.pcm" || { cat err.txt >&2; fail "decode silence$frames.mpc"; }
  expect_eq "$(stat -c %s "silence$frames.pcm")" "$(stat -c %s "silence$frames.ref.pcm")" "silence$frames.mpc: bytes decoded"
  "$PY" -c 'import sys; sys.exit(any(open(sys.argv[1], "rb").read()))' "silence$frames.pcm" || fail "silence$frames.mpc: not all zeros"
done

# Streams of an early encoder version (mppenc 1.30.0), whose seek table puts the first audio packet 4 bytes
# before where it is: old.mpc written byte by byte (sv8_old_layout.py); and plain.mpc with its table's entries
# moved the same 4 bytes.
# Each plays as mpcdec plays it, from the start and after seeks, and info gives its length.
"$PY" "$VORN_SOURCE_DIR/tests/inputs/musepack/sv8_old_layout.py" old.mpc || fail "writing the early encoder's layout"
"$PY" - plain.mpc oldtable.mpc <<'PY' || fail "moving the seek table's entries"
import os, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/inputs/musepack"))
from sv8_numbers import number, field
d = bytearray(open(sys.argv[1], "rb").read())
pos = 4
while d[pos:pos + 2] != b"SO":
    pos += number(d, pos + 2)[0]
st = pos + number(d, number(d, pos + 2)[1])[0]
assert d[st:st + 2] == b"ST"
size, body = number(d, st + 2)
count, at = number(d, body)
# Behind the count: 4 bits, then the first two entries as numbers (the others are differences and stay).
bits = "".join(f"{x:08b}" for x in d[at:st + size])
new, i = bits[:4], 4
for _ in range(min(count, 2)):
    entry = 0
    while True:
        b = int(bits[i:i + 8], 2); i += 8
        entry = entry << 7 | (b & 0x7F)
        if not b & 0x80: break
    new += "".join(f"{x:08b}" for x in field(entry - 4))
new += bits[i:]
assert len(new) == len(bits)
d[at:st + size] = int(new, 2).to_bytes(len(new) // 8, "big")
open(sys.argv[2], "wb").write(d)
PY
mpcdec old.mpc old.ref.wav 2>&1 | grep -q "^66014 samples decoded" || fail "mpcdec does not decode 66,014 samples of old.mpc"
mpcdec oldtable.mpc oldtable.ref.wav >/dev/null 2>&1 || fail "mpcdec oldtable.mpc"
# The infos and seeks of both files in one process (batch_run) before their checks.
for name in old oldtable; do
  batch_add "$name-info" info "$PWD/$name.mpc"
  for sample in 0 1 4700 44100; do
    seconds=$(awk -v s="$sample" 'BEGIN { printf "%.17g", s / 44100 }')
    batch_add "$name-seek$sample" decode "$PWD/$name.mpc" 0 "$PWD/$name.seek$sample.pcm" --seek "$seconds"
  done
done
batch_run
for name in old oldtable; do
  data_chunk "$name.ref.wav" "$name.ref.pcm"
  frames=$(( $(stat -c %s "$name.ref.pcm") / 4 ))
  batch_result "$name-info" > info.txt || { cat err.txt >&2; fail "info $name.mpc"; }
  expect_contains info.txt "length $("$PY" -c "print(repr($frames / 44100).removesuffix('.0'))")"
  for sample in 0 1 4700 44100; do
    batch_result "$name-seek$sample" || { cat err.txt >&2; fail "$name.mpc from sample $sample"; }
    tail -c +$((sample * 4 + 1)) "$name.ref.pcm" > expected.pcm
    within_lsb "$name.seek$sample.pcm" expected.pcm || fail "$name.mpc from sample $sample"
  done
done

# Damaged and foreign files.
printf 'MPCKnot really a musepack stream' > bogus.mpc
if inspect info "$PWD/bogus.mpc"; then fail "a bogus file opened"; fi
expect_error "Unsupported format or corrupted file" exception_io_data
# A write that cannot be done (a version-8 stream whose RG packet is gone) leaves the file as it was.
"$PY" - plain.mpc norg.mpc <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
pos = 4
while pos < len(d):
    size = 0; n = 0
    while True:
        b = d[pos + 2 + n]; n += 1; size = size << 7 | (b & 0x7f)
        if not b & 0x80: break
    if d[pos:pos + 2] == b'RG':
        d[pos:pos + 2] = b'XG'   # an unknown packet now: decoders skip it
        break
    pos += size
open(sys.argv[2], 'wb').write(d)
PY
cp norg.mpc norg.orig
if inspect write "$PWD/norg.mpc" "replaygain_track_gain=-3 dB"; then fail "ReplayGain written without an RG packet"; fi
cmp -s norg.mpc norg.orig || fail "the failed write changed the file"

# A chapter write that fails part way (a stream cut off before its end packet) leaves the file as it was.
cp plain.mpc cutchap.mpc
mpcchap cutchap.mpc t.cue >/dev/null 2>&1 || fail "mpcchap"
head -c $(( $(stat -c %s cutchap.mpc) - 3 )) cutchap.mpc > cut.tmp && mv cut.tmp cutchap.mpc
cp cutchap.mpc cutchap.orig
if inspect write "$PWD/cutchap.mpc" "title=x" --subsong 1; then fail "chapters written into a stream without its end"; fi
cmp -s cutchap.mpc cutchap.orig || fail "the failed chapter write changed the file"
ls | grep -qi '^temp-.*\.tmp$' && fail "the failed chapter write left its temporary file"
# A stream that states no length (version 8, "SH" with 0 samples and a good checksum) is refused: the decoding
# library sizes its seek table from that count and would write past it while decoding a longer stream.
sox -V1 -D -n -r 44100 -b 16 -c 2 long.wav synth 6 sine 440 vol 0.5 || fail "sox"
mpcenc --silent --overwrite long.wav long.mpc 2>/dev/null || fail "mpcenc"
"$PY" - long.mpc nolength.mpc <<'PY' || fail "could not make nolength.mpc"
import os, sys
sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests/inputs/musepack"))
from sv8_numbers import number, field
import zlib
d = open(sys.argv[1], 'rb').read()
assert d[:4] == b'MPCK' and d[4:6] == b'SH'
size, body = number(d, 6)
payload = d[body:4 + size]
version = payload[4:5]
samples, at = number(payload, 5)
assert samples > 0
rest = version + b'\x00' + payload[at:]
packet = zlib.crc32(rest).to_bytes(4, 'big') + rest
n = 2 + len(packet) + 1
head = b'SH' + field(n)
assert len(head) == 3
open(sys.argv[2], 'wb').write(d[:4] + head + packet + d[4 + size:])
PY
if inspect decode "$PWD/nolength.mpc" 0 "$PWD/nolength.pcm"; then fail "a stream of no stated length was decoded"; fi
true

# Mutation test of every parser (parser_mutants.exe): small valid files of each input format made here by
# Debian's encoders, the tag, cue, language and configuration fixtures made by the program itself; 600
# mutants of each (200 of the slower MPEG formats and WMA; VORN_MUTANTS=N sets another count) go through open,
# info, decode, seek and a tag write (those with tags at their ends, WavPack, Musepack and MP3, also through
# "Remove tags"), and the structural attacks in fixtures/attacks one each. A failure line names
# the start number and mutant number that replay it:
#   wine parser_mutants.exe FIXTURES SCRATCH --only NAME --start S --mutant K
#   wine parser_mutants.exe FIXTURES SCRATCH --only attacks --mutant K
# timeout: 1800 (170 s at the end of a suite run; 805 s to past 900 s beside the rest of the suite on eight cores)
PY=/usr/bin/python3
for tool in sox flac oggenc opusenc wavpack mpcenc ffmpeg mkvmerge lame twolame; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
mkdir fixtures scratch
cd fixtures
# Short sources keep every mutant quick (a tag write copies the file): 0.07 s of stereo sweep and noise (the
# same noise every run, so that a start number and mutant number replay the same file), in
# several frames or blocks where the encoder lets us choose.
sox -R -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 0.07 sine 300-2000 whitenoise vol 0.4 || fail "sox"
flac -s -b 1152 --no-padding -T TITLE=Fixture -T ARTIST=Someone -T REPLAYGAIN_TRACK_GAIN=-2.00 -o t.flac src.wav \
  || fail "flac"
flac -s -b 1152 --ogg --serial-number=1 --no-padding -T TITLE=Fixture -o t.oga src.wav || fail "ogg flac"
oggenc -Q -s 1 -q 0 -t Fixture -a Someone -o t.ogg src.wav || fail "oggenc"
opusenc --quiet --serial 1 --bitrate 32 --title Fixture --artist Someone src.wav t.opus || fail "opusenc"
# WavPack in three small blocks (damage costs one block), from a shorter source: the WavPack library reads a
# file in many small pieces, which makes each tag write slow.
sox -R -V1 src.wav short.wav trim 0 0.03 || fail "sox trim"
wavpack -q -y --blocksize=512 -w "Title=Fixture" short.wav -o t.wv || fail "wavpack"
ffmpeg -nostdin -v error -y -i src.wav -metadata title=Fixture -metadata artist=Someone t.wav || fail "wav"
ffmpeg -nostdin -v error -y -i src.wav -rf64 always t.rf64.wav || fail "rf64"
sox -R -V1 src.wav -t w64 t.w64 || fail "wave64"
mpcenc --silent --quality 2 --tag Title=Fixture src.wav t.mpc || fail "mpcenc"
# The Musepack file's APEv2 tag without its header (WavPack's keeps one): only its items say where it begins.
"$PY" - t.mpc <<'PY' || fail "APE header"
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
size, count, flags = struct.unpack_from("<III", d, len(d) - 20)
assert d[-32:-24] == b"APETAGEX" and flags & 0x80000000
start = len(d) - size - 32
assert d[start:start + 8] == b"APETAGEX"
del d[start:start + 32]
struct.pack_into("<I", d, len(d) - 12, flags & ~0x80000000)
open(sys.argv[1], "wb").write(d)
PY
ffmpeg -nostdin -v error -y -i src.wav -c:a alac t.m4a || fail "alac"
"$PY" "$VORN_SOURCE_DIR/tests/inputs/alac_frames.py" t.m4a t.alacframes || fail "alac frames"
# MP4: ALAC in two chapters with items, the movie box first (a cover and a freeform item added by mutagen).
printf ';FFMETADATA1\ntitle=Fixture\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=30\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=30\nEND=70\ntitle=Two\n' \
  > chapters.txt
ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac \
  -movflags +faststart t.chapters.m4a || fail "mp4"
"$PY" -c 'import sys, mutagen.mp4 as m; f = m.MP4(sys.argv[1]); f["covr"] = [m.MP4Cover(b"\xff\xd8\xff\xe0" + bytes(40))]; f["----:com.apple.iTunes:iTunSMPB"] = [m.MP4FreeForm(b" 0 0 0 C00")]; f["trkn"] = [(1, 2)]; f.save()' \
  t.chapters.m4a || fail "mutagen"
# Matroska: FLAC with tags, two chapters and an attached picture; WebM: the Opus stream.
printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:00:00.030\nCHAPTER02NAME=Two\n' > mkv-chapters.txt
printf '<Tags><Tag><Simple><Name>TITLE</Name><String>Fixture</String></Simple></Tag></Tags>' > tags.xml
head -c 64 /dev/zero > cover.jpg
mkvmerge -q --deterministic 1 -o t.mka --chapters mkv-chapters.txt --global-tags tags.xml --attachment-mime-type image/jpeg \
  --attach-file cover.jpg t.flac || fail "mkvmerge"
ffmpeg -nostdin -v error -y -i t.opus -c copy -fflags +bitexact t.webm || fail "webm"
# MPEG audio: MP3 with a Xing and LAME header (VBR), without one (CBR), and with a VBRI header in place of the
# first frame (no Debian encoder writes one); MP2; MP1 (no Debian tool encodes Layer I).
lame -S -V 5 src.wav t.mp3 || fail "lame vbr"
lame -S -b 128 -t src.wav t.cbr.mp3 || fail "lame cbr"
"$PY" - t.cbr.mp3 t.vbri.mp3 <<'PY' || fail "vbri"
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
frames = 0
pos = 0
sizes = []
while pos + 4 <= len(d) and d[pos] == 0xFF:
    size = 144 * 128000 // 44100 + (d[pos + 2] >> 1 & 1)
    sizes.append(size)
    pos += size
toc = b"".join(struct.pack(">H", s) for s in sizes[1:])
head = b"VBRI" + struct.pack(">HHHIIHHHH", 1, 576, 75, len(d), len(sizes) - 1, len(sizes) - 1, 1, 2, 1) + toc
d[36:36 + len(head)] = head
open(sys.argv[2], "wb").write(d)
PY
twolame --quiet -b 128 src.wav t.mp2 || fail "twolame"
"$PY" "$VORN_SOURCE_DIR/tests/compressed_inputs/mp1_frames.py" t.mp1 10 || fail "mp1"
# M4A: AAC with the movie box first, and AAC and ALAC with it last, each with two chapters, items and a cover.
ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a aac -b:a 64k \
  -movflags +faststart t.aac.m4a || fail "aac"
ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a aac -b:a 64k \
  t.aac.last.m4a || fail "aac last"
ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac \
  t.alac.last.m4a || fail "alac last"
for f in t.aac.m4a t.aac.last.m4a t.alac.last.m4a; do
  "$PY" -c 'import sys, mutagen.mp4 as m; f = m.MP4(sys.argv[1]); f["covr"] = [m.MP4Cover(b"\xff\xd8\xff\xe0" + bytes(40))]; f["\xa9ART"] = ["Someone"]; f.save()' \
    "$f" || fail "mutagen $f"
done
# WMA (wmav2), as the WMA tests make it.
ffmpeg -nostdin -v error -y -i src.wav -c:a wmav2 -b:a 64k -metadata title=Fixture -metadata artist=Someone t.wma \
  || fail "wma"
# Structural attacks: deep nesting, extreme sizes and counts (attack_files.py), and Matroska records aimed at
# thousands of targets, made by mkvmerge: one Tag aimed at 20,000 track UIDs, 10,000 chapters beside 5,000
# file-level tags, and chapters and simple tags nested 2,000 deep.
"$PY" "$VORN_SOURCE_DIR/tests/mutation/attack_files.py" . attacks || fail "attack files"
"$PY" - <<'PY' || fail "matroska attack sources"
X = "<?xml version=\"1.0\"?>"
n = 20000
open("uids.xml", "w").write(X + "<Tags><Tag><Targets>" + "".join("<TrackUID>%d</TrackUID>" % (i + 1) for i in range(n))
                            + "</Targets><Simple><Name>TITLE</Name><String>Many</String></Simple></Tag></Tags>")
open("many-chapters.xml", "w").write(X + "<Chapters><EditionEntry>" + "".join(
    "<ChapterAtom><ChapterUID>%d</ChapterUID><ChapterTimeStart>00:00:00.%03d</ChapterTimeStart></ChapterAtom>"
    % (i + 1, i % 60) for i in range(10000)) + "</EditionEntry></Chapters>")
open("file-tags.xml", "w").write(X + "<Tags>" + "".join(
    "<Tag><Simple><Name>F%d</Name><String>value</String></Simple></Tag>" % i for i in range(5000)) + "</Tags>")
d = 2000
open("deep-chapters.xml", "w").write(X + "<Chapters><EditionEntry>" + "".join(
    "<ChapterAtom><ChapterUID>%d</ChapterUID><ChapterTimeStart>00:00:00.000</ChapterTimeStart>" % (i + 1)
    for i in range(d)) + "</ChapterAtom>" * d + "</EditionEntry></Chapters>")
open("deep-tags.xml", "w").write(X + "<Tags><Tag>" + "<Simple><Name>A</Name><String>b</String>" * d + "</Simple>" * d
                                 + "</Tag></Tags>")
PY
mkvmerge -q -o attacks/mka-tag-20000-uids.mka --global-tags uids.xml t.flac || fail "mkvmerge uids"
mkvmerge -q -o attacks/mka-10000-chapters-5000-file-tags.mka --chapters many-chapters.xml --global-tags file-tags.xml \
  t.flac || fail "mkvmerge chapters"
mkvmerge -q -o attacks/mka-nest-chapters.mka --chapters deep-chapters.xml t.flac || fail "mkvmerge deep chapters"
mkvmerge -q -o attacks/mka-nest-simple-tags.mka --global-tags deep-tags.xml t.flac || fail "mkvmerge deep tags"
# MP4 chapters with large fields: 1,000 chapters of 2 ms each over a file with a 200 KB comment.
sox -R -V1 -n -r 44100 -b 16 -c 2 silence.wav trim 0 2.1 || fail "sox silence"
"$PY" -c 'print(";FFMETADATA1\n" + "".join("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=%s\n" % (2 * i, 2 * i + 2, "c" * 200) for i in range(1000)))' \
  > many-mp4-chapters.txt
ffmpeg -nostdin -v error -y -i silence.wav -i many-mp4-chapters.txt -map 0:a -map_chapters 1 -c:a alac \
  attacks/mp4-1000-chapters-large-fields.m4a || fail "mp4 chapters"
"$PY" -c 'import sys, mutagen.mp4 as m; f = m.MP4(sys.argv[1]); f["\xa9cmt"] = ["x" * 200000]; f["\xa9lyr"] = ["y" * 200000]; f.save()' \
  attacks/mp4-1000-chapters-large-fields.m4a || fail "mutagen chapters"
ls attacks | wc -l >&2
cd ..
ls -l fixtures >&2

# Three groups of the formats run side by side (the program itself is single-threaded). Wine's loader now and
# then dies (status 139) at the program's exit, after its last line: a group that had printed "all mutants
# handled" is then done, not run again whole (the wrapper's own retry would); one that died before its end runs
# again, up to three times in all.
run_group() {
  local try rc
  for try in 1 2 3; do
    VORN_WINE_NO_RETRY=1 wine "$VORN_BUILD_DIR/tests/parser_mutants.exe" "$(winpath "$PWD/fixtures")" \
      "$(winpath "$PWD/scratch$1")" --only "$2" ${VORN_MUTANTS:+--mutants "$VORN_MUTANTS"} > "out$1.txt" 2> "err$1.txt"
    rc=$?
    [ $rc -eq 139 ] || return $rc
    if grep -q "^all mutants handled" "out$1.txt"; then
      echo "parsers: Wine's loader died (status 139) at the exit of group ${1:-1} after its whole run: taken as done" >&2
      return 0
    fi
    grep -q "^FAILED" "out$1.txt" && return 1
    echo "parsers: Wine's loader died (status 139) in group ${1:-1} before its end: running it again" >&2
  done
  return $rc
}
mkdir scratch2 scratch3
set +e
run_group "" wavpack,vorbis,opus,alac,language,cue,wavtags,config,mp4,matroska,wma & first=$!
run_group 2 oggflac,flac,wav,rf64,wave64,musepack,tags,webm,mp3,mp3-cbr,mp3-vbri & second=$!
run_group 3 m4a-aac,m4a-aac-last,m4a-alac-last,mp2,mp1,attacks
rc3=$?
wait $first
rc1=$?
wait $second
rc2=$?
set -e
cat out.txt out2.txt out3.txt
cat err.txt err2.txt err3.txt >&2
[ $rc1 -eq 0 ] && [ $rc2 -eq 0 ] && [ $rc3 -eq 0 ] \
  || fail "parser mutants failed (exit $rc1, $rc2, $rc3): see the FAIL, CRASH or HANG lines above"
for out in out.txt out2.txt out3.txt; do
  grep -q "^all mutants handled" $out || fail "the run did not finish ($out)"
done

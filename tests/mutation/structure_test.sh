# Structure-aware mutation test (structure_mutants.py): small files of each container format, made here by
# Debian's encoders in two versions each (the second is where spliced units come from), have whole units
# swapped, duplicated, deleted, truncated, moved, spliced or given a length off by a few bytes; Matroska
# attacks add laced and header-stripped blocks by the thousand and sizes left unknown. ffmpeg decodes every
# mutant natively; parser_mutants.exe --files runs each through the info reader, the decoder and a tag write
# (one Wine process per group of formats). Per format the table gives the mutants run, their outcomes and how
# many of those ffmpeg decodes whole (without an error, and at least half the original's samples) are refused
# here; where ffmpeg decodes a mutant whole and any reader here takes it, every reader must take it and a written
# title must read back: such disagreements are listed and counted. The test fails on a crash, a hang, a failure
# other than memory, a refused write that changed its file, a disagreement or a title lost after an accepted
# write (save the mutants structure_mutants.py lists as waiting for a mend). VORN_STRUCTURE_MUTANTS=N sets the mutants per format (30), VORN_STRUCTURE_START the random start; a
# mutant is made again with
#   structure_mutants.py make FIXTURES OUT --start S --only FORMAT
PY=/usr/bin/python3
for tool in sox flac oggenc opusenc ffmpeg mkvmerge lame twolame; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
started=$(date +%s)
mkdir fixtures scratch-a scratch-b scratch-c scratch-d scratch-e
cd fixtures
sox -R -V1 -D -n -r 44100 -b 16 -c 2 src.wav synth 0.07 sine 300-2000 whitenoise vol 0.4 || fail "sox"
sox -R -V1 -D -n -r 44100 -b 16 -c 2 src2.wav synth 0.05 square 440 vol 0.3 || fail "sox 2"
printf ';FFMETADATA1\ntitle=Fixture\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=30\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=30\nEND=70\ntitle=Two\n' \
  > chapters.txt
printf '<Tags><Tag><Simple><Name>TITLE</Name><String>Fixture</String></Simple></Tag></Tags>' > tags.xml
printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:00:00.030\nCHAPTER02NAME=Two\n' > mkv-chapters.txt
for n in "" 2; do
  src=src$n.wav
  flac -s -b 1152 --no-padding -T TITLE=Fixture -o t$n.flac $src || fail "flac"
  flac -s -b 1152 --ogg --serial-number=1 --no-padding -T TITLE=Fixture -o t$n.oga $src || fail "ogg flac"
  oggenc -Q -s 1 -q 0 -t Fixture -o t$n.ogg $src || fail "oggenc"
  opusenc --quiet --serial 1 --bitrate 32 --title Fixture $src t$n.opus || fail "opusenc"
  ffmpeg -nostdin -v error -y -i $src -metadata title=Fixture t$n.wav || fail "wav"
  ffmpeg -nostdin -v error -y -i t$n.opus -c copy -fflags +bitexact t$n.webm || fail "webm"
  lame --quiet -V 5 $src t$n.mp3 || fail "lame"
  twolame --quiet -b 128 $src t$n.mp2 || fail "twolame"
  ffmpeg -nostdin -v error -y -i $src -c:a wmav2 -b:a 64k -metadata title=Fixture t$n.wma || fail "wma"
done
mkvmerge -q --deterministic 1 -o t.mka --chapters mkv-chapters.txt --global-tags tags.xml t.flac || fail "mkvmerge"
mkvmerge -q --deterministic 1 -o t2.mka t2.flac || fail "mkvmerge 2"
# MP4: ALAC with chapters and the movie box first, ALAC and AAC with it last, AAC with it first; the second
# versions without chapters.
ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac \
  -movflags +faststart t.chapters.m4a || fail "mp4"
ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a alac \
  t.alac.last.m4a || fail "alac last"
ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a aac -b:a 64k \
  -movflags +faststart t.aac.m4a || fail "aac"
ffmpeg -nostdin -v error -y -i src.wav -i chapters.txt -map 0:a -map_metadata 1 -map_chapters 1 -c:a aac -b:a 64k \
  t.aac.last.m4a || fail "aac last"
ffmpeg -nostdin -v error -y -i src2.wav -metadata title=Fixture -c:a alac t2.alac.m4a || fail "alac 2"
ffmpeg -nostdin -v error -y -i src2.wav -metadata title=Fixture -c:a aac -b:a 64k -movflags +faststart t2.aac.m4a \
  || fail "aac 2"
cd ..
"$PY" "$VORN_SOURCE_DIR/tests/mutation/structure_mutants.py" make fixtures mutants \
  --start "${VORN_STRUCTURE_START:-20261212}" --count "${VORN_STRUCTURE_MUTANTS:-30}" || fail "structure mutants"

# ffmpeg's verdict on each mutant: its status, 0 only when it decodes without an error (it stops at the first
# one, and some of the attacks would keep it busy for minutes otherwise), and the samples it gives (one channel).
# ffmpeg ends cleanly, with no audio, on an MP4 whose sample table is cut short or misread: the summary counts a
# decode as whole only when it also gives at least half the samples of the file the mutant was made from.
decode_count() {
  ls "$@" | xargs -P 4 -I{} sh -c \
    '{ timeout 60 ffmpeg -nostdin -v error -xerror -i "$1" -ac 1 -f s16le - 2>"$1.log"; echo $? > "$1.status"; } |
       wc -c > "$1.bytes"
     if [ "$(cat "$1.status")" = 0 ] && [ ! -s "$1.log" ]; then s=0; else s=1; fi
     echo "${1##*/} $s $(( $(cat "$1.bytes") / 2 ))"; rm -f "$1.log" "$1.status" "$1.bytes"' _ {}
}
decode_count mutants/*/* > ffmpeg.txt || fail "ffmpeg"
decode_count fixtures/t*.m4a fixtures/t*.mka fixtures/t*.webm fixtures/t*.wav fixtures/t*.flac fixtures/t*.ogg \
  fixtures/t*.opus fixtures/t*.oga fixtures/t*.mp3 fixtures/t*.mp2 fixtures/t*.wma > originals.txt || fail "ffmpeg originals"
echo "ffmpeg: $(wc -l < ffmpeg.txt) mutants in $(( $(date +%s) - started )) s" >&2

# The groups run side by side, one Wine process each.
run_group() {
  wine "$VORN_BUILD_DIR/tests/parser_mutants.exe" "$(winpath "$PWD/fixtures")" "$(winpath "$PWD/scratch-$1")" \
    --files "$(winpath "$PWD/mutants/$1")" > "out-$1.txt" 2> "err-$1.txt"
}
set +e
pids=""
for group in a b c d e; do
  run_group $group & pids="$pids $!"
done
status=0
for pid in $pids; do
  wait $pid || status=1
done
set -e
cat err-*.txt >&2
grep -h "^CRASH\|^HANG" err-*.txt > crashes.txt || true
cat crashes.txt out-*.txt > outcomes.txt
summary=0
"$PY" "$VORN_SOURCE_DIR/tests/mutation/structure_mutants.py" summarise ffmpeg.txt originals.txt outcomes.txt > summary.txt || summary=$?
cat summary.txt
echo "structure mutants: $(( $(date +%s) - started )) s" >&2
[ $summary -eq 0 ] || fail "structure mutants failed: see the FAILURE lines above"
for group in a b c d e; do
  grep -q "^all files handled\|^FAILED" out-$group.txt || fail "the run of group $group did not finish (status $status)"
done

# WMA files with more than their audio stream, and odd packet sizes, through input probing and the Windows Media
# runtime: each plays the stream ffmpeg plays, as long and alike.
source "$VORN_SOURCE_DIR/tests/compressed_inputs/wma/wma_fixtures.sh"

# mp3_picture: 16 kHz mono MP3 beside a JPEG stream; bitrates: two encodings of one content excluding each other (a
# Mutual Exclusion Object; 8 kHz at 24 kb/s first, 16 kHz at 32 kb/s second): the one of the higher bitrate plays
# (ffmpeg's choice of best stream) and info gives its rate; big_picture: a 97 KB picture inside the header (a
# Metadata Library entry written by mutagen), and big_picture_packet, whose File Properties state packets four
# times the size of its one packet (wma_fixtures.sh); sizes_*: the File
# Properties' minimum and maximum packet sizes changed (ffmpeg takes the maximum). Info and decode both give the
# stream ffmpeg decodes, as long to within one frame and alike to 40 dB, and a title write keeps the audio (and
# for the big pictures, so does Remove tags); where the maximum is 0 every command refuses the file, saying so.
make_stream_files
ffprobe -v error -show_entries stream=index,sample_rate,bit_rate -of csv=p=0 bitrates.wma > probe.txt
grep -qx "1,16000,32000" probe.txt || { cat probe.txt >&2; fail "bitrates.wma: ffprobe does not see the 16 kHz stream second"; }
# name  ffmpeg's stream  rate  lag of ours behind ffmpeg's (frames: ffmpeg's WMA decode leaves out the first
# frame of the source, 512 samples at 16 kHz; its MP3 decode does not)  decodes (a choice among streams that
# varies from run to run shows in a few)
while read -r name stream rate lag runs; do
  ffmpeg -nostdin -v error -y -i "$name.wma" -map "0:$stream" -f s16le -acodec pcm_s16le "$name.ref.raw" || fail "ffmpeg decode of $name"
  inspect info "$PWD/$name.wma" > "$name.info" || { cat err.txt >&2; fail "info $name"; }
  grep -qx "info samplerate=$rate" "$name.info" || { cat "$name.info" >&2; fail "$name: info gives another rate than $rate"; }
  for run in $(seq "$runs"); do
    inspect decode "$PWD/$name.wma" 0 "$PWD/$name.raw" || { cat err.txt >&2; fail "decode $name"; }
    ours=$(( $(stat -c %s "$name.raw") / 2 )) ref=$(( $(stat -c %s "$name.ref.raw") / 2 ))
    [ $((ours - ref)) -le 2048 ] && [ $((ref - ours)) -le 2048 ] || fail "$name (run $run): $ours samples, ffmpeg $ref"
    read -r _ shift _ snr _ _ _ _ <<< "$("$PY" "$ALIGN" "$name.raw" "$name.ref.raw" 1 "$lag" 2048 "$lag")"
    "$PY" -c "import sys; sys.exit(0 if $snr >= 40 and abs($shift - $lag) <= 64 else 1)" ||
      fail "$name (run $run): shift $shift (expected $lag), SNR $snr dB against ffmpeg's"
  done
  cp "$name.wma" "$name.written.wma"
  inspect write "$PWD/$name.written.wma" title=x || { cat err.txt >&2; fail "write $name"; }
  cmp -s <(after_header "$name.wma") <(after_header "$name.written.wma") || fail "$name: the write changed the audio"
  expect_eq "$("$PY" -c 'import sys; from mutagen.asf import ASF; print(ASF(sys.argv[1])["Title"][0])' "$name.written.wma")" \
    x "the title mutagen reads in $name after the write"
  case $name in
    big_picture*)
      inspect tag-remove "$PWD/$name.written.wma" --flags 2 > remove.txt || { cat err.txt >&2; fail "Remove tags of $name"; }
      expect_contains remove.txt "completion 0"
      cmp -s <(after_header "$name.wma") <(after_header "$name.written.wma") || fail "$name: Remove tags changed the audio"
      ;;
  esac
done <<'CASES'
mp3_picture   a:0 16000 0    2
bitrates      1   16000 512 3
big_picture   a:0 16000 512 1
big_picture_packet a:0 16000 512 1
sizes_min0    a:0 16000 512 1
sizes_min100  a:0 16000 512 1
CASES
for name in sizes_max0 sizes_both0; do
  before=$(md5 "$name.wma")
  for command in info decode write; do
    inspect_args $command "$name.wma"
    if inspect "${args[@]}"; then fail "$name: $command accepted a packet size of 0"; fi
    grep -q "data packet size 0" err.txt || { cat err.txt >&2; fail "$name: $command does not say what is wrong"; }
  done
  [ "$(md5 "$name.wma")" = "$before" ] || fail "a refused write changed $name"
done

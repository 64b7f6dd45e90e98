# Helpers of the MPEG audio script tests (sourced by them).
for tool in lame twolame ffmpeg sox python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
HERE="$VORN_SOURCE_DIR/tests/compressed_inputs"
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to

# killed_at_exit RC WHAT: the status to take for a run of vorn-inspect that ended with RC and wrote its error text
# to err.txt. Wine's server kills a process whose exit takes more than a second (status 137, where a time limit
# gives 124): an emulated one (VORN_EMULATED=1) with the system codecs' threads can take that long after its
# work is done. Its status is then what it said: an error text is a failure (1), none a result (0); what it
# wrote is judged by the caller as always.
killed_at_exit() {
  if [ "$1" -eq 137 ] && [ "${VORN_EMULATED:-}" = 1 ]; then
    echo "note: the emulated $2 was killed at its exit (status 137); taken as $([ -s err.txt ] && echo 1 || echo 0)" >&2
    [ -s err.txt ] && echo 1 || echo 0
  else
    echo "$1"
  fi
}

# inspect ARGS: runs vorn-inspect; standard output to stdout (without carriage returns), standard error to err.txt.
inspect() {
  local rc=0
  wine "$VORN_INSPECT" "$@" > inspect.out 2> err.txt < /dev/null || rc=$?
  rc=$(killed_at_exit $rc "$1 of ${2:-}")
  tr -d '\r' < inspect.out
  return $rc
}

# crafted FILE [SUBSONG]: vorn-inspect info, decode (16 bits, so that it reads no info) and write (title=Crafted)
# of a crafted file, each of which must end with a result or an error text: status 0 or 1 only, never a crash or
# a hang (a time limit whose expiry is 124). A refused write must leave the file byte-identical. Leaves
# "info:S decode:S write:S" in $statuses and each command's error text in FILE.COMMAND.err.
crafted() {
  local f=$1 subsong=${2:-0} command rc
  local -a args
  cp "$f" "$f.orig"
  statuses=""
  for command in info decode write; do
    case $command in
      info) args=(info "$PWD/$f") ;;
      decode) args=(decode "$PWD/$f" "$subsong" "$PWD/$f.pcm" --bits 16) ;;
      write) args=(write "$PWD/$f" "title=Crafted" --subsong "$subsong") ;;
    esac
    rc=0; timeout 120 wine "$VORN_INSPECT" "${args[@]}" > "$f.$command.out" 2> err.txt < /dev/null || rc=$?
    rc=$(killed_at_exit $rc "$command of $f")
    [ $rc -eq 0 ] || [ $rc -eq 1 ] || fail "$command of $f: exit status $rc (124: it did not end)"
    [ $rc -eq 0 ] || [ -s err.txt ] || fail "$command of $f failed with no error text"
    [ $command != write ] || [ $rc -eq 0 ] || cmp -s "$f" "$f.orig" || fail "a refused write changed $f"
    tr -d '\r' < err.txt > "$f.$command.err"
    statuses="$statuses${statuses:+ }$command:$rc"
  done
}

# crafted_add FILE [SUBSONG]: crafted's three runs queued for batch_run (give it crafted's limit: batch_run 120);
# crafted_checked FILE after the batch judges them as crafted does, leaving $statuses and FILE.COMMAND.err. (A
# refused write is compared with the file as it was once the batch has ended: queue no other write of FILE.)
crafted_add() {
  local f=$1 subsong=${2:-0}
  cp "$f" "$f.orig"
  batch_add "$f.info" info "$PWD/$f"
  batch_add "$f.decode" decode "$PWD/$f" "$subsong" "$PWD/$f.pcm" --bits 16
  batch_add "$f.write" write "$PWD/$f" "title=Crafted" --subsong "$subsong"
}
crafted_checked() {
  local f=$1 command rc
  statuses=""
  for command in info decode write; do
    rc=0; batch_result "$f.$command" > "$f.$command.out" || rc=$?
    [ $rc -eq 0 ] || [ $rc -eq 1 ] || fail "$command of $f: exit status $rc"
    [ $rc -eq 0 ] || [ -s err.txt ] || fail "$command of $f failed with no error text"
    [ $command != write ] || [ $rc -eq 0 ] || cmp -s "$f" "$f.orig" || fail "a refused write changed $f"
    tr -d '\r' < err.txt > "$f.$command.err"
    statuses="$statuses${statuses:+ }$command:$rc"
  done
}

# source NAME RATE CHANNELS [SECONDS]: NAME.wav, a sweep with noise made by sox.
source_wav() {
  local name=$1 rate=$2 channels=$3 seconds=${4:-2.3}
  sox -V1 -D -n -r "$rate" -b 16 -c "$channels" "$name.wav" synth "$seconds" sine 300-3000 whitenoise vol 0.4 \
    || fail "sox could not make $name.wav"
}

# wav_frames WAV: the sample frames of a 16-bit WAV file.
wav_frames() { python3 -c 'import sys, wave; print(wave.open(sys.argv[1]).getnframes())' "$1"; }

# pcm_frames FILE CHANNELS: sample frames of raw 16-bit PCM.
pcm_frames() { echo $(( $(stat -c %s "$1") / (2 * $2) )); }

# decode FILE OUT [OPTIONS]: vorn-inspect decode of subsong 0 into OUT (16-bit), failing the test on error.
decode() {
  local file=$1 out=$2; shift 2
  inspect decode "$PWD/$file" 0 "$PWD/$out" "$@" > decode.out || { cat err.txt >&2; fail "decode $file $*"; }
}

# decode_add FILE OUT [ARGS]: queues the decode of `decode FILE OUT ARGS` for batch_run (OUT names it, once in
# a test); decoded FILE OUT [ARGS] after the batch fails as that decode would have.
decode_add() {
  local file=$1 out=$2; shift 2
  batch_add "decode_$out" decode "$PWD/$file" 0 "$PWD/$out" "$@"
}
decoded() {
  local file=$1 out=$2; shift 2
  batch_result "decode_$out" > decode.out || { cat err.txt >&2; fail "decode $file $*"; }
}

# result NAME: batch_result NAME, its output without carriage returns (as `inspect` gives it).
result() {
  local rc=0
  batch_result "$1" > result.out || rc=$?
  tr -d '\r' < result.out
  return $rc
}

# ffmpeg_pcm FILE OUT: ffmpeg's own decode as raw 16-bit PCM.
ffmpeg_pcm() { ffmpeg -nostdin -v error -y -i "$1" -f s16le -acodec pcm_s16le "$2" || fail "ffmpeg could not decode $1"; }

# snr DECODED REFERENCE [SKIP_REFERENCE [SKIP_DECODED]]: both hold the same values and the ratio is at least 55 dB.
snr() {
  python3 "$HERE/snr.py" "$1" "$2" 55 "${3:-0}" "${4:-0}" > snr.out || { cat snr.out >&2; fail "$1 against $2: $(cat snr.out)"; }
}

# Helpers of the WMA script tests (sourced by them).
command -v ffmpeg >/dev/null || fail "ffmpeg is not installed"
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to
ALIGN="$VORN_SOURCE_DIR/tests/compressed_inputs/wma/pcm_align.py"

# (A time limit, so that a runtime that hangs on a damaged file fails the test instead of stalling it; a call
# that timed out says so. Its exit status is then 124.)
inspect() {
  local rc=0
  quiet_retry err.txt timeout 120 wine "$VORN_INSPECT" "$@" < /dev/null || rc=$?
  [ $rc -eq 124 ] && echo "vorn-inspect $* did not end within 120 s" >&2
  return $rc
}
md5() { md5sum "$1" | cut -d' ' -f1; }
# The bytes after the Header Object (the Data Object and the indexes).
after_header() { "$PY" -c 'import sys,struct; d=open(sys.argv[1],"rb").read(); sys.stdout.buffer.write(d[struct.unpack("<Q",d[16:24])[0]:])' "$1"; }

# inspect_args COMMAND FILE: vorn-inspect's arguments for info, decode (into FILE.raw) or write (title=x) of FILE,
# a file in this folder, into the array $args.
inspect_args() {
  case $1 in
    info) args=(info "$PWD/$2") ;;
    decode) args=(decode "$PWD/$2" 0 "$PWD/$2.raw") ;;
    write) args=(write "$PWD/$2" title=x) ;;
    *) fail "inspect_args: no command $1" ;;
  esac
}

# unknown_stream IN OUT: IN with its stream type changed by one bit (not audio any more), a file Wine's runtime
# refuses or, now and then, waits on for ever. $refusals matches what vorn-inspect then says.
unknown_stream() {
  "$PY" - "$1" "$2" <<'PY' || fail "the unknown stream fixture"
import sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.find(bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365"))   # the Stream Properties Object
d[at + 24 + 2] ^= 0x20                                            # its stream type, not audio any more
open(sys.argv[2], "wb").write(d)
PY
}
refusals="IWMSyncReader::OpenStream failed|The Windows Media runtime does not respond \(the file may be damaged\)"

# Helpers of the WMA script tests (sourced by them).
command -v ffmpeg >/dev/null || fail "ffmpeg is not installed"
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to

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

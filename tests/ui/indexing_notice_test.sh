# The indexing notice of the main window over a library of two music folders, one of them on a drive that is
# not there: once both monitors have said they are idle, the notice is hidden within a second, at the first
# start and at the next one. What the window does with the notice and what the monitors say is read from the
# debugger lines ("Main window indexing notice: shown|hidden", "Library monitor ROOT: idle"); screenshots in
# $VORN_BUILD_DIR/screenshots/indexing-*.png.
# serial: a window on the shared display
command -v xdotool >/dev/null || fail "xdotool is not installed"
shots="$VORN_BUILD_DIR/screenshots"
mkdir -p "$shots"

# A drive letter the prefix has no drive for.
absent=
for letter in r s t u v w x y; do
  [ -e "$WINEPREFIX/dosdevices/$letter:" ] || [ -e "$WINEPREFIX/dosdevices/$letter::" ] || { absent=${letter^^}; break; }
done
[ -n "$absent" ] || fail "no free drive letter"

source "$VORN_SOURCE_DIR/tests/support/player_support.sh"
mkdir -p lib/Album
sox -V1 -n -r 44100 -b 16 -c 2 tone.wav synth 1 sine 440 gain -6 || fail "sox"
for n in 1 2 3; do
  flac -s -f tone.wav -o lib/Album/$n.flac || fail "flac"
done
# The real folder is read once beforehand (the console tool would wait for ever on the absent one), then the
# absent one is put first in the list of music folders.
player_setup --folder "$(winpath "$VORN_TEST_TMP/lib")"
folders=$(python3 - "$absent:\\Music" "$(winpath "$VORN_TEST_TMP/lib")" <<'PY'
import struct, sys
out = struct.pack("<I", len(sys.argv) - 1)
for folder in sys.argv[1:]:
    b = folder.encode()
    out += struct.pack("<I", len(b)) + b
print(out.hex())
PY
)
config "{5AA02BF0-431E-4460-B1F0-9EE74D02754F}=$folders"

cleanup() { end_player; true; }
trap cleanup EXIT
idle_roots() { lines | grep '^Library monitor .*: idle$' | sed 's/: idle$//' | sort -u || true; }
notice_lines() { lines | grep '^Main window indexing notice: ' || true; }

for run in first next; do
  start "$run"
  view ""
  for i in $(seq 300); do
    [ "$(idle_roots | wc -l)" -ge 2 ] && break
    kill -0 "$pid" 2>/dev/null || fail "the player ended"
    sleep 0.1
  done
  [ "$(idle_roots | wc -l)" -ge 2 ] || { lines >&2; fail "$run start: the two monitors never said idle"; }
  idle_roots | grep -q "$absent:" || { lines >&2; fail "$run start: no idle line of the absent drive"; }
  sleep 1
  last=$(notice_lines | tail -n1)
  [ "$last" = "Main window indexing notice: hidden" ] ||
    { lines >&2; fail "$run start: a second after both monitors were idle the notice's last word is '$last'"; }
  import -window root "$shots/indexing-$run.png" || fail "no screenshot"
  stop
done

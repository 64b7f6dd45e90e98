# The transport buttons clicked with the real pointer while a track plays: a double-click on a list row, then
# Next, Previous, Pause and Pause again (resume), each after the pointer rested on the button. For each click
# the script prints the time to the player's command (its "command: ..." debugger line) and to the sound (the
# new track's tone, or silence, read live from the null sink), with the load average beside them. Each click
# must reach its command within a second (a hand waits for nothing longer) and be heard at all; the times
# themselves are figures, not checks. The buttons' places come from the window's "Main window controls:" line.
# serial: real mouse input on the shared display; records the one shared sound device
command -v xdotool >/dev/null || fail "xdotool is not installed"
command -v sox >/dev/null || skip "sox is not installed"
source "$VORN_SOURCE_DIR/tools/env/session.sh"
rate=$(vorn_sink_rate)
[ -n "$rate" ] || fail "no null sink"

# Three tracks of 30 s, each its own tone, in one folder.
for track in 1:330 2:660 3:990; do
  sox -V1 -n -r 44100 -b 16 -c 2 "tone.wav" synth 30 sine "${track#*:}" gain -6 || fail "sox"
  mkdir -p lib/Tones
  flac -s -f tone.wav -o "lib/Tones/0${track%%:*}.flac" || fail "flac"
done
mkdir -p app
cp "$VORN_EXE" app/vorn.exe
touch app/vorn.exe.localconfig.opt
profile="$VORN_TEST_TMP/app/vorn-configuration"
mkdir -p "$profile"
timeout 120 wine "$VORN_INSPECT" library "$(winpath "$profile")" --system-folders 0 > library.out 2>&1 < /dev/null ||
  { cat library.out >&2; fail "library setup"; }

source "$VORN_SOURCE_DIR/tests/support/player_support.sh"
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; true; }
trap cleanup EXIT

# The first track given at start: its folder opens and it plays.
start run1 "$(winpath "$VORN_TEST_TMP/lib/Tones/01.flac")"
for i in $(seq 300); do playing | grep -q '01' && break; sleep 0.1; done
playing | grep -q '01' || { lines >&2; fail "the first track did not play"; }
places() { lines | grep '^Main window controls: ' | sed 's/^Main window controls: //' || true; }
controls=$(wait_line places 1)
# "pause X Y, volume X Y, previous X Y, next X Y, list X Y": one "name x y" line each; the list's second row
# (a row is well under 30 px high, the first starts at the list's top) is "row2".
echo "$controls" | tr ',' '\n' | sed 's/^ *//' | grep . > places.txt
read -r _ lx ly <<< "$(grep '^list ' places.txt)"
echo "row2 $((lx + 40)) $((ly + 27))" >> places.txt

python3 "$VORN_SOURCE_DIR/tests/ui/transport_clicks.py" "$log" "$rate" places.txt \
  "list:row2:660:double next:next:990 previous:previous:660 pause:pause:silence resume:pause:660" > figures.txt ||
  fail "the click driver failed"
cat figures.txt
import -window root "$VORN_BUILD_DIR/screenshots/transport-clicks.png" 2>/dev/null || true
stop

# Every click reached its command within a second and was heard.
while read -r name _ command _ sound; do
  [ "$name" = load ] && continue
  [ "$command" != none ] || fail "$name: no command after the click ($(tr '\n' ';' < figures.txt))"
  python3 -c "import sys; sys.exit(0 if $command < 1.0 else 1)" ||
    fail "$name: the command came $command s after the click ($(tr '\n' ';' < figures.txt))"
  [ "$sound" != none ] || fail "$name: the click was not heard ($(tr '\n' ';' < figures.txt))"
done < figures.txt

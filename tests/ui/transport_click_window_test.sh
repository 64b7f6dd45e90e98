# The transport buttons clicked with the real pointer while a track plays: a double-click on a list row, then
# Next, Previous, Pause and Pause again (resume), each after the pointer rested on the button. For each click
# the script prints the time to the player's command (its "command: ..." debugger line) and to the sound (the
# new track's tone, or silence, read live from the null sink), with the load average beside them. Each click
# must reach its command within a second (a hand waits for nothing longer) and be heard at all; the times
# themselves are figures, not checks. Then one click on Volume opens its popup, a drag moves its thumb and
# leaves it open. The buttons' places come from the window's "Main window controls:" line, the thumb's from
# the popup's "Volume popup shown:" line.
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
source "$VORN_SOURCE_DIR/tests/support/player_support.sh"
player_setup

cleanup() { end_player; true; }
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

# The Volume button, the pointer resting on it first: one click opens the popup (within a second), a drag on
# its thumb moves the thumb down and leaves the popup open, and a click outside closes it.
popup_lines() { lines | grep '^Volume popup ' || true; }
read -r _ vx vy <<< "$(grep '^volume ' places.txt)"
xdotool mousemove "$vx" "$vy"
sleep 0.8
clicked=$(date +%s.%N)
xdotool click 1
for i in $(seq 500); do popup_lines | grep -q '^Volume popup shown' && break; sleep 0.01; done
opened=$(date +%s.%N)
popup_lines | grep -q '^Volume popup shown' || { lines >&2; fail "one click on Volume opened no popup"; }
echo "volume popup $(python3 -c "print('%.3f' % ($opened - $clicked))") s after the click"
python3 -c "import sys; sys.exit(0 if $opened - $clicked < 1.0 else 1)" ||
  fail "the volume popup opened $(python3 -c "print('%.3f' % ($opened - $clicked))") s after the click"
# "Volume popup shown: thumb at X Y, position P"
read -r tx ty p0 <<< "$(popup_lines | sed -n '1s/^Volume popup shown: thumb at \([0-9-]*\) \([0-9-]*\), position \([0-9]*\)$/\1 \2 \3/p')"
[ -n "$p0" ] || { popup_lines >&2; fail "no thumb place"; }
xdotool mousemove "$tx" "$ty" mousedown 1
for step in 1 2 3 4; do xdotool mousemove "$tx" $((ty + 10 * step)); sleep 0.05; done
sleep 0.3
import -window root "$VORN_BUILD_DIR/screenshots/transport-clicks-volume-drag.png" 2>/dev/null || true
xdotool mouseup 1
sleep 0.5
popup_lines | grep -q '^Volume popup closed' && { popup_lines >&2; fail "the drag closed the volume popup"; }
xdotool mousemove "$((lx + 200))" "$((ly + 200))" click 1
for i in $(seq 300); do popup_lines | grep -q '^Volume popup closed' && break; sleep 0.01; done
p1=$(popup_lines | sed -n 's/^Volume popup closed: .*, position \([0-9]*\)$/\1/p' | head -n1)
[ -n "$p1" ] || { popup_lines >&2; fail "a click outside did not close the volume popup"; }
[ "$p1" -gt "$p0" ] || fail "the thumb did not follow the drag: position $p0, then $p1"
stop

# Every click reached its command within a second and was heard.
while read -r name _ command _ sound; do
  [ "$name" = load ] && continue
  [ "$command" != none ] || fail "$name: no command after the click ($(tr '\n' ';' < figures.txt))"
  python3 -c "import sys; sys.exit(0 if $command < 1.0 else 1)" ||
    fail "$name: the command came $command s after the click ($(tr '\n' ';' < figures.txt))"
  [ "$sound" != none ] || fail "$name: the click was not heard ($(tr '\n' ';' < figures.txt))"
done < figures.txt

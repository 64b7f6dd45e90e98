# The volume popup under a real pointer through X, where Wine's own delivery counts: pressing on the thumb and
# moving the pointer down moves the thumb with it and sets the volume, and the popup stays open through the drag
# and after the button goes up. The test program checks each result at the hand-over.
# serial: real mouse input on the shared display

shots="$VORN_BUILD_DIR/screenshots"
mkdir -p "$shots"
program="$VORN_BUILD_DIR/tests/test_ui.exe"
dir="$VORN_TEST_TMP/scenario"
mkdir -p "$dir"
command -v xdotool >/dev/null || skip "xdotool is not installed"

VORN_SCENARIO_DIR="Z:${dir//\//\\}" wine "$program" --no-colors --no-skip \
    --test-case="gui scenario: the volume popup*" > "$dir/log" 2>&1 < /dev/null &
pid=$!

source "$VORN_SOURCE_DIR/tests/support/scenario_support.sh"

read -r x y <<< "$(await volume-ready)"
xdotool mousemove "$x" "$y" mousedown 1
for step in 1 2 3 4; do xdotool mousemove "$x" $(( y + 10 * step )); sleep 0.05; done
go volume-ready
await volume-held > /dev/null
shot volume-drag
xdotool mouseup 1
go volume-held
await done > /dev/null
go done

set +e; wait $pid; rc=$?; set -e
[ "$rc" -eq 0 ] || { cat "$dir/log" >&2; fail "the scenario failed (exit $rc)"; }
if [ -s "$dir/log" ]; then
    grep -Eq "test cases: +1 \| +1 passed \| +0 failed" "$dir/log" || { cat "$dir/log" >&2; fail "the scenario did not pass"; }
fi

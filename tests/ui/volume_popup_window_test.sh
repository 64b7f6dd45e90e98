# The volume popup under a real pointer through X, where Wine's own delivery counts: pressing on the thumb and
# moving the pointer down moves the thumb with it and sets the volume, and the popup stays open through the drag
# and after the button goes up. The test program checks each result at the hand-over.
# serial: real mouse input on the shared display

command -v xdotool >/dev/null || skip "xdotool is not installed"
source "$VORN_SOURCE_DIR/tests/support/scenario_support.sh"
start_scenario test_ui.exe "gui scenario: the volume popup*"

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

end_scenario

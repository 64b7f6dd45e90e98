# The item list under a real pointer through X, where Wine's own delivery counts: resting on a cut-off row
# shows the in-place tip (hover tracking), a double-click on the tip opens the row under it, and moving off
# hides it; a left drag over five rows selects them; holding the middle button and moving right autoscrolls
# until the button goes up. The test program checks
# each result at the hand-over; screenshots go to $VORN_BUILD_DIR/screenshots.
# serial: real mouse input on the shared display

command -v xdotool >/dev/null || skip "xdotool is not installed"
source "$VORN_SOURCE_DIR/tests/support/scenario_support.sh"
start_scenario test_ui.exe "gui scenario: the item list*"

# --- hover: rest on the cut-off row until the tip shows, then move to a short row -------------------------
read -r x y <<< "$(await hover-ready)"
xdotool mousemove "$x" "$y"
go hover-ready
await hover-shown > /dev/null
shot item-list-tip
xdotool click --repeat 2 --delay 60 1
go hover-shown
read -r x y <<< "$(await hover-leave)"
xdotool mousemove "$x" "$y"
go hover-leave

# --- a left drag from one row to another -------------------------------------------------------------------
read -r x1 y1 x2 y2 <<< "$(await drag-ready)"
xdotool mousemove "$x1" "$y1" mousedown 1
for step in 1 2 3 4; do xdotool mousemove "$x1" $(( y1 + (y2 - y1) * step / 4 )); sleep 0.05; done
shot item-list-drag
xdotool mouseup 1
go drag-ready

# --- middle-button autoscroll: pressed, pointer 100 pixels to the right, released --------------------------
read -r x y <<< "$(await autoscroll-ready)"
xdotool mousemove "$x" "$y" mousedown 2
sleep 0.1
xdotool mousemove $(( x + 50 )) "$y"
xdotool mousemove $(( x + 100 )) "$y"
go autoscroll-ready
await autoscroll-moving > /dev/null
shot item-list-autoscroll
xdotool mouseup 2
go autoscroll-moving
await done > /dev/null
go done

end_scenario

# Real input through X: xdotool types into the in-place editor (Tab moves on and writes the text, Escape
# cancels, a click on another row keeps the text), holds the middle button to autoscroll a list, and drags a resizable dialog's size grip. The test
# program checks the results at each hand-over; screenshots go to $VORN_BUILD_DIR/screenshots.
# serial: real keyboard and mouse input on the shared display

source "$VORN_SOURCE_DIR/tests/support/scenario_support.sh"
start_scenario test_foundation.exe "gui scenario: in-place editing*"

# --- in-place editing -----------------------------------------------------------------------------------
read -r left top right bottom <<< "$(await edit-open)"
window=$(xdotool search --name '^List test$' | head -n1)
[ -n "$window" ] || fail "no X window for the list"
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 0.3
xdotool type --delay 30 "Edited"
shot edit-typing
xdotool key Tab
sleep 0.3
xdotool type --delay 30 "Dropped"
shot edit-next-cell
xdotool key Escape
sleep 0.3
go edit-open

# --- a click on another row while editing: the typed text is kept ----------------------------------------
read -r cx cy <<< "$(await edit-click-away)"
xdotool type --delay 30 "Clicked"
xdotool mousemove "$cx" "$cy" click 1
sleep 0.3
go edit-click-away

# --- autoscroll: middle button held, pointer 150 pixels below where it was pressed ------------------------
read -r left top right bottom <<< "$(await autoscroll-ready)"
x=$(( (left + right) / 2 )); y=$(( top + 60 ))
xdotool mousemove "$x" "$y" mousedown 2
sleep 0.2
xdotool mousemove "$x" $(( y + 150 ))
sleep 1.0
shot autoscroll
xdotool mouseup 2
sleep 0.2
go autoscroll-ready

# --- a resizable dialog: drag the size grip 120 right and 80 down ------------------------------------------
read -r left top right bottom <<< "$(await resize-ready)"
shot resize-before
gx=$(( (left + right) / 2 )); gy=$(( (top + bottom) / 2 ))
xdotool mousemove "$gx" "$gy" mousedown 1
sleep 0.2
for step in 1 2 3 4; do xdotool mousemove $(( gx + 30 * step )) $(( gy + 20 * step )); sleep 0.1; done
xdotool mouseup 1
sleep 0.5
go resize-ready
await resize-done > /dev/null
shot resize-after
go resize-done

end_scenario

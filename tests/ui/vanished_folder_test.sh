# The main window over folders that vanish: a player whose stored place is a folder since removed starts,
# shows the default place, says why in an "Information" notice once the window stands, and stores the default
# place; a folder shown when it is removed (as a stick is pulled out) gives the notice naming it, and the view
# moves to the nearest folder that is still there; Back then goes past the removed folders of the history,
# each with its notice, to a place that exists; an album's songs shown when the album's folder is moved away
# give the notice and go back to the albums. The player lives on throughout. What the window shows is read
# from its debugger lines ("Main window shows: ...", "Main window cannot show: ..."); screenshots in
# $VORN_BUILD_DIR/screenshots/vanished-*.png.
# serial: real keyboard input on the shared display
command -v xdotool >/dev/null || fail "xdotool is not installed"
shots="$VORN_BUILD_DIR/screenshots"
mkdir -p "$shots"

mkdir -p lib/Away lib/A/S/T music/Alpha music/Beta
sox -V1 -n -r 44100 -b 16 -c 2 tone.wav synth 1 sine 440 gain -6 || fail "sox"
for album in Alpha Beta; do
  for n in 1 2; do
    flac -s -f tone.wav -o music/$album/$n.flac || fail "flac"
    metaflac --set-tag="ARTIST=Ann" --set-tag="ALBUM=$album" --set-tag="TITLE=$album $n" --set-tag="TRACKNUMBER=$n" \
      music/$album/$n.flac || fail "metaflac"
  done
done
source "$VORN_SOURCE_DIR/tests/support/player_support.sh"
player_setup --folder "$(winpath "$VORN_TEST_TMP/music")"

cleanup() { end_player; true; }
trap cleanup EXIT
shot() { import -window root "$shots/vanished-$1.png" || fail "no screenshot $1"; }
cannot() { lines | grep '^Main window cannot show: ' || true; }
notice_shown() { xdotool search --all --onlyvisible --name '^Information$' >/dev/null 2>&1; }
# wait_cannot N FOLDER: the N-th "cannot show" line comes and names FOLDER (a backslash comes doubled in the
# debugger's quoting).
wait_cannot() {
  local line quoted=${2//\\/\\\\}
  line=$(wait_line cannot "$1")
  case "$line" in *"$quoted: "*) ;; *) cannot >&2; fail "notice $1: expected '$quoted', got '$line'";; esac
}

# ---- 1: the stored place is gone: the default place, stored --------------------------------------------
config "$nav_guid=$(folder_place lib/Away)"
rmdir lib/Away
start run1
view ""
case "$got" in *Away*) fail "the removed folder is shown: $got";; esac
lines | grep -q '^Main window cannot show the stored place: ' || { lines >&2; fail "no word of the stored place"; }
# The user hears of it too, once the window stands.
wait_cannot 1 "$(winpath "$VORN_TEST_TMP/lib/Away")"
for i in $(seq 50); do notice_shown && break; sleep 0.1; done
notice_shown || fail "no notice of the stored place"
shot start
stop
config
grep -q "^$nav_guid	00000000" config.out || { cat config.out >&2; fail "the default place is not stored"; }

# ---- 2: a folder removed while the window shows it; Back past removed folders ------------------------
config "$nav_guid=$(folder_place lib)"
start run2
view "lib (1 rows)"
typed A; key Return
view "A (1 rows)"
typed S; key Return
view "S (1 rows)"
rm -rf lib/A
# The folder shown went: its notice, and the view moves to the nearest folder still there.
wait_cannot 1 "$(winpath "$VORN_TEST_TMP/lib/A/S")"
view "lib (0 rows)"
for i in $(seq 50); do notice_shown && break; sleep 0.1; done
notice_shown || fail "no notice when the folder shown went"
shot gone-shown
# The notice has the keyboard: Escape closes it, and the main window takes the keys again.
key Escape
for i in $(seq 50); do notice_shown || break; sleep 0.1; done
notice_shown && fail "Escape left the notice open"
# Back: A is gone too; its notice, and Back goes on to the first place. On a loaded machine the window can
# take the keyboard back a moment after the notice closed, so a key that went nowhere is sent again (a second
# Back at the first place does nothing).
for attempt in 1 2 3; do
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  key BackSpace
  for i in $(seq 100); do [ "$(cannot | wc -l)" -ge 2 ] && break; sleep 0.1; done
  [ "$(cannot | wc -l)" -ge 2 ] && break
done
wait_cannot 2 "$(winpath "$VORN_TEST_TMP/lib/A")"
view "lib (0 rows)"
shot back
key Escape
for i in $(seq 50); do notice_shown || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null || fail "the player ended"
xdotool search --all --pid "$owner" --name '^Vorn Audio Player$' >/dev/null 2>&1 || fail "the main window is gone"
stop

# ---- 3: an album's songs shown when its folder is moved away: back to the albums ----------------------
config "$nav_guid=00000000020000000000000000000000"
start run3
view "All albums (3 rows)"
xdotool windowfocus --sync "$window" 2>/dev/null || true
typed "Ann - Alpha"; key Return
view "Alpha"
mv music/Alpha moved-alpha
wait_cannot 1 "$(winpath "$VORN_TEST_TMP/music/Alpha")"
view "All albums ("
case "$got" in *"???"*|*Alpha*) fail "an album view with no album: $got";; esac
for i in $(seq 50); do notice_shown && break; sleep 0.1; done
notice_shown || fail "no notice when the album's folder went"
shot gone-album
kill -0 "$pid" 2>/dev/null || fail "the player ended"
stop

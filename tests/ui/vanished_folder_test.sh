# The main window over folders that vanish: a player whose stored place is a folder since removed starts,
# shows the default place and stores it; a folder entered and then removed (as a stick is pulled out) leaves
# Back and the item menu's Browse with an "Information" notice naming the folder, while the player lives on
# and keeps showing what it showed. What the window shows is read from its debugger lines ("Main window
# shows: ...", "Main window cannot show: ..."); screenshots in $VORN_BUILD_DIR/screenshots/vanished-*.png.
# serial: real keyboard input on the shared display
command -v xdotool >/dev/null || fail "xdotool is not installed"
shots="$VORN_BUILD_DIR/screenshots"
mkdir -p "$shots"

mkdir -p lib/Away lib/A/S/T
mkdir -p app
cp "$VORN_EXE" app/vorn.exe
touch app/vorn.exe.localconfig.opt
profile="$VORN_TEST_TMP/app/vorn-configuration"
mkdir -p "$profile"
timeout 120 wine "$VORN_INSPECT" library "$(winpath "$profile")" --system-folders 0 > library.out 2>&1 < /dev/null ||
  { cat library.out >&2; fail "library setup"; }

config() { timeout 60 wine "$VORN_INSPECT" config "$(winpath "$profile")" "$@" > config.out 2>&1 < /dev/null ||
             { cat config.out >&2; fail "vorn-inspect config $*"; }; }
nav_guid="{6490F07D-F12E-4963-8946-FDE5DCC08F3A}"
# The navigation state's stored form of a folder-tree place (kind 1, one component per level) of a folder.
folder_state() {
  python3 - "$(winpath "$1")" <<'PY'
import struct, sys
levels = [c for c in sys.argv[1].split("\\") if c]
out = struct.pack("<II", 1, len(levels))
for c in levels:
    b = c.encode()
    out += struct.pack("<II", 1, len(b)) + b
print(out.hex())
PY
}

source "$VORN_SOURCE_DIR/tests/support/player_support.sh"
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; true; }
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
config "$nav_guid=$(folder_state lib/Away)"
rmdir lib/Away
start run1
view ""
case "$got" in *Away*) fail "the removed folder is shown: $got";; esac
lines | grep -q '^Main window cannot show the stored place: ' || { lines >&2; fail "no word of the stored place"; }
shot start
stop
config
grep -q "^$nav_guid	00000000" config.out || { cat config.out >&2; fail "the default place is not stored"; }

# ---- 2: a folder removed while the window shows it: Back and Browse --------------------------------------
config "$nav_guid=$(folder_state lib)"
start run2
view "lib (1 rows)"
typed A; key Return
view "A (1 rows)"
typed S; key Return
view "S (1 rows)"
shown=$(shows | wc -l)
rm -rf lib/A
sleep 1
# Back: the folder A is gone.
key BackSpace
wait_cannot 1 "$(winpath "$VORN_TEST_TMP/lib/A")"
for i in $(seq 50); do notice_shown && break; sleep 0.1; done
notice_shown || fail "no notice after Back"
shot back
# The notice has the keyboard: Escape closes it, and the main window takes the keys again.
key Escape
for i in $(seq 50); do notice_shown || break; sleep 0.1; done
notice_shown && fail "Escape left the notice open"
xdotool windowfocus --sync "$window" 2>/dev/null || true
# Browse from the item menu on T (its row still shown): gone too.
typed T
key shift+F10
sleep 0.5
shot menu
key Down Return
wait_cannot 2 "$(winpath "$VORN_TEST_TMP/lib/A/S/T")"
for i in $(seq 50); do notice_shown && break; sleep 0.1; done
notice_shown || fail "no notice after Browse"
shot browse
kill -0 "$pid" 2>/dev/null || fail "the player ended"
xdotool search --all --pid "$owner" --name '^Vorn Audio Player$' >/dev/null 2>&1 || fail "the main window is gone"
expect_eq "$(shows | wc -l)" "$shown" "views shown after the folder went"
stop

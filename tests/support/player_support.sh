# The running player driven from a script through its debugger lines (WINEDEBUG=+debugstr): set up app/vorn.exe
# and its profile, start it over them, read what its main window shows and plays, send keys, end it with a second start's /exit.
#     start run1; view "Albums (2 rows)"; typed Alpha; key Return; view "Alpha"; stop
# The script keeps $pid (the running player, empty when none), $log, $window and $owner (the process that owns
# the window) and may use them in its own cleanup.

# player_setup [LIBRARY ARGS...]: app/vorn.exe, portable, with its profile folder ($profile) and a library made in it
# by `vorn-inspect library` with ARGS (--folder PATH ...) and no system folders.
profile="$VORN_TEST_TMP/app/vorn-configuration"
player_setup() {
  mkdir -p app "$profile"
  cp "$VORN_EXE" app/vorn.exe
  touch app/vorn.exe.localconfig.opt
  timeout 120 wine "$VORN_INSPECT" library "$(winpath "$profile")" "$@" --system-folders 0 > library.out 2>&1 \
    < /dev/null || { cat library.out >&2; fail "library setup"; }
}
# config [GUID=HEX...]: stores configuration records in the profile; the records it then holds are listed in
# config.txt ("GUID<TAB>HEX" lines).
config() {
  timeout 60 wine "$VORN_INSPECT" config "$(winpath "$profile")" "$@" > config.out 2>&1 < /dev/null ||
    { cat config.out >&2; fail "vorn-inspect config $*"; }
  tr -d '\r' < config.out > config.txt
}
# The record of the main window's place, and the stored form of a folder-tree place (kind 1, one component per
# level) of FOLDER: config "$nav_guid=$(folder_place lib)".
nav_guid="{6490F07D-F12E-4963-8946-FDE5DCC08F3A}"
folder_place() {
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

pid=
log=
# The debugger lines of the run: what the window shows and plays.
lines() { grep -a 'OutputDebugString' "$log" | sed 's/^.*OutputDebugString[AW] "//; s/\\n"$//' | tr -d '\r'; }
shows() { lines | grep '^Main window shows: ' | sed 's/^Main window shows: //' || true; }
playing() { lines | grep '^Now playing: ' | sed 's/^Now playing: //' || true; }
# wait_line FUNCTION COUNT: until FUNCTION prints at least COUNT lines; prints the COUNT-th.
wait_line() {
  local i
  for i in $(seq 600); do
    [ "$("$1" | wc -l)" -ge "$2" ] && break
    kill -0 "$pid" 2>/dev/null || { lines >&2; fail "the player ended while waiting for $1 line $2"; }
    sleep 0.1
  done
  [ "$("$1" | wc -l)" -ge "$2" ] || { lines >&2; fail "no $1 line $2"; }
  "$1" | sed -n "${2}p"
}
# view EXPECTED: the next view line must contain EXPECTED; it is left in $got.
seen=0
got=
view() {
  while :; do
    seen=$((seen + 1))
    got=$(wait_line shows "$seen")
    # A folder is shown as loading until its listing comes (at once from a local disk): that line is
    # passed over unless it is the one expected.
    case "$1" in *"(loading)"*) break;; esac
    case "$got" in *"(loading) (0 rows)") ;; *) break;; esac
  done
  case "$got" in *"$1"*) ;; *) shows >&2; fail "view $seen: expected '$1', got '$got'";; esac
}
# until_view EXPECTED: view lines are taken until one contains EXPECTED.
until_view() {
  while :; do
    seen=$((seen + 1))
    got=$(wait_line shows "$seen")
    case "$got" in *"$1"*) return 0;; esac
  done
}
# key KEYS...: sends keys to the focused window (the item list keeps the focus).
key() { xdotool key --delay 80 "$@"; }
typed() { xdotool type --delay 60 "$1"; }
window=
owner=
start() {  # start LOGNAME [ARGS]: the player over the profile, its window found
  log="$VORN_TEST_TMP/$1.log"
  shift
  seen=0
  local i attempt rc
  window=
  # The session's `wine` would start a program again after Wine's loader died (status 139), also when it died
  # at the program's exit: after /exit the player would then run anew, unasked, and stop() find it running. The
  # player is started without that retry, and started again here only when the loader died (or the session's
  # Wine server was lost, status 125) before its window came.
  for attempt in 1 2; do
    # The window thread's file calls outside the profile are noted too ("Window thread file call: PATH").
    WINEDEBUG=+debugstr VORN_WINDOW_THREAD_CALLS=1 VORN_WINE_NO_RETRY=1 wine app/vorn.exe "$@" > "$log" 2>&1 \
      < /dev/null &
    pid=$!
    for i in $(seq 600); do
      for owner in $pid $(pgrep -P "$pid" 2>/dev/null || true); do
        window=$(xdotool search --all --pid "$owner" --name '^Vorn Audio Player$' 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break 3
      done
      if ! kill -0 "$pid" 2>/dev/null; then
        rc=0; wait "$pid" || rc=$?
        cat "$log" >&2
        if [ $attempt = 1 ] && { [ $rc = 139 ] || [ $rc = 125 ]; }; then
          echo "player_support: the player's start ended with status $rc (Wine's loader or server); starting again" >&2
          continue 2
        fi
        fail "the player ended at start (status $rc)"
      fi
      sleep 0.1
    done
    break
  done
  [ -n "$window" ] || fail "no window 'Vorn Audio Player'"
  focus "$window"
}
# focus [WINDOW]: the display's input focus is on WINDOW (the main window by default), so that the keys sent next
# reach it. Nothing else gives it: the test display's manager gives Wine's windows no focus, and the search above
# may find the window before it is shown, when it cannot take one. The focus was asked for once, and a failure
# passed over, so that keys typed next could go to whatever held it (the display's root or a window gone). So:
# until the window is shown and the display names it as the focus, ask again.
focus() {
  local w=${1:-$window} i
  for i in $(seq 600); do
    if xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ] && return 0
      xdotool windowfocus "$w" 2>/dev/null || true
    fi
    sleep 0.1
  done
  xwininfo -id "$w" >&2 || true
  fail "the window $w never had the input focus (the focus: $(xdotool getwindowfocus 2>&1))"
}
# end_player: for a script's EXIT trap. A player left running by a failed step is asked to end through a second
# start with /exit, then killed with the process that owns its window, so that the test's next run (the suite
# runs a failed test once more) does not find it ("Another instance is already running").
end_player() {
  [ -n "$pid" ] || return 0
  timeout 30 wine app/vorn.exe /exit > /dev/null 2>&1 < /dev/null || true
  kill "$pid" ${owner:+"$owner"} 2>/dev/null || true
  pid=
}
stop() {  # ends the running player through a second start with /exit; its run made no window-thread file call
  timeout 60 wine app/vorn.exe /exit > exit.log 2>&1 < /dev/null || true
  local i
  for i in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  # Its last lines show how far its exit got (the output thread left at exit says so).
  kill -0 "$pid" 2>/dev/null && { tail -n 25 "$log" | tr -d '\r' >&2; fail "the player did not end after /exit"; }
  wait "$pid" 2>/dev/null || true
  pid=
  no_window_thread_calls
  no_window_manager_waits
}
# no_window_manager_waits: Wine never gave up waiting for the display's window manager to see a window shown or
# hidden (each such wait holds the window's thread for two seconds; tools/env/window_manager.py answers at once).
no_window_manager_waits() {
  local found
  found=$(grep -a 'wait_for_withdrawn_state.*wait timed out' "$log" | tr -d '\r' || true)
  [ -z "$found" ] || fail "Wine waited for a window manager in $(basename "$log"):
$found"
}
# no_window_thread_calls: the run's log holds no "Window thread file call:" line (the window thread touched no
# path outside the profile); each is printed when one does.
no_window_thread_calls() {
  local found
  found=$(lines | grep '^Window thread file call: ' | sort | uniq -c || true)
  [ -z "$found" ] || fail "the window thread made file calls in $(basename "$log"):
$found"
}

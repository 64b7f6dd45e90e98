# The window thread's record of its file calls reaches the window tests, and the calls a second start and
# "Show in Explorer" need are made on workers.
# 1. The check every window test ends with (player_support.sh's no_window_thread_calls, run by stop) fails when
#    the window thread makes a file call: a player asked to make one on purpose (VORN_WINDOW_THREAD_CALL_ON_PURPOSE)
#    is stopped, and the check must name the path. The record's line once went where the tests' debugger
#    channel never showed it, and the check passed over every call.
# 2. A folder whose every system call is slow (strace delays each call naming a path under lib/Slow, as in the
#    slow-folder test): in the folder tree at lib/Slow, "Show in Explorer" on its folder row; then a second start
#    hands the running player that folder's two files, which it opens and plays. Throughout, the window
#    answers another program's messages within $bound_ms ms (window_probe.exe), strace sees the window thread
#    make no call on the slow folder, and the record holds no file call of the window thread.
# serial: real keyboard input on the shared display
command -v xdotool >/dev/null || fail "xdotool is not installed"
command -v strace >/dev/null || fail "strace is not installed"
probe="$VORN_BUILD_DIR/tests/window_probe.exe"
[ -f "$probe" ] || fail "no $probe"
source "$VORN_SOURCE_DIR/tests/support/player_support.sh"

# Each call on the slow folder waits this long (as in the slow-folder test).
delay_us=300000
# The window answers another program's message within this (the slow-folder test's bound, measured there for the
# machine's load); a handler that waited on the folder waits 300 ms for each of its calls, a dozen for a listing.
bound_ms=1000

mkdir -p lib/Slow/A lib/Fast
sox -V1 -n -r 44100 -b 16 -c 2 tone.wav synth 2 sine 440 gain -6 || fail "sox"
tagged() {  # OUT ALBUM TITLE
  flac -s -f tone.wav -o "$1" || fail "flac"
  metaflac --set-tag="ARTIST=Ann" --set-tag="ALBUM=$2" --set-tag="TITLE=$3" "$1" || fail "metaflac"
}
tagged lib/Slow/A/1.flac Sloth Sone
tagged lib/Slow/A/2.flac Sloth Stwo
tagged lib/Fast/1.flac Fast Fone
player_setup --folder "$(winpath "$VORN_TEST_TMP/lib/Fast")"

tracer=
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  end_player
  true
}
trap cleanup EXIT
load() { cut -d' ' -f1 /proc/loadavg; }

# ---- 1: the check fails on a file call of the window thread made on purpose ------------------------------
on_purpose=$(winpath "$VORN_TEST_TMP/lib/Fast/1.flac")
config "$nav_guid=$(folder_place lib/Fast)"
VORN_WINDOW_THREAD_CALL_ON_PURPOSE="$on_purpose" start control
view "Fast (1 rows)"
if (stop) > control.out 2> control.err; then
  fail "the window thread's file call made on purpose passed the check (the record's lines do not reach the log)"
fi
for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the player of the control did not end"
pid=
# (a backslash comes doubled in the debugger's quoting)
grep -qF "Window thread file call: ${on_purpose//\\/\\\\}" control.err ||
  { cat control.err >&2; fail "the check failed without naming the call made on purpose"; }
echo "figure: the control's check failed as it must: $(grep -F 'Window thread file call' control.err | tr -s ' ')"

# ---- 2: a second start hands over the slow folder's files; Show in Explorer on it --------------------------
# slow: strace on the player's process, every thread: a path under lib/Slow as Wine's own calls name it (through
# the prefix's drive link) and as a handle on it resolves; until `fast`.
slow() {
  local paths=() p
  while IFS= read -r p; do
    paths+=(-P "$p" -P "$WINEPREFIX/dosdevices/z:$p")
    [ -d "$p" ] && paths+=(-P "$p/" -P "$WINEPREFIX/dosdevices/z:$p/")
  done < <(find "$VORN_TEST_TMP/lib/Slow")
  strace -f -o strace.out -e inject=all:delay_enter=$delay_us "${paths[@]}" -p "$owner" 2> strace.err &
  tracer=$!
  local i
  for i in $(seq 100); do grep -q 'attached' strace.err && return 0; sleep 0.1; done
  cat strace.err >&2
  fail "strace did not attach"
}
# fast: the calls are no longer delayed. None of them was the window thread's (Wine runs a program's first
# thread, the window thread, on the process's own: its calls are the lines of the process's id).
fast() {
  kill "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null || true  # ended by the signal
  tracer=
  local own
  # A signal the thread takes ("--- SIGCHLD ...") is no call.
  own=$(grep "^$owner " strace.out | grep -v "^$owner  *[-+][-+][-+] " | cut -c1-300 || true)
  [ -z "$own" ] || fail "the window thread made calls on the slow folder:
$own"
}
delayed() { grep -c 'DELAYED' strace.out 2>/dev/null || echo 0; }
# during NAME MS: the probe's WM_NULL every 10 ms for MS ms, in the background until `answered NAME`.
during() {
  timeout 120 wine "$probe" answers "$2" > "probe-$1.out" 2>&1 < /dev/null &
  eval "probe_$1=$!"
  sleep 0.3  # the probe finds the window before the step begins (not a verdict: the probe's own span decides)
}
answered() {
  local p out longest
  eval "p=\$probe_$1"
  wait "$p" || { cat "probe-$1.out" >&2; fail "probe during $1"; }
  out=$(tr -d '\r' < "probe-$1.out")
  longest=$(sed -n 's/^answers [0-9]* longest \([0-9]*\) ms.*/\1/p' <<< "$out")
  [ -n "$longest" ] || fail "probe during $1: $out"
  echo "figure: $1: $out (load $(load))"
  [ "$longest" -lt "$bound_ms" ] || fail "$1: a message waited $longest ms for its answer (bound $bound_ms ms)"
}

# The folder tree at lib/Slow (listed before the calls are slowed), its folder row A selected: Show in Explorer
# from the row's menu (its last item for a folder row) names the folder to the shell, whose parsing asks it.
config "$nav_guid=$(folder_place lib/Slow)"
start run1
view "Slow (1 rows)"
slow
xdotool windowfocus --sync "$window" 2>/dev/null || true
typed A
during explorer 5000
key shift+F10
sleep 0.5
key Up Return
answered explorer
for i in $(seq 300); do [ "$(delayed)" -gt 0 ] && break; sleep 0.1; done
echo "figure: calls delayed by Show in Explorer: $(delayed)"
[ "$(delayed)" -gt 0 ] || fail "Show in Explorer asked nothing of the slow folder: $(head -c 300 strace.out)"

# A second start hands over the folder's two files: once the calls return, the folder is shown and they play.
during second 6000
one=$(winpath "$VORN_TEST_TMP/lib/Slow/A/1.flac")
two=$(winpath "$VORN_TEST_TMP/lib/Slow/A/2.flac")
timeout 60 wine app/vorn.exe "$one" "$two" > second.log 2>&1 < /dev/null || { cat second.log >&2; fail "the second start"; }
answered second
until_view "A (2 rows)"
for i in $(seq 600); do playing | grep -q '<a>Sone</a>' && break; sleep 0.1; done
playing | grep -q '<a>Sone</a>' || { playing >&2; fail "the handed-over files never played"; }
echo "figure: calls delayed: $(delayed)"
timeout 60 wine app/vorn.exe /stop > stop.log 2>&1 < /dev/null || true
fast
stop
